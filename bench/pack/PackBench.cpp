// pack and compact bundles, each figure printed as a ratio against a baseline measured in the
// same run:
//
//   1. full load of a 10M-point bundle (GlbReader + meshes built by the loader) / fread of it
//   2. pack throughput on 100k- and 5M-point steps, scattered and on a lattice: MB/s of PLY in
//      against fread of the same files on as many threads as pack has (pack's own reading is
//      parallel), and peak memory (resident, measured in a child process) against two steps'
//      input plus the output
//   3. bytes per point of compact bundles: the sample flows and 1M random points, and where
//      they go (positions, colours, JSON, the rest); 2M scattered points by levels (what a
//      point budget draws prefixes of) against their spatial order alone
//   4. the vertex codec alone, on the streams of a compact bundle of scattered points: decoding
//      by Debian's libmeshoptimizer (what the reader calls) against GlbReader::read of the same
//      bundle in memory (checks, decoding on its threads), and encoding by flowlens' own encoder
//      (one thread, then in pieces on every thread) against libmeshoptimizer's encoder on the
//      same buffers
//   5. pack of a 1M-point .vtu against VTK's reader alone on it
//   6. several fields: a dataset of three fields against the same of one field, in bytes and in
//      pack time, on a 1M-point lattice of smooth fields and on 1M scattered points
//
// Usage: flowlens_pack_bench [scale [parts [threads]]]
//   scale 1 = the sizes above, 0.1 for a quick run; parts: the figures to measure, default
//   12345; threads: pack's worker threads in 2 (default: pack's own choice from the cores).
#include "platform/assets/BundleLoader.h"
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/PlyWriter.h"
#include "platform/assets/data/Sample.h"
#include "platform/assets/data/VtkInputModule.h"
#include "platform/assets/data/WorkerPool.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/MeshoptVertexEncoder.h"

#include <meshoptimizer.h>
#include <nlohmann/json.hpp>
#include <vtkCellArray.h>
#include <vtkFloatArray.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnstructuredGrid.h>
#include <vtkXMLUnstructuredGridReader.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace flowlens;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The median of `rounds` timings of `body`.
double median(int rounds, const std::function<void()>& body) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(seconds(start, Clock::now()));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::size_t freadAll(const std::vector<fs::path>& files) {
    std::size_t total = 0;
    for (const fs::path& path : files) {
        const std::size_t size = fs::file_size(path);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        char* buffer = static_cast<char*>(std::malloc(size));
        total += std::fread(buffer, 1, size, file);
        std::fclose(file);
        volatile char sink = buffer[size / 2];
        (void)sink;
        std::free(buffer);
    }
    return total;
}

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t statusBytes(const char* field) {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    char line[256];
    std::size_t kb = 0;
    const std::size_t length = std::strlen(field);
    while (file && std::fgets(line, sizeof(line), file)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::strtoull(line + length + 1, nullptr, 10);
        }
    }
    if (file) {
        std::fclose(file);
    }
    return kb * 1024;
}

// Runs `body` in a child process; returns its time and how far its resident memory rose above
// where it started (the heap the parent left is handed back and the peak reset first, so that
// earlier parts of the run do not hide or add to it).
struct ChildRun {
    double seconds = 0;
    std::size_t peakBytes = 0;
    bool ok = false;
};
ChildRun inChild(const std::function<bool()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::malloc_trim(0);
        if (std::FILE* reset = std::fopen("/proc/self/clear_refs", "w")) {
            std::fputs("5", reset); // resets the peak (VmHWM) to the current size
            std::fclose(reset);
        }
        const std::size_t start = statusBytes("VmRSS");
        const auto begin = Clock::now();
        const bool ok = body();
        ChildRun run{seconds(begin, Clock::now()), 0, ok};
        const std::size_t peak = statusBytes("VmHWM");
        run.peakBytes = peak > start ? peak - start : 0;
        (void)!::write(fds[1], &run, sizeof(run));
        ::_exit(0);
    }
    ::close(fds[1]);
    ChildRun run;
    if (::read(fds[0], &run, sizeof(run)) != sizeof(run)) {
        run.ok = false;
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return run;
}

// Points on a grid in grid order (like the sample flows), a smooth scalar that moves with `t`;
// the grid itself moves a little with `t` too, so that no two steps share their points.
void gridStep(std::size_t n, float t, std::vector<glm::vec3>& points, std::vector<float>& speed) {
    const auto side = static_cast<std::size_t>(std::ceil(std::cbrt(static_cast<double>(n))));
    points.resize(n);
    speed.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t ix = i % side, iy = i / side % side, iz = i / side / side;
        const auto x = static_cast<float>(ix), y = static_cast<float>(iy),
                   z = static_cast<float>(iz);
        points[i] = {x * 0.01f, y * 0.01f, z * 0.01f + 0.001f * t};
        speed[i] = std::sin(x * 0.05f + t) * std::cos(y * 0.07f) + 0.1f * z;
    }
}

std::vector<fs::path> writeGridSteps(const fs::path& dir, std::size_t steps, std::size_t n) {
    std::vector<fs::path> files;
    std::vector<glm::vec3> points;
    std::vector<float> speed;
    for (std::size_t s = 0; s < steps; ++s) {
        gridStep(n, 0.1f * static_cast<float>(s), points, speed);
        files.push_back(dir / ("step" + std::to_string(s) + ".ply"));
        if (!data::writePly(files.back(), points, {{"speed", speed}})) {
            std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
            std::exit(1);
        }
    }
    return files;
}

data::PackResult packOrDie(const data::PackOptions& options) {
    auto result = data::pack(options);
    if (!result) {
        std::fprintf(stderr, "pack failed: %s\n", result.error().c_str());
        std::exit(1);
    }
    return result.value();
}

std::size_t fileBytes(const std::vector<fs::path>& files) {
    std::size_t total = 0;
    for (const auto& f : files) {
        total += fs::file_size(f);
    }
    return total;
}

void fullLoad(const fs::path& dir, double scale) {
    const auto points = static_cast<std::size_t>(10'000'000 * scale);
    const std::size_t steps = 10;
    const auto files = writeGridSteps(dir / "load", steps, points / steps);
    double plainRead = 0.0, compactLoad = 0.0;
    for (bool compress : {false, true}) {
        data::PackOptions o;
        o.inputs = files;
        o.scalarProperty = "speed";
        o.compress = compress;
        o.datasetName = compress ? "compact" : "plain";
        o.outputFolder = dir / "load";
        const auto packed = packOrDie(o);
        const std::vector<fs::path> bundle{packed.bundlePath};
        freadAll(bundle);
        BundleLoader loader;
        std::size_t decoded = 0;
        const auto load = [&] {
            auto bytes = gltf::readWholeFile(packed.bundlePath);
            auto asset = loader.decode(bytes.value());
            if (!asset) {
                std::fprintf(stderr, "load failed: %s\n", asset.error().c_str());
                std::exit(1);
            }
            decoded = asset.value()->loadAllAssets().size();
        };
        load();
        const double tRead = median(7, [&] { freadAll(bundle); });
        const double tLoad = median(7, load);
        std::printf("1. full load, %s, %zu points, %.1f MB: load %.1f ms, fread %.1f ms, "
                    "load / fread = %.2f %s%s\n",
                    compress ? "compact" : "plain", packed.points, packed.bundleBytes / 1e6,
                    tLoad * 1e3, tRead * 1e3, tLoad / tRead,
                    // The read limit holds for the plain form; a compact file's load is its
                    // decoding, set against the plain file's read on the next line.
                    compress ? "(decoding; no read limit)" : "(target <= 1.15)",
                    decoded > 0 ? "" : " (no assets)");
        if (!compress) {
            plainRead = tRead;
            continue;
        }
        compactLoad = tLoad;
        std::printf("   compact load / fread of the plain bundle of the same points = %.2f\n",
                    compactLoad / plainRead);
    }
}

// Points scattered at random in a box, a smooth scalar over them, new points each step.
void scatteredStep(std::size_t n, std::uint64_t seed, std::vector<glm::vec3>& points,
                   std::vector<float>& speed) {
    points.resize(n);
    speed.resize(n);
    const auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(seed >> 40) / static_cast<float>(1ull << 24);
    };
    for (std::size_t i = 0; i < n; ++i) {
        points[i] = {next(), next(), next()};
        speed[i] = std::sin(6.0f * points[i].x) * std::cos(5.0f * points[i].y) + points[i].z;
    }
}

std::vector<fs::path> writeScatteredSteps(const fs::path& dir, std::size_t steps, std::size_t n) {
    std::vector<fs::path> files;
    std::vector<glm::vec3> points;
    std::vector<float> speed;
    for (std::size_t s = 0; s < steps; ++s) {
        scatteredStep(n, 1000 + s, points, speed);
        files.push_back(dir / ("step" + std::to_string(s) + ".ply"));
        if (!data::writePly(files.back(), points, {{"speed", speed}})) {
            std::fprintf(stderr, "cannot write %s\n", files.back().c_str());
            std::exit(1);
        }
    }
    return files;
}

// The baseline of pack's reading: every file read whole with fread, the files spread over
// `threads` threads.
void freadOnThreads(const std::vector<fs::path>& files, std::size_t threads) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                (void)freadAll({files[i]});
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
}

void packThroughput(const fs::path& dir, double scale, std::size_t threads) {
    const std::size_t used = threads > 0 ? threads : data::WorkerPool::defaultThreads();
    struct Case {
        const char* name;
        std::size_t points;
        std::size_t steps;
        bool scattered;
    };
    const Case cases[] = {
        {"scattered", 100'000, static_cast<std::size_t>(std::max(2.0, 100 * scale)), true},
        {"lattice", 100'000, static_cast<std::size_t>(std::max(2.0, 100 * scale)), false},
        {"scattered", static_cast<std::size_t>(5'000'000 * scale), 10, true},
        {"lattice", static_cast<std::size_t>(5'000'000 * scale), 10, false},
    };
    for (const Case& c : cases) {
        const fs::path folder = dir / "through" / (std::string(c.name) + std::to_string(c.points));
        fs::create_directories(folder);
        const auto files = c.scattered ? writeScatteredSteps(folder, c.steps, c.points)
                                       : writeGridSteps(folder, c.steps, c.points);
        const std::size_t input = fileBytes(files);
        freadOnThreads(files, used);
        const double tRead = median(3, [&] { freadOnThreads(files, used); });
        data::PackOptions o;
        o.inputs = files;
        o.scalarProperty = "speed";
        o.datasetName = "through";
        o.outputFolder = folder;
        o.threads = threads;
        // Timed in this process: a child forked from it runs slower (its first writes copy the
        // pages it shares with this one, with every thread waiting for the others' TLBs); the
        // peak memory is the child's, whose growth starts from nothing.
        const double tPack = median(3, [&] { packOrDie(o); });
        const ChildRun run = inChild([&] { return static_cast<bool>(data::pack(o)); });
        if (!run.ok) {
            std::fprintf(stderr, "pack failed\n");
            std::exit(1);
        }
        const std::size_t peakBytes = run.peakBytes;
        const std::size_t output = fs::file_size(folder / "through");
        const double budget =
            2.0 * static_cast<double>(input) / static_cast<double>(c.steps) + output;
        std::printf("2. pack of %zu %s steps x %zu points (%.0f MB of PLY, %zu threads): %.0f "
                    "MB/s in, fread on %zu threads %.0f MB/s, pack / fread = %.2f%s\n",
                    c.steps, c.name, c.points, input / 1e6, used, input / tPack / 1e6, used,
                    input / tRead / 1e6, tRead / tPack,
                    c.points >= 5'000'000 ? " (target >= 1000 MB/s on 8 cores)" : "");
        std::printf("   %.2f B/point; peak memory growth %.0f MB = %.2f x (two steps' input + "
                    "output = %.0f MB)\n",
                    static_cast<double>(output) / static_cast<double>(c.points * c.steps),
                    peakBytes / 1e6, peakBytes / budget, budget / 1e6);
        fs::remove_all(folder);
    }
}

// The compressed views of a bundle: where each stream lies in the file and what it decodes to.
struct Stream {
    std::size_t offset = 0, length = 0, count = 0, stride = 0;
};
std::vector<Stream> streamsOf(const std::vector<std::byte>& file) {
    std::uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, file.data() + 12, 4);
    const auto* text = reinterpret_cast<const char*>(file.data() + 20);
    const nlohmann::json doc = nlohmann::json::parse(text, text + jsonLength);
    const std::size_t bin = 20 + jsonLength + 8;
    std::vector<Stream> out;
    for (const auto& view : doc["bufferViews"]) {
        if (view.contains("extensions") && view["extensions"].contains("EXT_meshopt_compression")) {
            const auto& e = view["extensions"]["EXT_meshopt_compression"];
            out.push_back({bin + e.value("byteOffset", std::size_t(0)),
                           e["byteLength"].get<std::size_t>(), e["count"].get<std::size_t>(),
                           e["byteStride"].get<std::size_t>()});
        }
    }
    return out;
}

void codec(const fs::path& dir, double scale, std::size_t threads) {
    const std::size_t used = threads > 0 ? threads : data::WorkerPool::defaultThreads();
    const auto points = static_cast<std::size_t>(5'000'000 * scale);
    const auto files = writeScatteredSteps(dir / "load", 10, points / 10);
    data::PackOptions o;
    o.inputs = files;
    o.scalarProperty = "speed";
    o.datasetName = "codec";
    o.outputFolder = dir / "load";
    const auto packed = packOrDie(o);
    auto read = gltf::readWholeFile(packed.bundlePath);
    const std::vector<std::byte> file(read.value()->data(),
                                      read.value()->data() + read.value()->size());
    const std::vector<Stream> streams = streamsOf(file);
    std::size_t decodedBytes = 0;
    for (const Stream& s : streams) {
        decodedBytes += s.count * s.stride;
    }
    std::vector<std::vector<unsigned char>> decoded(streams.size());
    for (std::size_t i = 0; i < streams.size(); ++i) {
        decoded[i].resize(streams[i].count * streams[i].stride);
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    const double tLibrary = median(7, [&] {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const Stream& s = streams[i];
            if (meshopt_decodeVertexBuffer(decoded[i].data(), s.count, s.stride, bytes + s.offset,
                                           s.length) != 0) {
                std::fprintf(stderr, "a stream did not decode\n");
                std::exit(1);
            }
        }
    });
    const gltf::SharedBytes shared = gltf::copyBytes(file);
    const double tReader = median(7, [&] {
        if (!gltf::GlbReader::read(shared)) {
            std::exit(1);
        }
    });
    std::printf("4. decoding %zu streams of %zu scattered points (%.0f MB decoded): "
                "libmeshoptimizer alone %.2f GB/s (one thread); GlbReader::read of the bundle "
                "in memory %.2f GB/s; reader / library = %.2f\n",
                streams.size(), packed.points, decodedBytes / 1e6, decodedBytes / tLibrary / 1e9,
                decodedBytes / tReader / 1e9, tReader / tLibrary);
    // Encoding the decoded vertices again.
    data::WorkerPool pool(used);
    const gltf::ParallelFor parallel = pool.parallel();
    const auto ours = [&](const gltf::ParallelFor& on) {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const Stream& s = streams[i];
            const auto stream =
                gltf::encodeMeshoptVertices({reinterpret_cast<const std::byte*>(decoded[i].data()),
                                             s.count, s.stride, s.stride, s.stride},
                                            on);
            if (stream.size() != s.length) {
                std::fprintf(stderr, "our encoding differs in size from the file's\n");
                std::exit(1);
            }
        }
    };
    const double tEncodeLibrary = median(5, [&] {
        for (std::size_t i = 0; i < streams.size(); ++i) {
            const Stream& s = streams[i];
            std::vector<unsigned char> out(meshopt_encodeVertexBufferBound(s.count, s.stride));
            out.resize(meshopt_encodeVertexBuffer(out.data(), out.size(), decoded[i].data(),
                                                  s.count, s.stride));
        }
    });
    const double tEncodeOurs = median(5, [&] { ours({}); });
    const double tEncodeParallel = median(5, [&] { ours(parallel); });
    std::printf("   encoding them again: libmeshoptimizer %.2f GB/s; flowlens' encoder on one "
                "thread %.2f GB/s (ours / library = %.2f), in pieces on %zu threads %.2f GB/s "
                "(%.1f x the library)\n",
                decodedBytes / tEncodeLibrary / 1e9, decodedBytes / tEncodeOurs / 1e9,
                tEncodeOurs / tEncodeLibrary, used, decodedBytes / tEncodeParallel / 1e9,
                tEncodeLibrary / tEncodeParallel);
}

// Where a bundle's bytes go, per point: the POSITION and COLOR_0 data (as stored, meshopt
// streams where encoded), the rest of the binary chunk (animation keys, padding) and the JSON.
void printBreakdown(const fs::path& bundle, std::size_t points) {
    const auto bytes = gltf::readWholeFile(bundle);
    if (!bytes || bytes.value()->size() < 20) {
        return;
    }
    const auto span = bytes.value()->span();
    std::uint32_t jsonLength = 0;
    std::memcpy(&jsonLength, span.data() + 12, 4);
    const auto* text = reinterpret_cast<const char*>(span.data() + 20);
    const nlohmann::json doc = nlohmann::json::parse(text, text + jsonLength, nullptr, false);
    if (doc.is_discarded()) {
        return;
    }
    std::map<std::size_t, std::string> semantic; // accessor -> attribute
    for (const auto& mesh : doc["meshes"]) {
        for (const auto& primitive : mesh["primitives"]) {
            for (const auto& [name, accessor] : primitive["attributes"].items()) {
                semantic[accessor.get<std::size_t>()] = name.rfind("COLOR", 0) == 0    ? "colours"
                                                        : name == "POSITION"           ? "positions"
                                                        : name.rfind("_FIELD", 0) == 0 ? "fields"
                                                                                       : "other";
            }
        }
    }
    std::map<std::string, double> sizes;
    std::set<std::size_t> counted; // shared views once
    for (std::size_t i = 0; i < doc["accessors"].size(); ++i) {
        const std::size_t view = doc["accessors"][i]["bufferView"].get<std::size_t>();
        if (!counted.insert(view).second) {
            continue;
        }
        const auto& v = doc["bufferViews"][view];
        const auto ext = v.find("extensions");
        const bool encoded = ext != v.end() && ext->contains("EXT_meshopt_compression");
        const double length = encoded
                                  ? (*ext)["EXT_meshopt_compression"]["byteLength"].get<double>()
                                  : v["byteLength"].get<double>();
        const auto found = semantic.find(i);
        sizes[found == semantic.end() ? "other" : found->second] += length;
    }
    const double total = static_cast<double>(span.size());
    const double n = static_cast<double>(points);
    const double data = sizes["positions"] + sizes["colours"] + sizes["fields"];
    std::printf("   positions %.2f, colours %.2f, fields %.2f, JSON %.3f, the rest %.3f B/point\n",
                sizes["positions"] / n, sizes["colours"] / n, sizes["fields"] / n, jsonLength / n,
                (total - data - jsonLength) / n);
}

void bytesPerPoint(const fs::path& dir, double scale) {
    for (const std::string& name : data::sampleNames()) {
        data::SampleOptions options;
        options.name = name;
        options.outputFolder = dir / "samples";
        auto result = data::makeSample(options);
        if (!result) {
            std::fprintf(stderr, "sample failed: %s\n", result.error().c_str());
            std::exit(1);
        }
        std::printf("3. %s: %zu points, %.2f B/point (target <= 4; plain float3 + RGBA8: 16)\n",
                    name.c_str(), result.value().points,
                    static_cast<double>(result.value().bundleBytes) /
                        static_cast<double>(result.value().points));
        printBreakdown(result.value().bundlePath, result.value().points);
    }
    const auto n = static_cast<std::size_t>(1'000'000 * scale);
    std::vector<glm::vec3> points(n);
    std::vector<float> value(n);
    std::uint64_t seed = 42;
    const auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(seed >> 40) / static_cast<float>(1ull << 24);
    };
    for (std::size_t i = 0; i < n; ++i) {
        points[i] = {next(), next(), next()};
        value[i] = next();
    }
    const fs::path file = dir / "random.ply";
    (void)data::writePly(file, points, {{"value", value}});
    data::PackOptions o;
    o.inputs = {file};
    o.scalarProperty = "value";
    o.datasetName = "random";
    o.outputFolder = dir;
    const auto packed = packOrDie(o);
    std::printf("3. %zu random points: %.2f B/point (target <= 9)\n", n,
                static_cast<double>(packed.bundleBytes) / static_cast<double>(n));
    printBreakdown(packed.bundlePath, n);
}

// What storing a large step by levels (every prefix an even part of it, for a point budget)
// costs against its spatial order alone: the same scattered points, smooth colours, packed both
// ways.
void levelOrderCost(const fs::path& dir, double scale) {
    const auto n = static_cast<std::size_t>(2'000'000 * scale);
    std::vector<glm::vec3> points;
    std::vector<float> speed;
    scatteredStep(n, 7, points, speed);
    const fs::path file = dir / "levels.ply";
    (void)data::writePly(file, points, {{"speed", speed}});
    double bytes[2] = {0, 0};
    for (int byLevels = 0; byLevels < 2; ++byLevels) {
        data::PackOptions o;
        o.inputs = {file};
        o.scalarProperty = "speed";
        o.datasetName = byLevels ? "by_levels" : "spatial";
        o.outputFolder = dir;
        o.pointLevelsFrom = byLevels ? 1 : std::numeric_limits<std::size_t>::max();
        const auto packed = packOrDie(o);
        bytes[byLevels] = static_cast<double>(packed.bundleBytes) / static_cast<double>(n);
        std::printf("3. %zu scattered points, %s: %.2f B/point\n", n,
                    byLevels ? "by levels" : "in their spatial order alone", bytes[byLevels]);
        printBreakdown(packed.bundlePath, n);
    }
    std::printf("   by levels / spatial order alone = %.3f\n", bytes[1] / bytes[0]);
}

void vtkInput(const fs::path& dir, double scale) {
    const auto n = static_cast<std::size_t>(1'000'000 * scale);
    std::vector<glm::vec3> points;
    std::vector<float> speed;
    gridStep(n, 0.0f, points, speed);
    vtkNew<vtkPoints> vtkPoints;
    vtkPoints->SetDataTypeToFloat();
    vtkPoints->SetNumberOfPoints(static_cast<vtkIdType>(n));
    vtkNew<vtkFloatArray> array;
    array->SetName("speed");
    array->SetNumberOfValues(static_cast<vtkIdType>(n));
    vtkNew<vtkCellArray> cells;
    for (std::size_t i = 0; i < n; ++i) {
        vtkPoints->SetPoint(static_cast<vtkIdType>(i), points[i].x, points[i].y, points[i].z);
        array->SetValue(static_cast<vtkIdType>(i), speed[i]);
        const vtkIdType id = static_cast<vtkIdType>(i);
        cells->InsertNextCell(1, &id);
    }
    vtkNew<vtkUnstructuredGrid> grid;
    grid->SetPoints(vtkPoints);
    grid->SetCells(1 /* VTK_VERTEX */, cells);
    grid->GetPointData()->AddArray(array);
    const fs::path file = dir / "points.vtu";
    vtkNew<vtkXMLUnstructuredGridWriter> writer;
    writer->SetInputData(grid);
    writer->SetFileName(file.c_str());
    writer->Write();
    const double tVtk = median(3, [&] {
        vtkNew<vtkXMLUnstructuredGridReader> reader;
        reader->SetFileName(file.c_str());
        reader->Update();
    });
    data::PackOptions o;
    o.inputs = {file};
    o.scalarProperty = "speed";
    o.datasetName = "vtu";
    o.outputFolder = dir;
    const double tPack = median(3, [&] { packOrDie(o); });
    std::printf("5. pack of a %zu-point .vtu: %.0f ms, VTK's reader alone %.0f ms, pack / reader "
                "= %.2f (target <= 2)\n",
                n, tPack * 1e3, tVtk * 1e3, tPack / tVtk);
}

// Three fields against one: the bytes (positions shared) and pack's time.
void severalFields(const fs::path& dir, double scale) {
    const auto n = static_cast<std::size_t>(1'000'000 * scale);
    const int side = std::max(2, static_cast<int>(std::cbrt(static_cast<double>(n))));
    std::uint64_t seed = 7;
    const auto next = [&] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<float>(seed >> 40) / static_cast<float>(1ull << 24);
    };
    for (const bool lattice : {true, false}) {
        std::vector<fs::path> files;
        std::size_t total = 0;
        for (int step = 0; step < 2; ++step) {
            // A Taylor-Green vortex in a periodic box (one period a side): speed, pressure and
            // the vorticity's z, smooth fields as a solver writes them.
            std::vector<glm::vec3> points;
            std::vector<float> speed, pressure, vorticity;
            const float decay = std::exp(-0.1f * static_cast<float>(step));
            const auto add = [&](glm::vec3 p) {
                const float x = 6.2831853f * p.x, y = 6.2831853f * p.y, z = 6.2831853f * p.z;
                const glm::vec3 u(std::sin(x) * std::cos(y) * std::cos(z),
                                  -std::cos(x) * std::sin(y) * std::cos(z), 0.0f);
                points.push_back(p);
                speed.push_back(glm::length(u) * decay);
                pressure.push_back(0.0625f * (std::cos(2 * x) + std::cos(2 * y)) *
                                   (std::cos(2 * z) + 2.0f) * decay * decay);
                vorticity.push_back(2.0f * std::sin(x) * std::sin(y) * std::cos(z) * decay);
            };
            if (lattice) {
                for (int k = 0; k < side; ++k) {
                    for (int j = 0; j < side; ++j) {
                        for (int i = 0; i < side; ++i) {
                            add(glm::vec3(i, j, k) / static_cast<float>(side - 1));
                        }
                    }
                }
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    add({next(), next(), next()});
                }
            }
            total += points.size();
            files.push_back(dir /
                            ((lattice ? "tgv" : "scattered") + std::to_string(step) + ".ply"));
            (void)data::writePly(files.back(), points,
                                 {{"speed", speed}, {"p", pressure}, {"w", vorticity}});
        }
        data::PackOptions one;
        one.inputs = files;
        one.scalarProperty = "speed";
        one.unit = "m/s";
        one.datasetName = lattice ? "one" : "one_scattered";
        one.outputFolder = dir;
        data::PackOptions three = one;
        three.moreScalars = {"p", "w"};
        three.moreUnits = {"Pa", "1/s"};
        three.datasetName = lattice ? "three" : "three_scattered";
        data::PackResult packedOne, packedThree;
        const double tOne = median(3, [&] { packedOne = packOrDie(one); });
        const double tThree = median(3, [&] { packedThree = packOrDie(three); });
        const double bytes = static_cast<double>(packedThree.bundleBytes) /
                             static_cast<double>(packedOne.bundleBytes);
        std::printf("6. %zu %s points, 2 steps: 3 fields %.2f B/point, 1 field %.2f B/point, "
                    "3 / 1 = %.2f (target <= 1.6); pack %.0f ms / %.0f ms = %.2f (target <= "
                    "1.5)\n",
                    total, lattice ? "lattice" : "scattered",
                    static_cast<double>(packedThree.bundleBytes) / static_cast<double>(total),
                    static_cast<double>(packedOne.bundleBytes) / static_cast<double>(total), bytes,
                    tThree * 1e3, tOne * 1e3, tThree / tOne);
        printBreakdown(packedOne.bundlePath, total);
        printBreakdown(packedThree.bundlePath, total);
        data::PackOptions wide = three;
        wide.fieldBits = 16;
        wide.datasetName = lattice ? "wide" : "wide_scattered";
        const data::PackResult packedWide = packOrDie(wide);
        std::printf("   with 16-bit fields: 3 / 1 = %.2f\n",
                    static_cast<double>(packedWide.bundleBytes) /
                        static_cast<double>(packedOne.bundleBytes));
    }
}

} // namespace

int main(int argc, char** argv) {
    data::VtkInputModule::usePath(FLOWLENS_VTK_INPUT_MODULE);
    const double scale = argc > 1 ? std::atof(argv[1]) : 1.0;
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens-pack-bench-" + std::to_string(::getpid()));
    for (const char* sub : {"load", "through", "samples"}) {
        fs::create_directories(dir / sub);
    }
    const std::string parts = argc > 2 ? argv[2] : "123456";
    const auto wants = [&](char c) { return parts.find(c) != std::string::npos; };
    const std::size_t threads = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 0;
    if (wants('1')) {
        fullLoad(dir, scale);
    }
    if (wants('2')) {
        packThroughput(dir, scale, threads);
    }
    if (wants('3')) {
        bytesPerPoint(dir, scale);
        levelOrderCost(dir, scale);
    }
    if (wants('4')) {
        codec(dir, scale, threads);
    }
    if (wants('5')) {
        vtkInput(dir, scale);
    }
    if (wants('6')) {
        severalFields(dir, scale);
    }
    fs::remove_all(dir);
    return 0;
}
