// A dataset of several fields in the app: the choosers appear beside the legend, and switching
// the field or the colour map shows in the next frame, the points and the legend bar in the
// map's colours, the title naming the field and its unit. The real program runs a script
// against a dataset directory on 127.0.0.1 and writes the frames, which are read back here.
// A dataset of one field shows none of it.
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/PlyWriter.h"
#include "platform/assets/gltf/ImageDecoder.h"
#include "tests/catalogue/CatalogueFixture.h"
#include "tests/cli/ProgramRun.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace flowlens::test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct Frame {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;

    glm::vec3 at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4;
        return glm::vec3(rgba[i], rgba[i + 1], rgba[i + 2]) / 255.0f;
    }
    // The mean x of the pixels within `tolerance` of `colour` above the legend (the dataset's
    // region), and how many there are.
    std::pair<float, int> where(glm::vec3 colour, float tolerance, int above) const {
        double sum = 0.0;
        int count = 0;
        for (int y = 0; y < above; ++y) {
            for (int x = 0; x < width; ++x) {
                if (glm::length(at(x, y) - colour) < tolerance) {
                    sum += x;
                    ++count;
                }
            }
        }
        return {count > 0 ? float(sum / count) : -1.0f, count};
    }
};

Frame readFrame(const fs::path& path) {
    const std::string bytes = fileText(path);
    gltf::Image image;
    image.mimeType = "image/png";
    auto buffer = std::make_shared<gltf::ByteBuffer>(bytes.size());
    std::memcpy(buffer->data(), bytes.data(), bytes.size());
    image.data = gltf::ByteView{buffer, 0, bytes.size()};
    auto decoded = gltf::decodeImage(image);
    EXPECT_TRUE(decoded) << path << ": " << (decoded ? "" : decoded.error());
    if (!decoded) {
        return {};
    }
    return Frame{decoded.value().width, decoded.value().height, decoded.value().rgba};
}

class FieldControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("flowlens-fields-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "in");
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Two steps of a 24 x 24 grid lying flat, one unit wide: "a" 0 on its left half (seen from
    // the camera) and 1 on its right, "b" the other way round; `more` adds "b" as a field.
    void packInto(const std::string& name, bool more) {
        std::vector<fs::path> files;
        for (int s = 0; s < 2; ++s) {
            std::vector<glm::vec3> points;
            std::vector<float> a, b;
            for (int k = 0; k < 24; ++k) {
                for (int i = 0; i < 24; ++i) {
                    const float x = static_cast<float>(i) / 23.0f - 0.5f;
                    points.push_back({x, 0.0f, static_cast<float>(k) / 23.0f - 0.5f});
                    a.push_back(x < 0.0f ? 0.0f : 1.0f);
                    b.push_back(x < 0.0f ? 1.0f : 0.0f);
                }
            }
            files.push_back(m_dir / "in" / (name + std::to_string(s) + ".ply"));
            ASSERT_TRUE(data::writePly(files.back(), points, {{"a", a}, {"b", b}}));
        }
        data::PackOptions o;
        o.inputs = files;
        o.scalarProperty = "a";
        o.unit = "m/s";
        if (more) {
            o.moreScalars = {"b"};
            o.moreUnits = {"Pa"};
        }
        o.pointSize = 0.06f;
        o.datasetName = name;
        o.outputFolder = m_dir / "out";
        auto packed = data::pack(o);
        ASSERT_TRUE(packed) << packed.error();
        server.put(name, fileText(packed.value().bundlePath));
        server.put(name + ".json", fileText(packed.value().descriptionPath));
    }

    ProgramOutcome run(const std::string& script) {
        std::ofstream(m_dir / "script.flowlens") << script;
        return runProgram(
            std::string(FLOWLENS_PROGRAM) + " run --headless --size 540x960" + " --datasets " +
            server.directoryURL() + " --data-dir " + (m_dir / "data").string() + " --script " +
            (m_dir / "script.flowlens").string() + " --frames " + (m_dir / "frames").string());
    }

    DatasetServer server;
    fs::path m_dir;
};

const char* const kToTheDataset = R"(scene MainMenu
click switchToQR
frames 1
wait 1
select dropdownObject 1
click downloadNoButton
wait-until statusText "Downloading successful" 20
wait 0.5
)";

// The ends of the Rainbow preset, as the map's texture holds them.
constexpr glm::vec3 kBlue{0.10f, 0.20f, 0.90f};
constexpr glm::vec3 kRed{0.90f, 0.15f, 0.10f};

TEST_F(FieldControlsTest, SwitchingTheFieldOrTheMapShowsInTheNextFrame) {
    packInto("two", true);
    const ProgramOutcome outcome =
        run(std::string(kToTheDataset) + R"(expect-active fieldChoosers true
expect-dropdown fieldDropdown "a" "b"
expect-text legendTitle "a [m/s]"
screenshot packed.png
select colorMapDropdown 4
screenshot a.png
print legend
select fieldDropdown 1
expect-text legendTitle "b [Pa]"
screenshot b.png
print legend
select fieldDropdown 0
select colorMapDropdown 0
expect-text legendTitle "a [m/s]"
screenshot again.png
expect-layout
)");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    // The legend's labels in its own forms, with each field's unit.
    EXPECT_NE(outcome.output.find("legend: shown, min 0 m/s, max 1 m/s"), std::string::npos)
        << outcome.output;
    EXPECT_NE(outcome.output.find("legend: shown, min 0 Pa, max 1 Pa"), std::string::npos)
        << outcome.output;

    const Frame a = readFrame(m_dir / "frames" / "a.png");
    const Frame b = readFrame(m_dir / "frames" / "b.png");
    ASSERT_GT(a.width, 0);
    ASSERT_GT(b.width, 0);
    // The legend's bar (700 x 40 canvas units, its centre 490 above the bottom, half of that in
    // these frames): the map from its first colour to its last.
    for (const Frame* frame : {&a, &b}) {
        EXPECT_LT(glm::length(frame->at(100, 715) - kBlue), 0.08f);
        EXPECT_LT(glm::length(frame->at(440, 715) - kRed), 0.08f);
    }
    // The dataset: with "a", blue on one side and red on the other; with "b", the other way.
    const int above = 640; // the choosers' row stands above the legend
    const auto [blueA, blueCountA] = a.where(kBlue, 0.1f, above);
    const auto [redA, redCountA] = a.where(kRed, 0.1f, above);
    const auto [blueB, blueCountB] = b.where(kBlue, 0.1f, above);
    const auto [redB, redCountB] = b.where(kRed, 0.1f, above);
    ASSERT_GT(blueCountA, 50);
    ASSERT_GT(redCountA, 50);
    ASSERT_GT(blueCountB, 50);
    ASSERT_GT(redCountB, 50);
    EXPECT_LT(blueA, redA);
    EXPECT_GT(blueB, redB);
    // As packed again: the bundle's own colours and the description's legend, as in the first
    // frame (the Cool to Warm preset pack used), no colour of the chosen map left.
    const Frame packed = readFrame(m_dir / "frames" / "packed.png");
    const Frame again = readFrame(m_dir / "frames" / "again.png");
    for (const Frame* frame : {&packed, &again}) {
        EXPECT_LT(glm::length(frame->at(100, 715) - glm::vec3(0.20f, 0.32f, 0.78f)), 0.08f);
        EXPECT_LT(glm::length(frame->at(440, 715) - glm::vec3(0.72f, 0.06f, 0.15f)), 0.08f);
        EXPECT_EQ(frame->where(kBlue, 0.1f, above).second, 0);
        EXPECT_GT(frame->where(glm::vec3(0.20f, 0.32f, 0.78f), 0.1f, above).second, 50);
    }
}

TEST_F(FieldControlsTest, ADatasetOfOneFieldShowsNoChoosers) {
    packInto("one", false);
    const ProgramOutcome outcome = run(std::string(kToTheDataset) + R"(expect-active legend true
expect-active fieldChoosers false
expect-active legendTitle false
print legend
)");
    ASSERT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("legend: shown, min 0 m/s, max 1 m/s"), std::string::npos)
        << outcome.output;
}

} // namespace
} // namespace flowlens::test
