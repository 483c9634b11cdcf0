// Switching the field, the colour map or the range of a dataset of several fields in scene
// "Simulations": the material and the draw list carry the choice in the frame that delivers it,
// a new dataset starts as packed, and once every choice has been shown once, switching takes no
// allocation on the frame thread (the draw list's adapter included).
#include "controls/FieldControls.h"
#include "platform/assets/StepStream.h"
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/PlyWriter.h"
#include "render/scene/SceneRenderer.h"
#include "tests/marker/MarkerSceneFixture.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>
#include <set>
#include <sstream>
#include <thread>

namespace {
// Allocations made on the thread that counts (the test's, the frame thread), while it does.
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;
} // namespace

// The global allocation functions, counting (GCC sees malloc behind new and free behind delete,
// which is what they are here).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (t_counting) {
        ++t_allocations;
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
// Every form that frees with delete is replaced, so that none of them pairs the sanitizers' own
// allocation with this free (the standard library's temporary buffers use the nothrow form).
void* operator new[](std::size_t size) {
    return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (t_counting) {
        ++t_allocations;
    }
    return std::malloc(size ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace flowlens::test {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FieldSwitchTest : public MarkerSceneFixture {
protected:
    void SetUp() override {
        MarkerSceneFixture::SetUp();
        m_dir = fs::temp_directory_path() /
                ("flowlens-field-switch-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        MarkerSceneFixture::TearDown();
        fs::remove_all(m_dir);
    }

    // Three steps of 200 points with fields "s" (the first), "p" and "q".
    void serveDataset(const std::string& name) {
        std::vector<fs::path> files;
        for (int step = 0; step < 3; ++step) {
            std::vector<glm::vec3> points;
            std::vector<float> s, p, q;
            for (int i = 0; i < 200; ++i) {
                const float x = static_cast<float>(i) / 199.0f;
                points.push_back({x, 0.0f, 0.0f});
                s.push_back(x);
                p.push_back(10.0f * x + static_cast<float>(step));
                q.push_back(1.0f - 2.0f * x);
            }
            files.push_back(m_dir / (name + std::to_string(step) + ".ply"));
            ASSERT_TRUE(data::writePly(files.back(), points, {{"s", s}, {"p", p}, {"q", q}}));
        }
        data::PackOptions o;
        o.inputs = files;
        o.scalarProperty = "s";
        o.moreScalars = {"p", "q"};
        o.unit = "m/s";
        o.moreUnits = {"Pa"};
        o.datasetName = name;
        o.outputFolder = m_dir / "out";
        auto packed = data::pack(o);
        ASSERT_TRUE(packed) << packed.error();
        server.put(name, fileText(packed.value().bundlePath));
        server.put(name + ".json", fileText(packed.value().descriptionPath));
        m_bundle = packed.value().bundlePath;
        m_description = packed.value().descriptionPath;
    }

    FieldControls& controls() {
        return *engine->scene().findIncludingInactive("mainCanvas")->getComponent<FieldControls>();
    }
    // The field the draw list colours the first shown points by (-1: their own colours).
    int drawnField() {
        const render::DrawList& list = m_adapter->buildDrawList(engine->scene(), {540, 960});
        if (list.points.empty()) {
            return -2;
        }
        return list.points.front().field ? static_cast<int>(list.points.front().field->field) : -1;
    }
    void pick(const char* dropdown, int index) {
        ui::select(*engine, element<Dropdown>(dropdown), index);
        engine->runFrame();
    }

    std::unique_ptr<render::SceneRenderer> m_adapter =
        render::SceneRenderer::createWithoutGl({540, 960});
    fs::path m_dir;
    fs::path m_bundle, m_description; // of the dataset served last
};

TEST_F(FieldSwitchTest, TheChoiceReachesTheDrawListInTheFrameThatDeliversIt) {
    serveDataset("three");
    serveDataset("again");
    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(viewOnce(1));
    engine->runFrames(3);
    ASSERT_EQ(controls().fields().size(), 3u);
    EXPECT_EQ(text("legendTitle"), "s [m/s]");
    EXPECT_EQ(drawnField(), -1) << "as packed: the bundle's own colours";

    pick("fieldDropdown", 1);
    EXPECT_EQ(drawnField(), 1);
    EXPECT_EQ(text("legendTitle"), "p [Pa]");
    // The whole series' range: p runs 0..12 over the three steps.
    EXPECT_EQ(text("minnumber"), "0 Pa");
    EXPECT_EQ(text("maxnumber"), "12 Pa");
    const render::DrawList& list = m_adapter->buildDrawList(engine->scene(), {540, 960});
    ASSERT_FALSE(list.points.empty());
    EXPECT_EQ(list.points.front().field->shown, glm::vec2(0.0f, 12.0f));
    // This step's own range: each step's, in the step it is drawn; the labels follow the step.
    pick("rangeDropdown", 1);
    const render::FieldColoring& own =
        *m_adapter->buildDrawList(engine->scene(), {540, 960}).points.front().field;
    EXPECT_EQ(own.shown, own.stored);
    EXPECT_EQ(own.stored.y - own.stored.x, 10.0f);
    EXPECT_EQ(text("maxnumber"), text("minnumber") == "0 Pa"   ? "10 Pa"
                                 : text("minnumber") == "1 Pa" ? "11 Pa"
                                                               : "12 Pa");
    // The field without a unit, a preset map: the title is its name alone.
    pick("fieldDropdown", 2);
    pick("colorMapDropdown", 2);
    EXPECT_EQ(text("legendTitle"), "q");
    EXPECT_EQ(drawnField(), 2);
    // No unit after the numbers (q runs from -1 to 1 in every step).
    EXPECT_EQ(text("minnumber"), "-1 ");
    EXPECT_EQ(text("maxnumber"), "1 ");

    // Another dataset starts as packed.
    ASSERT_TRUE(viewOnce(2));
    engine->runFrames(3);
    EXPECT_EQ(drawnField(), -1);
    EXPECT_EQ(element<Dropdown>("fieldDropdown").value(), 0);
    EXPECT_EQ(element<Dropdown>("colorMapDropdown").value(), 0);
    EXPECT_EQ(text("legendTitle"), "s [m/s]");
}

TEST_F(FieldSwitchTest, AStoredDatasetReadAStepAtATimeIsColouredByItsFieldInEveryStep) {
    // Stored, and read a step at a time with room for two steps: each step's fields come with
    // the rest of its data as it arrives.
    serveDataset("three");
    fs::create_directories(dataFolder() / "assetbundles");
    fs::copy_file(m_bundle, dataFolder() / "assetbundles" / "three.glb");
    fs::copy_file(m_description, dataFolder() / "assetbundles" / "three.json");
    BundleLimits limits;
    limits.readByStepsFromBytes = 0;
    limits.stepWindow.budgetBytes = 1;
    platform->bundles.setLimits(limits);
    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(load(1, nullptr, "Loading from file successful"));
    ASSERT_TRUE(catalogue().downloader->objAsset->steps()) << "the stored bundle was read whole";
    engine->runFrames(3);
    ASSERT_EQ(controls().fields().size(), 3u);
    pick("fieldDropdown", 1);
    EXPECT_EQ(text("legendTitle"), "p [Pa]");
    std::set<std::string> shown;
    for (int frame = 0; frame < 240 && shown.size() < 3; ++frame) {
        engine->runFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the reads' own thread
        const render::DrawList& list = m_adapter->buildDrawList(engine->scene(), {540, 960});
        if (list.points.empty()) {
            continue; // the step shown has not arrived yet
        }
        ASSERT_TRUE(list.points.front().field) << "frame " << frame << ", " << text("stepText");
        EXPECT_EQ(list.points.front().field->field, 1u);
        shown.insert(text("stepText").substr(0, text("stepText").find(" \u00b7")));
    }
    EXPECT_EQ(shown.size(), 3u) << "every step drawn by its field: " << *shown.begin();
}

TEST_F(FieldSwitchTest, OnceEveryChoiceWasShownSwitchingAllocatesNothing) {
    serveDataset("three");
    enterSimulations();
    fakeAr.addImage(0, 0.2f);
    track(0, TrackingState::Tracking);
    ASSERT_TRUE(viewOnce(1));
    engine->runFrames(3);
    // Held on one step: a new step's readout is text of its own, made when it changes.
    click("pauseButton");
    // Every field and every map shown once (their first use).
    for (int map = 0; map < 5; ++map) {
        for (int field = 0; field < 3; ++field) {
            pick("fieldDropdown", field);
            pick("colorMapDropdown", map);
            drawnField();
        }
    }
    const auto allocationsOf = [&](const std::function<void()>& work) {
        t_allocations = 0;
        t_counting = true;
        work();
        t_counting = false;
        return t_allocations;
    };
    // A frame that switches nothing, for what every frame takes; then frames that switch.
    const std::size_t idle = allocationsOf([&] {
        engine->runFrame();
        drawnField();
    });
    struct Switch {
        const char* dropdown;
        int index;
    };
    for (const Switch& change :
         {Switch{"fieldDropdown", 1}, Switch{"colorMapDropdown", 3}, Switch{"fieldDropdown", 2},
          Switch{"colorMapDropdown", 0}, Switch{"fieldDropdown", 0}}) {
        SCOPED_TRACE(std::string(change.dropdown) + " " + std::to_string(change.index));
        Dropdown& dropdown = element<Dropdown>(change.dropdown);
        const std::size_t switching = allocationsOf([&] {
            dropdown.setValue(change.index); // as the UI delivers a choice, within the frame
            engine->runFrame();
            drawnField();
        });
        EXPECT_LE(switching, idle);
    }
}

} // namespace
} // namespace flowlens::test
