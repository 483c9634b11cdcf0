// A series of S time steps x P scattered points viewed once in "Simulations", as the app runs it
// with a renderer (headless EGL), from a dataset directory on 127.0.0.1 whose answers share a
// link of M Mbit/s (a token bucket over every connection; 0: no limit):
//
//   - first step shown: from the choice ("view once") to the frame whose step readout first
//     shows, against the whole file at the link's rate (the wait before anything showed when a
//     dataset was downloaded whole first; computed from the file's size, not measured);
//   - memory while it plays: the resident memory above what the app held before the choice,
//     largest over the play, against the window of steps (--step-memory, the CPU's and the
//     renderer's GPU copies each; the GPU's are in this process's memory with Mesa's software
//     renderer), with the bytes the window and the GPU copies held at the end.
//
//   flowlens_stream_bench STEPS POINTS [--mbits M] [--lattice] [--shared] [--play SECONDS]
//                         [--speed STEPS_A_SECOND] [--step-memory MB] [--dir FOLDER]
//
// The points are random in a unit cube, each step its own (the codec's hardest case), or with
// --lattice on a grid (a simulation's structured mesh: far fewer bytes a point), coloured by a
// smooth scalar that moves from step to step.
//
// --shared: every step has the first step's points in one colour, so that a long series fits
// on the disk (the file is about one step); each step is still read and decoded on its own, so
// the memory is that of distinct steps. Such a small file is read by ranges all the same (the
// bench lowers BundleLimits::readByStepsFromBytes to 0). The bundle is written into FOLDER
// (default: the system's temporary folder) and removed at the end.
#include "app/Scenes.h"
#include "app/run/RunSession.h"
#include "bench/support/BenchDataset.h"
#include "render/gl/Gl.h"
#include "render/scene/SceneRenderer.h"
#include "tests/support/RequestHead.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace flowlens;
using WallClock = std::chrono::steady_clock;

constexpr const char* kName = "stream_points.glb";

// Scattered: random points in a unit cube, each step its own (the codec's hardest case); lattice:
// the points of a grid of about `points` (a simulation's structured mesh), the same every step.
bool writeDataset(const fs::path& folder, std::size_t steps, std::size_t points, bool shared,
                  bool lattice) {
    bench::BenchDataset d;
    d.folder = folder;
    d.name = "stream_points";
    d.options.rootName = "StreamPoints";
    d.options.shader = "Points/WorldSize";
    d.options.pointSize = 0.004f;
    if (shared) {
        d.options.color = glm::vec3(0.2f, 0.6f, 0.9f);
    }
    d.scalarLow = -1.0f;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    return bench::writeBenchDataset(d, steps, [&](std::size_t s, data::StepPoints& step) {
        if (!shared || s == 0) {
            const auto side = static_cast<std::size_t>(std::cbrt(double(points)) + 0.5);
            const std::size_t count = lattice ? side * side * side : points;
            step.positions.resize(count);
            step.scalar.resize(shared ? 0 : count);
            for (std::size_t i = 0; i < count; ++i) {
                const glm::vec3 p = lattice ? glm::vec3(float(i % side), float(i / side % side),
                                                        float(i / side / side)) /
                                                  float(side)
                                            : glm::vec3(unit(random), unit(random), unit(random));
                step.positions[i] = p;
                if (!shared) {
                    step.scalar[i] = std::sin(6.0f * p.x + 0.1f * float(s)) * std::cos(5.0f * p.y);
                }
            }
        }
        return !shared;
    });
}

// The link: every byte any answer sends waits for its turn at `bytesPerSecond`.
class Link {
public:
    explicit Link(double mbits) : m_bytesPerSecond(mbits * 1e6 / 8.0) {}
    void pass(std::size_t bytes) {
        if (m_bytesPerSecond <= 0) {
            return;
        }
        WallClock::time_point until;
        {
            const std::lock_guard lock(m_mutex);
            const auto now = WallClock::now();
            m_next = std::max(m_next, now) +
                     std::chrono::duration_cast<WallClock::duration>(
                         std::chrono::duration<double>(double(bytes) / m_bytesPerSecond));
            until = m_next;
        }
        std::this_thread::sleep_until(until);
    }

private:
    double m_bytesPerSecond;
    std::mutex m_mutex;
    WallClock::time_point m_next{};
};

// A dataset directory of one folder's files on 127.0.0.1 (an index page, HEAD, GET with one
// range), as Apache answers them, every body through the link.
class Server {
public:
    Server(fs::path folder, double mbits) : m_folder(std::move(folder)), m_link(mbits) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (m_listener < 0 ||
            ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
            ::listen(m_listener, 64) != 0) {
            std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
            std::exit(1);
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Server() {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/3d-tests/"; }
    std::size_t bytesSent() const { return m_sent; }

private:
    void serve() {
        std::vector<std::thread> answering;
        while (!m_stop) {
            pollfd waiting{m_listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) {
                continue;
            }
            const int connection = ::accept(m_listener, nullptr, nullptr);
            if (connection >= 0) {
                answering.emplace_back([this, connection] {
                    answer(connection);
                    ::close(connection);
                });
            }
        }
        for (std::thread& thread : answering) {
            thread.join();
        }
    }
    void send(int connection, const char* bytes, std::size_t size, bool body) {
        constexpr std::size_t kPiece = 16 * 1024;
        for (std::size_t at = 0; at < size && !m_stop;) {
            const std::size_t piece = std::min(kPiece, size - at);
            if (body) {
                m_link.pass(piece);
            }
            const ssize_t n = ::send(connection, bytes + at, piece, MSG_NOSIGNAL);
            if (n <= 0) {
                return;
            }
            at += static_cast<std::size_t>(n);
            if (body) {
                m_sent += static_cast<std::size_t>(n);
            }
        }
    }
    void answer(int connection) {
        test::RequestHead request;
        if (!test::readRequestHead(connection, m_stop, request)) {
            return;
        }
        const std::string& head = request.text;
        const std::string& method = request.method;
        const std::string& path = request.path;
        const std::string prefix = "/3d-tests/";
        const std::string name = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : "";
        std::string fields;
        if (name.empty()) {
            const std::string page = "<html><body><table>\n<tr><td><a href=\"/\">Parent "
                                     "Directory</a></td></tr>\n<tr><td><a href=\"" +
                                     std::string(kName) + "\">" + kName +
                                     "</a></td></tr>\n</table></body></html>\n";
            fields = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                     std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
            send(connection, fields.data(), fields.size(), false);
            send(connection, page.data(), page.size(), false);
            return;
        }
        const std::string file = name == kName ? kName : "stream_points.json";
        const int fd = ::open((m_folder / file).c_str(), O_RDONLY);
        if (fd < 0 || (name != kName && name != "stream_points.json")) {
            fields = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            send(connection, fields.data(), fields.size(), false);
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        const std::size_t size = fs::file_size(m_folder / file);
        std::size_t first = 0, last = size - 1;
        bool ranged = false;
        const std::size_t at = head.find("\r\nRange: bytes=");
        if (at != std::string::npos &&
            std::sscanf(head.c_str() + at + 15, "%zu-%zu", &first, &last) == 2 && first <= last &&
            first < size) {
            ranged = true;
            last = std::min(last, size - 1);
        } else {
            first = 0;
            last = size - 1;
        }
        const std::size_t length = last - first + 1;
        fields = std::string(ranged ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK") +
                 "\r\nContent-Length: " + std::to_string(length) +
                 "\r\nETag: \"v1\"\r\nLast-Modified: Mon, 01 Jun 2026 10:00:00 GMT\r\n" +
                 (ranged ? "Content-Range: bytes " + std::to_string(first) + "-" +
                               std::to_string(last) + "/" + std::to_string(size) + "\r\n"
                         : std::string()) +
                 "Accept-Ranges: bytes\r\nConnection: close\r\n\r\n";
        send(connection, fields.data(), fields.size(), false);
        if (method != "HEAD") {
            std::vector<char> block(std::size_t(1) << 20);
            for (std::size_t from = first; from <= last && !m_stop;) {
                const std::size_t want = std::min(block.size(), last + 1 - from);
                const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(from));
                if (got <= 0) {
                    break;
                }
                send(connection, block.data(), static_cast<std::size_t>(got), true);
                from += static_cast<std::size_t>(got);
            }
        }
        ::close(fd);
    }

    fs::path m_folder;
    Link m_link;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_sent{0};
    std::thread m_thread;
};

long residentMB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

struct Frames final : FrameRenderer {
    RunSession* session = nullptr;
    void renderFrame(Scene&) override {
        session->app.drawFrame();
        glFinish();
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s STEPS POINTS [--mbits M] [--lattice] [--shared] [--play SECONDS] "
                     "[--speed STEPS_A_SECOND] [--step-memory MB] [--dir FOLDER]\n",
                     argv[0]);
        return 2;
    }
    // The program's allocator setting (RunSession::build) from the start, before this process
    // packs the dataset: the program has done nothing large before it either.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    const std::size_t steps = std::strtoull(argv[1], nullptr, 10);
    const std::size_t points = std::strtoull(argv[2], nullptr, 10);
    double mbits = 20.0;
    double playSeconds = -1.0;
    double stepMemoryMB = 384.0;
    int speed = 10; // steps a second, the speed slider's value
    bool shared = false;
    bool lattice = false;
    fs::path dir = fs::temp_directory_path();
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool value = i + 1 < argc;
        if (arg == "--mbits" && value) {
            mbits = std::atof(argv[++i]);
        } else if (arg == "--play" && value) {
            playSeconds = std::atof(argv[++i]);
        } else if (arg == "--speed" && value) {
            speed = std::clamp(std::atoi(argv[++i]), 1, 100);
        } else if (arg == "--step-memory" && value) {
            stepMemoryMB = std::atof(argv[++i]);
        } else if (arg == "--dir" && value) {
            dir = argv[++i];
        } else if (arg == "--shared") {
            shared = true;
        } else if (arg == "--lattice") {
            lattice = true;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (steps == 0 || points == 0) {
        std::fprintf(stderr, "STEPS and POINTS must be positive\n");
        return 2;
    }
    if (playSeconds < 0) {
        playSeconds = static_cast<double>(steps) / speed + 2.0;
    }
    const fs::path root = dir / ("flowlens-stream-bench-" + std::to_string(::getpid()));
    const fs::path served = root / "served";
    const fs::path device = root / "device";
    fs::create_directories(served);
    fs::create_directories(device);
    const auto packStart = WallClock::now();
    if (!writeDataset(served, steps, points, shared, lattice)) {
        fs::remove_all(root);
        return 1;
    }
    const double fileBytes = static_cast<double>(fs::file_size(served / kName));
    std::printf("dataset: %zu steps x %zu points%s%s, %.1f MB, packed in %.1f s\n", steps, points,
                lattice ? " on a lattice" : " scattered",
                shared ? " (shared points, one colour)" : "", fileBytes / 1e6,
                std::chrono::duration<double>(WallClock::now() - packStart).count());

    Server server(served, mbits);
    AppOptions options;
    options.dataDir = device.string();
    options.datasets = server.url();
    options.headless = true;
    options.stepMemoryMB = stepMemoryMB;
    RunSession session;
    session.quiet = true;
    const Status built = session.build(options, false);
    if (!built || !session.canRender()) {
        std::fprintf(stderr, "cannot run: %s %s\n", built.error().c_str(),
                     session.renderError().c_str());
        fs::remove_all(root);
        return 1;
    }
    Engine& engine = session.engine();
    BundleLimits limits = engine.bundles().limits();
    limits.readByStepsFromBytes = 0;
    engine.bundles().setLimits(limits);
    Frames frames;
    frames.session = &session;
    engine.setRenderer(&frames);

    bool chosen = false;
    long peakMB = 0;
    engine.setFrameObserver([&] {
        if (chosen) {
            peakMB = std::max(peakMB, residentMB());
        }
    });
    engine.loadSceneNow(kMainMenuScene);
    const std::string setup = "scene Simulations\n"
                              "frames 2\n"
                              "wait-until statusText \"Marker found\" 30\n"
                              "slide animationSpeedSlider " +
                              std::to_string(speed) + "\nframes 30\n";
    if (session.runScript(setup, {}) != 0) {
        fs::remove_all(root);
        return 1;
    }
    const long beforeMB = residentMB();
    const std::size_t sentBefore = server.bytesSent();
    if (session.runScript("select dropdownObject 1\nexpect-active downloadPrompt true\n", {}) !=
        0) {
        fs::remove_all(root);
        return 1;
    }
    chosen = true;
    const auto choice = WallClock::now();
    if (session.runScript("click downloadNoButton\nwait-active stepText true 3600\n", {}) != 0) {
        fs::remove_all(root);
        return 1;
    }
    const double firstShown = std::chrono::duration<double>(WallClock::now() - choice).count();
    const double sentAtFirst = static_cast<double>(server.bytesSent() - sentBefore);
    char play[64];
    std::snprintf(play, sizeof play, "wait %.1f\n", playSeconds);
    const auto playStart = WallClock::now();
    if (session.runScript(play, {}) != 0) {
        fs::remove_all(root);
        return 1;
    }
    const double played = std::chrono::duration<double>(WallClock::now() - playStart).count();
    const render::SceneRenderer* renderer = session.app.renderer();
    const auto held = session.app.engine().bundles().limits().stepWindow.budgetBytes;
    std::printf("link %.0f Mbit/s: first step shown %.2f s after the choice (%.1f MB sent by "
                "then); the whole file at the link's rate: %s\n",
                mbits, firstShown, sentAtFirst / 1e6,
                mbits > 0 ? (std::to_string(fileBytes * 8.0 / (mbits * 1e6)) + " s").c_str() : "-");
    std::printf("played %.1f s (%.0f s of simulated time): resident memory %ld MB before the "
                "choice, largest %ld MB while playing: %ld MB above; window %.0f MB for the "
                "steps and as much for their GPU copies (%.0f MB held at the end)\n",
                played, playSeconds, beforeMB, peakMB, peakMB - beforeMB,
                static_cast<double>(held) / 1048576.0,
                renderer ? static_cast<double>(renderer->residentMeshBytes()) / 1048576.0 : 0.0);
    engine.setRenderer(nullptr);
    fs::remove_all(root);
    return 0;
}
