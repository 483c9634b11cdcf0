// Runs a shell command line (the real program, as a user starts it) and collects what it says.
#pragma once

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

namespace flowlens::test {

struct ProgramOutcome {
    int status = -1;    // the exit code; -1 when it could not start or was killed
    std::string output; // stdout and stderr
};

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
