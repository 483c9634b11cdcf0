// Measures the libcurl Http backend against the curl command-line tool in the same run, on a
// loopback server:
//   1. a 200 MiB file fetched with getToFile (temporary file, fsync, rename) versus
//      `curl -s -o FILE URL`; target: our throughput at least 0.8 x curl's. curl leaves its file
//      in the page cache while ours is on disk when the request completes, so the run also
//      times curl followed by an fsync of its file: the same durability as ours;
//   2. a 2 MiB index page fetched with the blocking get() versus the time_total that
//      `curl -w '%{time_total}'` reports; target: our time at most 1.25 x curl's.
// Prints the figures, the ratios and PASS/FAIL lines; exits non-zero when one of the two
// targets above fails.
//
// Usage: flowlens_bench_http [--runs N]   (needs `curl` on the PATH)
#include "platform/backends/curl/CurlHttp.h"

#include <httplib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::size_t kFileSize = std::size_t(200) << 20;
constexpr std::size_t kPageSize = std::size_t(2) << 20;
constexpr double kDownloadTarget = 0.8;
constexpr double kPageTarget = 1.25;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Random-looking bytes, so that nothing along the way could shrink them.
void writeRandomFile(const fs::path& path, std::size_t size) {
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < size;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        std::size_t length = std::min(size - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(length));
        written += length;
    }
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string indexPage(std::size_t size) {
    std::string page = "<html><head><title>Index of /3d-tests</title></head><body><h1>Index of "
                       "/3d-tests</h1><table>\n";
    for (int i = 0; page.size() < size; ++i) {
        std::string name = "dataset_" + std::to_string(i) + "_cavity_flow_re1000";
        page += "<tr><td><a href=\"" + name + "\">" + name +
                "</a></td><td align=\"right\">2024-01-01 12:00</td><td>12M</td></tr>\n";
    }
    page.resize(size);
    return page;
}

// The file, mapped read-only, served in large slices straight from the mapping.
class MappedFile {
public:
    explicit MappedFile(const fs::path& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            throw std::runtime_error("cannot open " + path.string());
        }
        struct stat info {};
        ::fstat(fd, &info);
        m_size = std::size_t(info.st_size);
        m_data = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        if (m_data == MAP_FAILED) {
            throw std::runtime_error("cannot map " + path.string());
        }
    }
    ~MappedFile() { ::munmap(m_data, m_size); }
    const char* data() const { return static_cast<const char*>(m_data); }
    std::size_t size() const { return m_size; }

private:
    void* m_data = nullptr;
    std::size_t m_size = 0;
};

struct ChildResult {
    int exitCode = -1;
    std::string output;
};

// Runs a program with an argument vector (no shell) and collects its standard output.
ChildResult run(const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ChildResult result;
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot run " + arguments[0] + ": " + std::strerror(spawned));
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, std::size_t(got));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool sameContent(const fs::path& path, const MappedFile& expected) {
    MappedFile actual(path);
    return actual.size() == expected.size() &&
           std::memcmp(actual.data(), expected.data(), actual.size()) == 0;
}

// Each timed run starts with nothing left for the disk to do from the run before: the file
// system is mounted with online discard here, so the blocks freed by removing the previous
// output would otherwise be trimmed during the next run's flushes.
void settleDisk() {
    ::sync();
}

void flushFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        throw std::runtime_error("cannot flush " + path.string());
    }
    ::close(fd);
}

void printVerdict(const char* name, bool pass) {
    std::printf("%s %s\n", pass ? "PASS" : "FAIL", name);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        }
    }

    char pattern[] = "/tmp/flowlens-http-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    const fs::path folder = pattern;
    int exitCode = 0;
    try {
        const fs::path source = folder / "source.bin";
        writeRandomFile(source, kFileSize);
        MappedFile file(source);
        const std::string page = indexPage(kPageSize);

        httplib::Server server;
        server.Get("/big.bin", [&file](const httplib::Request&, httplib::Response& response) {
            response.set_content_provider(
                file.size(), "application/octet-stream",
                [&file](size_t offset, size_t length, httplib::DataSink& sink) {
                    return sink.write(file.data() + offset, std::min<size_t>(length, 4 << 20));
                });
        });
        server.Get("/3d-tests/", [&page](const httplib::Request&, httplib::Response& response) {
            response.set_content(page, "text/html");
        });
        int port = server.bind_to_any_port("127.0.0.1");
        std::thread serverThread([&server] { server.listen_after_bind(); });
        while (!server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        const std::string fileUrl = base + "/big.bin";
        const std::string pageUrl = base + "/3d-tests/";

        // 1. The file download.
        const fs::path curlTarget = folder / "curl.bin";
        const fs::path ourTarget = folder / "store" / "ours.bin";
        const fs::path tempDir = folder / "temp";
        std::vector<double> curlSeconds;
        std::vector<double> curlDurableSeconds;
        std::vector<double> ourSeconds;
        flowlens::CurlHttp http;
        for (int i = 0; i < runs; ++i) {
            fs::remove(curlTarget);
            settleDisk();
            auto start = Clock::now();
            ChildResult curl = run({"curl", "-s", "-o", curlTarget.string(), fileUrl});
            curlSeconds.push_back(secondsSince(start));
            if (curl.exitCode != 0 || fs::file_size(curlTarget) != kFileSize) {
                throw std::runtime_error("curl failed to fetch the file");
            }
            flushFile(curlTarget);
            curlDurableSeconds.push_back(secondsSince(start));

            fs::remove(ourTarget);
            settleDisk();
            start = Clock::now();
            auto request = http.getToFile(fileUrl, ourTarget, tempDir);
            while (!request->isDone()) {
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            ourSeconds.push_back(secondsSince(start));
            if (request->result() != flowlens::HttpResult::Success) {
                throw std::runtime_error("getToFile failed: " + request->errorText());
            }
        }
        if (!sameContent(ourTarget, file)) {
            throw std::runtime_error("getToFile wrote different bytes");
        }
        const double mib = double(kFileSize) / double(1 << 20);
        const double curlRate = mib / median(curlSeconds);
        const double ourRate = mib / median(ourSeconds);
        const double downloadRatio = ourRate / curlRate;
        const double durableRatio = median(curlDurableSeconds) / median(ourSeconds);
        std::printf("download of %.0f MiB into a file (median of %d runs):\n", mib, runs);
        std::printf("  curl -s -o FILE              %8.1f MiB/s (%.3f s)\n", curlRate,
                    median(curlSeconds));
        std::printf("  curl -s -o FILE, then fsync  %8.1f MiB/s (%.3f s)\n",
                    mib / median(curlDurableSeconds), median(curlDurableSeconds));
        std::printf("  getToFile (fsync, rename)    %8.1f MiB/s (%.3f s)\n", ourRate,
                    median(ourSeconds));
        std::printf("  ratio ours/curl              %8.2f  (target >= %.2f)\n", downloadRatio,
                    kDownloadTarget);
        std::printf("  ratio ours/(curl + fsync)    %8.2f  (same durability as ours)\n",
                    durableRatio);
        bool downloadPass = downloadRatio >= kDownloadTarget;
        printVerdict("download throughput against curl -o", downloadPass);
        printVerdict("download throughput against curl -o plus fsync",
                     durableRatio >= kDownloadTarget);

        // 2. The blocking GET of the index page, each run on a new connection as curl's is.
        std::vector<double> curlTotals;
        std::vector<double> ourTotals;
        for (int i = 0; i < std::max(runs, 7); ++i) {
            ChildResult curl =
                run({"curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", pageUrl});
            if (curl.exitCode != 0) {
                throw std::runtime_error("curl failed to fetch the page");
            }
            curlTotals.push_back(std::strtod(curl.output.c_str(), nullptr));

            flowlens::CurlHttp fresh;
            auto start = Clock::now();
            flowlens::HttpResponse response = fresh.get(pageUrl);
            ourTotals.push_back(secondsSince(start));
            if (!response.ok() || response.body != page) {
                throw std::runtime_error("get failed: " + response.errorText);
            }
        }
        const double pageRatio = median(ourTotals) / median(curlTotals);
        std::printf("blocking GET of a %.0f MiB page (median of %zu runs, new connection each):\n",
                    double(kPageSize) / double(1 << 20), ourTotals.size());
        std::printf("  curl time_total       %8.2f ms\n", median(curlTotals) * 1000);
        std::printf("  Http::get             %8.2f ms\n", median(ourTotals) * 1000);
        std::printf("  ratio ours/curl       %8.2f  (target <= %.2f)\n", pageRatio, kPageTarget);
        bool pagePass = pageRatio <= kPageTarget;
        printVerdict("blocking page GET", pagePass);

        server.stop();
        serverThread.join();
        exitCode = downloadPass && pagePass ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench failed: %s\n", error.what());
        exitCode = 2;
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return exitCode;
}
