/*
 * Looks up node and the folders of npm packages on this machine, and runs a node script as a child
 * process. The child's standard output and error share one pipe, which is read until it closes or
 * the deadline passes; only then is the child waited for and judged. A result starts as
 * Unavailable and keeps that only when node is not found: later failures turn it into Failed.
 */
#include "tests/platform/assets/gltf/NodeProgram.h"

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace flowlens::gltf::testing {

namespace {

std::filesystem::path findOnPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` lets a trailing colon count: for "/a:" the last pass starts at 3, the string's size,
    // and gives an empty entry, which stands for the current folder.
    while (start <= rest.size()) {
        const std::size_t end = rest.find(':', start);
        const std::string dir =
            rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::filesystem::path candidate =
            std::filesystem::path(dir.empty() ? "." : dir) / program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return {};
}

} // namespace

std::filesystem::path findNodePackage(const char* variable, const char* name) {
    // A variable whose folder has no package.json does not end the search; the build folder is
    // tried next.
    if (const char* dir = std::getenv(variable)) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "package.json")) {
            return dir;
        }
    }
    const std::filesystem::path fallback =
        std::filesystem::path(FLOWLENS_BUILD_DIR) / "npm" / "node_modules" / name;
    if (std::filesystem::exists(fallback / "package.json")) {
        return fallback;
    }
    return {};
}

NodeRun runNode(const std::vector<std::string>& arguments, int seconds) {
    NodeRun run;
    const std::filesystem::path node = findOnPath("node");
    if (node.empty()) {
        run.output = "node is not installed";
        return run;
    }
    std::vector<std::string> args = {node.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv points into the strings of `args`, so `args` must not change until the spawn is done.
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        run.outcome = NodeRun::Outcome::Failed;
        run.output = "cannot make a pipe for node";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the child keeps only 1 and 2 of the
    // pipe.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, node.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        run.outcome = NodeRun::Outcome::Failed;
        run.output = "cannot start node";
        return run;
    }
    // Read what it writes until the pipe closes, giving up after the time allowed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buffer[4096];
    bool timedOut = false;
    while (true) {
        pollfd fd{pipeFds[0], POLLIN, 0};
        if (std::chrono::steady_clock::now() > deadline) {
            timedOut = true;
            break;
        }
        // Waiting at most 200 ms at a time brings a silent child back to the deadline check.
        if (::poll(&fd, 1, 200) <= 0) {
            continue;
        }
        const ssize_t got = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (got <= 0) {
            break;
        }
        run.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeFds[0]);
    if (timedOut) {
        ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // An exit code means something only after a normal exit, so a child ended by a signal counts
    // as failed.
    const bool passed = !timedOut && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.outcome = passed ? NodeRun::Outcome::Passed : NodeRun::Outcome::Failed;
    if (timedOut) {
        run.output += "\n(node took more than " + std::to_string(seconds) + " s and was stopped)";
    }
    return run;
}

} // namespace flowlens::gltf::testing
