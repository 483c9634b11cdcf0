// Runs a shell command line (the real program, as a user starts it) and collects what it says.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace flowlens::test {

struct ProgramOutcome {
    int status = -1;    // the exit code; -1 when it could not start or was killed
    std::string output; // stdout and stderr
};

// A path as one word of a shell command line, in single quotes (the tests' paths hold none).
// Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "'" + std::string.
inline std::string shellQuoted(const std::filesystem::path& path) {
    std::string name = path.string();
    name.insert(name.begin(), '\'');
    name.push_back('\'');
    return name;
}

inline ProgramOutcome runProgram(const std::string& command) {
    ProgramOutcome result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        result.output.append(buffer.data(), n);
    }
    const int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace flowlens::test
