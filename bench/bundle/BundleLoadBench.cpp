// Loading a 5,000,000-point bundle that is in the page cache:
//   1. a plain bundle (float positions): GlbReader::readFile against a plain fread of the same
//      file into memory, and the reader's peak heap use against the file size (targets:
//      throughput ratio >= 0.75, peak <= 1.25 x file);
//   2. a compact bundle as pack writes it (10 steps of scattered points, meshopt-compressed):
//      the app's load (BundleLoader::openFileAsync, the bundle's templates made) in a child
//      process, its peak resident memory above what the child held before, per point, beside
//      the decoded data and the file per point (target <= 13 B/point: the decoded data, 12,
//      and little more).
//
// Usage: flowlens_bundle_bench [points]   (default 5000000; the bundles go to a temp folder)
#include "platform/assets/BundleLoader.h"
#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/BundleAssembler.h"
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <random>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// ---- A counting heap: live and peak bytes of every operator new in the program -----------------
//
// Each block is preceded by a header of `h` bytes (h >= 32, a multiple of the alignment): the
// block's size at the start of the header, h itself in the last word before the block.

namespace {

// Both counters hold the sizes callers asked for, without headers or rounding, so the peak
// reflects the program's own demand. Memory taken straight from malloc, such as the buffer in
// timeFread, does not enter them.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// The header doubles as the alignment passed to aligned_alloc, so the block behind it keeps the
// alignment asked for. The total is rounded up to a multiple of it, as aligned_alloc requires:
// with a header of 64, a request for 100 bytes takes (64 + 100 + 63) / 64 * 64 = 192.
void* allocate(std::size_t size, std::size_t alignment) {
    const std::size_t header = std::max<std::size_t>(alignment, 2 * sizeof(std::max_align_t));
    const std::size_t total = (header + size + header - 1) / header * header;
    void* raw = std::aligned_alloc(header, total);
    if (!raw) {
        throw std::bad_alloc();
    }
    char* block = static_cast<char*>(raw) + header;
    *static_cast<std::size_t*>(raw) = size;
    *(reinterpret_cast<std::size_t*>(block) - 1) = header;
    // fetch_add returns the value before the addition, so size is added again to get the total
    // that this allocation produced.
    const std::size_t live = g_live.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    // A failed exchange reloads peak, so the loop ends once this thread has stored its total or
    // another has stored one at least as high.
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return block;
}

// Finds the start of the raw block from the word just before p, so one function serves aligned and
// ordinary blocks alike. Null is accepted because deleting a null pointer is legal.
void release(void* p) {
    if (!p) {
        return;
    }
    const std::size_t header = *(static_cast<std::size_t*>(p) - 1);
    char* raw = static_cast<char*>(p) - header;
    // The size lies inside the raw block, so it must be read before the block is freed.
    g_live.fetch_sub(*reinterpret_cast<std::size_t*>(raw));
    std::free(raw);
}

} // namespace

// The new and delete forms must be replaced together: release expects the header that allocate
// writes, and would read garbage before a block from another allocator.
void* operator new(std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size) {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new(std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    release(p);
}
void operator delete[](void* p) noexcept {
    release(p);
}
// The sized forms ignore the size they are given, because the header already records it.
void operator delete(void* p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    release(p);
}

namespace {

using namespace flowlens::gltf;
using Clock = std::chrono::steady_clock;

// A dataset of `points` points in ten time steps, float positions and byte colours.
void writeBundle(const std::filesystem::path& path, std::size_t points) {
    GltfDocument doc;
    Material material;
    material.name = "PointMaterial";
    material.shader = "Points/WorldSize";
    material.floats["_PointSize"] = 0.01f;
    doc.materials.push_back(material);
    Node root;
    root.name = "Bench";
    root.children = {1};
    Node data;
    data.name = "Data";
    doc.nodes = {root, data};
    constexpr std::size_t kSteps = 10;
    for (std::size_t s = 0; s < kSteps; ++s) {
        // The first points % kSteps steps take one extra point, so the counts add up exactly:
        // 5,000,003 points give three steps of 500,001 and seven of 500,000.
        const std::size_t n = points / kSteps + (s < points % kSteps ? 1 : 0);
        std::vector<glm::vec3> positions(n);
        std::vector<std::uint8_t> colors(4 * n);
        for (std::size_t i = 0; i < n; ++i) {
            // Points fill a grid of 1000 by 1000, one plane per step: i = 12345 in step 2 lands at
            // (345, 12, 2). Past a million points in a step the positions repeat.
            positions[i] = {static_cast<float>(i % 1000), static_cast<float>(i / 1000 % 1000),
                            static_cast<float>(s)};
            // Red takes the low byte of i (300 gives 44), while green and blue keep the vector's
            // zeros.
            colors[4 * i] = static_cast<std::uint8_t>(i);
            colors[4 * i + 3] = 255;
        }
        doc.accessors.push_back(makeGltfPositions(positions));
        doc.accessors.push_back(
            AccessorView::fromUnsignedBytes(colors, ElementType::Vec4, Normalization::Normalized));
        Primitive prim;
        prim.mode = PrimitiveMode::Points;
        // The indices refer to the two accessors just added, so step s uses 2s for positions and
        // 2s + 1 for colours.
        prim.attributes = {{"POSITION", doc.accessors.size() - 2},
                           {"COLOR_0", doc.accessors.size() - 1}};
        prim.material = 0;
        doc.meshes.push_back({"Step", {prim}});
        Node step;
        step.name = "Step" + std::to_string(s);
        step.mesh = doc.meshes.size() - 1;
        doc.nodes.push_back(step);
        // Nodes 0 and 1 are the root and its data node, so step s becomes node s + 2. The parent
        // is reached by index because push_back may move the nodes.
        doc.nodes[1].children.push_back(doc.nodes.size() - 1);
    }
    doc.sceneRoots = {0};
    if (auto written = GlbWriter::writeFile(doc, path); !written) {
        std::fprintf(stderr, "cannot write the bundle: %s\n", written.error().c_str());
        std::exit(1);
    }
}

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The baseline: one fread of the whole file into a new buffer.
double timeFread(const std::filesystem::path& path, std::size_t size) {
    // The timed span covers opening, allocating, reading and closing, so the baseline also pays
    // for a fresh buffer. Freeing it falls outside.
    const auto start = Clock::now();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    char* buffer = static_cast<char*>(std::malloc(size));
    const std::size_t got = std::fread(buffer, 1, size, file);
    std::fclose(file);
    const auto end = Clock::now();
    if (got != size) {
        std::fprintf(stderr, "fread read %zu of %zu bytes\n", got, size);
        std::exit(1);
    }
    // The volatile read gives the buffer's contents a use the compiler must keep.
    volatile char sink = buffer[size / 2];
    (void)sink;
    std::free(buffer);
    return seconds(start, end);
}

// A compact bundle of `points` scattered points in ten steps, coloured by height through a
// colour map, as pack writes it.
void writeCompactBundle(const std::filesystem::path& path, std::size_t points) {
    using namespace flowlens::data;
    auto map =
        ColorMap::parsePreset(builtinColorMapPresets(), std::string(kCoolToWarmPreset), "built-in");
    const ColorLut lut(std::move(map).value().rescaled(0.0f, 1.0f));
    AssemblerOptions options;
    options.rootName = "Bench";
    options.shader = "Points/WorldSize";
    BundleAssembler assembler(options);
    if (auto spooled = assembler.spoolTo(path.parent_path()); !spooled) {
        std::fprintf(stderr, "%s\n", spooled.error().c_str());
        std::exit(1);
    }
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    constexpr std::size_t kSteps = 10;
    for (std::size_t s = 0; s < kSteps; ++s) {
        StepPoints step;
        const std::size_t n = points / kSteps;
        step.positions.resize(n);
        step.scalar.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            step.positions[i] = {unit(random), unit(random), unit(random)};
            step.scalar[i] = step.positions[i].y;
        }
        auto prepared = assembler.prepareStep(s, step, &lut);
        if (!prepared || !assembler.commitStep(std::move(prepared).value())) {
            std::fprintf(stderr, "cannot write the compact bundle\n");
            std::exit(1);
        }
    }
    auto staged = assembler.stageFile(nullptr, 1.0f, glm::vec3(0.5f), path);
    if (!staged || !staged.value().file.commit()) {
        std::fprintf(stderr, "cannot write the compact bundle\n");
        std::exit(1);
    }
}

// A line of /proc/self/status ("VmRSS:", "VmHWM:") in bytes.
std::size_t statusBytes(const char* key) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    char line[256];
    std::size_t kb = 0;
    while (status && std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, key, std::strlen(key)) == 0) {
            kb = std::strtoull(line + std::strlen(key), nullptr, 10);
        }
    }
    if (status) {
        std::fclose(status);
    }
    return kb * 1024;
}

struct ChildLoad {
    std::size_t peakExtra = 0; // resident bytes above those held before; 0 on failure
    double seconds = 0;        // from the request to the templates made
};

// The app's load of `path` in a child process (the result through a pipe).
ChildLoad loadInChild(const std::filesystem::path& path) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        ChildLoad load;
        {
            flowlens::BundleLoader loader;
            const std::size_t before = statusBytes("VmRSS:");
            const auto start = Clock::now();
            auto request = loader.openFileAsync(path.string());
            while (!request->isDone()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            auto bundle = request->takeBundle();
            if (bundle && !bundle->loadAllAssets().empty()) {
                load.seconds = seconds(start, Clock::now());
                load.peakExtra = statusBytes("VmHWM:") - before;
            }
        }
        (void)!::write(fds[1], &load, sizeof load);
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildLoad load;
    if (::read(fds[0], &load, sizeof load) != static_cast<ssize_t>(sizeof load)) {
        load = {};
    }
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    return load;
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t points = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 5'000'000;
    const auto dir = std::filesystem::temp_directory_path() /
                     ("flowlens-bundle-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto path = dir / "bench";
    writeBundle(path, points);
    const std::size_t size = std::filesystem::file_size(path);
    std::printf("bundle: %zu points, %zu bytes (%.1f MB)\n", points, size, size / 1e6);

    // Warm the page cache, and both code paths.
    timeFread(path, size);
    (void)GlbReader::readFile(path);

    constexpr int kRounds = 7;
    std::vector<double> freadTimes, readerTimes;
    std::size_t peakExtra = 0;
    for (int round = 0; round < kRounds; ++round) {
        freadTimes.push_back(timeFread(path, size));

        const std::size_t before = g_live.load();
        g_peak.store(before);
        const auto start = Clock::now();
        auto doc = GlbReader::readFile(path);
        const auto end = Clock::now();
        if (!doc) {
            std::fprintf(stderr, "the reader failed: %s\n", doc.error().c_str());
            return 1;
        }
        peakExtra = std::max(peakExtra, g_peak.load() - before);
        readerTimes.push_back(seconds(start, end));
        if (doc.value().accessors[0].count() == 0) {
            return 1;
        }
    }
    std::sort(freadTimes.begin(), freadTimes.end());
    std::sort(readerTimes.begin(), readerTimes.end());
    const double freadMedian = freadTimes[kRounds / 2];
    const double readerMedian = readerTimes[kRounds / 2];
    const double ratio = freadMedian / readerMedian;
    const double memory = static_cast<double>(peakExtra) / static_cast<double>(size);
    std::printf("fread:      median %.2f ms  (%.0f MB/s)\n", freadMedian * 1e3,
                size / freadMedian / 1e6);
    std::printf("GlbReader:  median %.2f ms  (%.0f MB/s)\n", readerMedian * 1e3,
                size / readerMedian / 1e6);
    std::printf("throughput ratio (reader / fread): %.3f   target >= 0.75   %s\n", ratio,
                ratio >= 0.75 ? "ok" : "MISSED");
    std::printf("peak heap while loading: %zu bytes = %.3f x file size   target <= 1.25   %s\n",
                peakExtra, memory, memory <= 1.25 ? "ok" : "MISSED");

    const auto compact = dir / "compact";
    writeCompactBundle(compact, points);
    const std::size_t compactSize = std::filesystem::file_size(compact);
    // Decoded: positions at a stride of 8 bytes, colours 4.
    constexpr double kDecodedPerPoint = 12.0;
    std::vector<double> peaks, times;
    for (int round = 0; round < 5; ++round) {
        const ChildLoad load = loadInChild(compact);
        peaks.push_back(static_cast<double>(load.peakExtra) / static_cast<double>(points));
        times.push_back(load.seconds);
    }
    std::sort(peaks.begin(), peaks.end());
    std::sort(times.begin(), times.end());
    std::printf("compact bundle: %.2f B/point in the file, %.0f decoded; load %.1f ms; peak "
                "resident at load %.2f B/point (medians of 5)   target <= 13   %s\n",
                static_cast<double>(compactSize) / static_cast<double>(points), kDecodedPerPoint,
                times[2] * 1e3, peaks[2], peaks[2] > 0.0 && peaks[2] <= 13.0 ? "ok" : "MISSED");
    std::filesystem::remove_all(dir);
    return 0;
}
