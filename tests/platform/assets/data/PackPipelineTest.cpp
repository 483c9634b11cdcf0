// pack()'s pipeline: steps prepared on worker threads and appended in order must give the same
// bundle whatever the number of threads, and a failure anywhere (a bad step part-way through a
// series, a write error of the output) must leave the output folder as it was.
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/PlyWriter.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/assets/gltf/GlbReader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <map>

#include <sys/resource.h>
#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file in `dir` with its content.
std::map<std::string, std::string> folderContent(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        out[entry.path().filename().string()] = readBytes(entry.path());
    }
    return out;
}

// pack() under a file size limit, which stands in for a full disk: a write past `bytes` fails
// with EFBIG (the signal it would raise is ignored meanwhile).
Result<PackResult> packWithFileSizeLimit(const PackOptions& options, rlim_t bytes) {
    struct rlimit saved {};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = pack(options);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    return result;
}

class PackPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("flowlens-pack-pipeline-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // A series that takes every path through the step-to-step hand-offs: steps 0-2 a shuffled
    // lattice (sorted by place when compact) with equal points (shared), steps 3-5 a grid of
    // another count moving step by step, steps 6-7 equal to each other again, step 8 the
    // lattice's count in grid order, step 9 a single point; with `large`, steps 10 and 11 of
    // 150,000 points scattered at random each, so that every part of a step's work (reading,
    // quantising, sorting, encoding) is cut into several pieces.
    std::vector<fs::path> writeSeries(bool large = false) {
        std::vector<glm::vec3> lattice;
        for (int k = 0; k < 12; ++k) {
            for (int j = 0; j < 20; ++j) {
                for (int i = 0; i < 20; ++i) {
                    lattice.push_back({float(i), float(j), float(k)});
                }
            }
        }
        std::uint32_t seed = 11;
        for (std::size_t i = lattice.size() - 1; i > 0; --i) {
            seed = seed * 1664525u + 1013904223u;
            std::swap(lattice[i], lattice[seed % (i + 1)]);
        }
        const auto grid = [](std::size_t n, float shift) {
            std::vector<glm::vec3> out;
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t row = i / 70, column = i % 70;
                out.push_back({float(column) * 0.1f, float(row) * 0.1f + shift, 0.5f});
            }
            return out;
        };
        std::vector<std::vector<glm::vec3>> steps = {lattice, lattice, lattice};
        for (int s = 0; s < 3; ++s) {
            steps.push_back(grid(4900, 0.01f * float(s)));
        }
        steps.push_back(grid(4900, 1.0f));
        steps.push_back(grid(4900, 1.0f));
        steps.push_back(grid(lattice.size(), 0.0f));
        steps.push_back({{1.0f, 2.0f, 3.0f}});
        for (int s = 0; large && s < 2; ++s) {
            std::vector<glm::vec3> scattered(150'000);
            for (glm::vec3& p : scattered) {
                for (int c = 0; c < 3; ++c) {
                    seed = seed * 1664525u + 1013904223u;
                    p[c] = static_cast<float>(seed >> 8) / 16777216.0f;
                }
            }
            steps.push_back(std::move(scattered));
        }
        std::vector<fs::path> files;
        for (std::size_t s = 0; s < steps.size(); ++s) {
            std::vector<float> speed;
            for (std::size_t i = 0; i < steps[s].size(); ++i) {
                speed.push_back(std::sin(float(i) * 0.01f + float(s)) * float(s + 1));
            }
            files.push_back(m_dir / "in" / ("t" + std::to_string(s) + ".ply"));
            EXPECT_TRUE(writePly(files.back(), steps[s], {{"speed", speed}}));
        }
        return files;
    }

    PackOptions options(std::vector<fs::path> files) {
        PackOptions o;
        o.inputs = std::move(files);
        o.scalarProperty = "speed";
        o.datasetName = "series";
        o.outputFolder = m_dir / "out";
        return o;
    }

    fs::path m_dir;
};

TEST_F(PackPipelineTest, TheBundleIsTheSameWhateverTheThreads) {
    const auto files = writeSeries(true);
    // The bundle's head goes in front of its spooled data in place where the file system can
    // (ext4, xfs), and is copied with it into a new file where it cannot (tmpfs): the same bytes.
    std::vector<fs::path> folders = {m_dir / "out"};
    const fs::path shm = fs::path("/dev/shm") / m_dir.filename();
    std::error_code error;
    if (fs::create_directories(shm, error)) {
        folders.push_back(shm / "out");
    }
    struct Variant {
        const char* name;
        bool compress;
        std::optional<std::array<float, 2>> range;
    };
    const std::vector<Variant> variants = {{"compact, the data's range", true, std::nullopt},
                                           {"compact, a given range", true, {{-2.0f, 3.0f}}},
                                           {"plain, the data's range", false, std::nullopt}};
    for (const Variant& v : variants) {
        std::string first;
        for (std::size_t threads : {1, 2, 3, 8}) {
            PackOptions o = options(files);
            o.compress = v.compress;
            o.range = v.range;
            o.threads = threads;
            o.outputFolder = folders[threads % folders.size()];
            auto result = pack(o);
            ASSERT_TRUE(result) << v.name << ": " << result.error();
            const std::string bytes = readBytes(result.value().bundlePath);
            if (first.empty()) {
                first = bytes;
                // The hand-offs did their work: steps 0-2 share one POSITION accessor, so do
                // steps 6 and 7; the others have their own.
                auto doc = gltf::GlbReader::readFile(result.value().bundlePath);
                ASSERT_TRUE(doc) << doc.error();
                std::vector<std::size_t> positions;
                for (const auto& mesh : doc.value().meshes) {
                    positions.push_back(*mesh.primitives[0].attribute("POSITION"));
                }
                ASSERT_EQ(positions.size(), 12u) << v.name;
                EXPECT_EQ(positions[1], positions[0]) << v.name;
                EXPECT_EQ(positions[2], positions[0]) << v.name;
                EXPECT_EQ(positions[7], positions[6]) << v.name;
                EXPECT_NE(positions[3], positions[0]) << v.name;
                EXPECT_NE(positions[4], positions[3]) << v.name;
                EXPECT_NE(positions[8], positions[7]) << v.name;
                continue;
            }
            EXPECT_TRUE(bytes == first)
                << v.name << ": " << threads << " threads in " << o.outputFolder << " differ";
        }
    }
    fs::remove_all(shm, error);
}

TEST_F(PackPipelineTest, AFailurePartWayLeavesTheOutputFolderAsItWas) {
    struct Case {
        const char* name;
        std::function<void(std::vector<fs::path>&)> breakIt;
        const char* expected;
    };
    const auto truncate = [](const fs::path& file) {
        const std::string bytes = readBytes(file);
        std::ofstream(file, std::ios::binary) << bytes.substr(0, bytes.size() - 100);
    };
    const std::vector<Case> cases = {
        {"a PLY cut short mid-series", [&](auto& files) { truncate(files[6]); }, "t6.ply"},
        {"a PLY without its scalar mid-series",
         [&](auto& files) {
             fs::copy_file(m_dir / "nospeed.ply", files[4], fs::copy_options::overwrite_existing);
         },
         "no property \"speed\""},
        {"a scalar that is not finite mid-series",
         [&](auto& files) {
             std::vector<float> speed(4900, 1.0f);
             speed[77] = std::numeric_limits<float>::quiet_NaN();
             ASSERT_TRUE(writePly(files[5], std::vector<glm::vec3>(4900), {{"speed", speed}}));
         },
         "not a finite"},
        {"a PLY without x, y, z at the end",
         [&](auto& files) {
             std::ofstream(files.back()) << "ply\nformat ascii 1.0\n"
                                            "element vertex 1\nproperty float "
                                            "speed\nend_header\n1\n";
         },
         "lacks x, y or z"},
    };
    ASSERT_TRUE(writePly(m_dir / "nospeed.ply", std::vector<glm::vec3>(10), {}));
    for (const Case& c : cases) {
        for (bool withRange : {false, true}) {
            fs::remove_all(m_dir / "out");
            fs::create_directories(m_dir / "out");
            std::ofstream(m_dir / "out" / "series", std::ios::binary) << "the bundle before";
            std::ofstream(m_dir / "out" / "series.json") << "its description before";
            const auto before = folderContent(m_dir / "out");
            auto files = writeSeries();
            c.breakIt(files);
            PackOptions o = options(files);
            o.threads = 4;
            if (withRange) {
                o.range = std::array<float, 2>{0.0f, 1.0f};
            }
            auto result = pack(o);
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().find(c.expected), std::string::npos)
                << c.name << ": " << result.error();
            EXPECT_EQ(folderContent(m_dir / "out"), before) << c.name;
        }
    }
}

TEST_F(PackPipelineTest, AWriteErrorOfTheOutputIsAnErrorAndLeavesNothing) {
    // A file size limit stands in for a full disk: the bundle's data, spooled as the steps come,
    // cannot be written past it.
    const auto files = writeSeries();
    fs::create_directories(m_dir / "out");
    std::ofstream(m_dir / "out" / "series", std::ios::binary) << "the bundle before";
    const auto before = folderContent(m_dir / "out");
    PackOptions o = options(files);
    o.compress = false;
    auto result = packWithFileSizeLimit(o, 20'000);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("cannot write"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find(std::strerror(EFBIG)), std::string::npos) << result.error();
    EXPECT_EQ(folderContent(m_dir / "out"), before);
}

TEST_F(PackPipelineTest, AFailureWhileTheDescriptionIsWrittenKeepsTheEarlierDataset) {
    // A re-pack that could write its bundle but not its description (the disk full by then)
    // left the new bundle beside the old description. A file size limit between the two files'
    // sizes stands in for the full disk: the description, with a colour map of many points, is
    // the larger one.
    ASSERT_TRUE(writePly(m_dir / "in" / "t0.ply", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                         {{"speed", {0.0f, 1.0f, 2.0f}}}));
    {
        std::ofstream map(m_dir / "in" / "map.json");
        map << R"([{"Name": "Many", "ColorSpace": "RGB", "RGBPoints": [)";
        for (int i = 0; i < 2000; ++i) {
            map << (i ? ", " : "") << i / 1999.0 << ", 0.25, 0.5, " << (i % 7) / 7.0;
        }
        map << "]}]";
    }
    for (const bool earlier : {true, false}) {
        fs::remove_all(m_dir / "out");
        fs::create_directories(m_dir / "out");
        if (earlier) {
            std::ofstream(m_dir / "out" / "series", std::ios::binary) << "the bundle before";
            std::ofstream(m_dir / "out" / "series.json") << "its description before";
        }
        const auto before = folderContent(m_dir / "out");
        PackOptions o = options({m_dir / "in" / "t0.ply"});
        // Without a scalar the colour map goes into the description as it is, every point.
        o.scalarProperty.clear();
        o.color = glm::vec3(0.5f);
        o.colorMapFile = m_dir / "in" / "map.json";
        auto result = packWithFileSizeLimit(o, 40'000);
        ASSERT_FALSE(result) << earlier;
        EXPECT_NE(result.error().find("cannot write \"" + (m_dir / "out" / "series.json").string() +
                                      "\": " + std::strerror(EFBIG)),
                  std::string::npos)
            << result.error();
        EXPECT_EQ(folderContent(m_dir / "out"), before) << earlier;
        // With room for it, the same pack writes both.
        ASSERT_TRUE(pack(o));
        EXPECT_GT(fs::file_size(m_dir / "out" / "series.json"), 40'000u);
    }
}

} // namespace
} // namespace flowlens::data
