// A large dataset shown while it arrives, in scene "Simulations" against a server on 127.0.0.1
// that answers byte ranges (or breaks them): viewed once it is read a step at a time by range
// requests, saved it plays from its growing download and is stored only once whole; a server
// that ignores ranges gives the old whole download, a range cut short is a failed step, and a
// file that changes on the server is read again from its new version, never mixed.
#include "animation/CustomAnimation.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/StepStream.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/marker/MarkerSceneFixture.h"
#include "tests/support/RangeServer.h"

#include <set>
#include <thread>

using namespace flowlens;
using namespace flowlens::test;

namespace {

constexpr std::size_t kSteps = 12;

// The dataset's bundle with the step index; `version` 2 has other colours (every byte 9).
std::string bundle(int version) {
    gltf::testing::DatasetOptions dataset;
    dataset.steps = kSteps;
    dataset.pointsPerStep = 4000;
    gltf::GltfDocument doc = gltf::testing::makeDataset(dataset);
    if (version == 2) {
        for (std::size_t a = 1; a < doc.accessors.size(); a += 2) {
            const std::vector<std::uint8_t> colours(doc.accessors[a].count() * 4, 9);
            doc.accessors[a] = gltf::AccessorView::fromUnsignedBytes(
                colours, gltf::ElementType::Vec4, gltf::Normalization::Normalized);
        }
    }
    gltf::GlbWriteOptions options;
    options.meshopt = true;
    options.stepContainer = 1;
    const auto bytes = gltf::GlbWriter::write(doc, options).value();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

class PlayWhileItArrives : public MarkerSceneFixture {
protected:
    void SetUp() override {
        MarkerSceneFixture::SetUp();
        // Every bundle with the index read by steps, and only the shown step and the next held.
        BundleLimits limits;
        limits.readByStepsFromBytes = 0;
        limits.stepWindow.budgetBytes = 1;
        platform->bundles.setLimits(limits);
        AppSettings app;
        app.directoryURL = ranges.directoryURL();
        registerScenes(*engine, app);
    }
    void serve(RangeServer::File file) {
        ranges.put("cavity", std::move(file));
        ranges.put("cavity.json", {kDescription});
        enterSimulations();
        fakeAr.addImage(0, 0.2f);
        track(0, TrackingState::Tracking);
    }
    std::shared_ptr<StepStream> steps() { return catalogue().downloader->objAsset->steps(); }
    // The first colour byte of the shown step's points, or -1 when it has none in memory.
    int shownColour() {
        SceneObject* dataset = visualizer(0) ? visualizer(0)->getInstantiatedObj() : nullptr;
        if (!dataset) {
            return -1;
        }
        SceneObject& container = dataset->child(0);
        for (int k = 0; k < container.childCount(); ++k) {
            if (container.child(k).activeSelf()) {
                const Mesh* mesh = container.child(k).getComponent<MeshRenderer>()->mesh.get();
                return mesh && mesh->colors().data ? static_cast<int>(mesh->colors().data[0]) : -1;
            }
        }
        return -1;
    }
    // Runs frames at one step a frame (with real time for the reads) and collects the readouts.
    std::set<std::string> play(int frames) {
        speedSlider().setValue(60.0f);
        std::set<std::string> readouts;
        for (int f = 0; f < frames; ++f) {
            engine->runFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const std::string readout = text("stepText");
            readouts.insert(readout.substr(0, readout.find(" \u00b7")));
        }
        return readouts;
    }
    // How often the dropdown lists `entry`.
    long listed(const std::string& entry) {
        const std::vector<std::string> all = entries();
        return std::count(all.begin(), all.end(), entry);
    }
    static bool allSteps(const std::set<std::string>& readouts) {
        for (std::size_t k = 1; k <= kSteps; ++k) {
            if (readouts.count("step " + std::to_string(k) + " / " + std::to_string(kSteps)) == 0) {
                return false;
            }
        }
        return true;
    }

    RangeServer ranges;
};

} // namespace

TEST_F(PlayWhileItArrives, ViewedOnceItIsReadAStepAtATimeAndPlaysEveryStep) {
    const std::string file = bundle(1);
    serve({file});
    ASSERT_TRUE(viewOnce(1));
    ASSERT_TRUE(steps()) << "read whole";
    // Handed over with the head, the common data and the first steps, not the whole file.
    EXPECT_LT(ranges.bytesSent("cavity"), file.size());
    // Every GET a range one (the other request is the prompt's size query).
    EXPECT_EQ(ranges.requests("cavity"), ranges.rangeRequests("cavity") + 1);
    EXPECT_TRUE(allSteps(play(300)));
    EXPECT_LE(steps()->heldSteps().size(), 2u);
    EXPECT_TRUE(steps()->takeErrors().empty());
    // Viewed once: nothing is stored.
    EXPECT_FALSE(catalogue().downloader->CheckForDownload("cavity"));
}

TEST_F(PlayWhileItArrives, AServerThatIgnoresRangesGivesTheWholeDownloadOfBefore) {
    serve({bundle(1), RangeServer::Fault::IgnoresRanges});
    ASSERT_TRUE(viewOnce(1));
    EXPECT_EQ(steps(), nullptr);
    // One GET, with a range the server ignored (besides the size query of the prompt).
    EXPECT_EQ(ranges.rangeRequests("cavity"), 1u);
    EXPECT_TRUE(allSteps(play(60)));
}

TEST_F(PlayWhileItArrives, ARangeCutShortFailsItsStepAndTheOthersGoOn) {
    // The head, the common data and the first step whole; the ranges after them cut short.
    serve({bundle(1), RangeServer::Fault::CutsRanges, 3});
    const std::size_t before = engine->log().lines().size();
    ASSERT_TRUE(viewOnce(1));
    ASSERT_TRUE(steps());
    const std::set<std::string> readouts = play(240);
    bool logged = false;
    for (const std::string& line : logSince(before)) {
        logged = logged || (line.find("could not be read") != std::string::npos &&
                            line.find("Time step") == 0);
    }
    EXPECT_TRUE(logged);
    // Nothing waits for ever: the animation went on past the steps that failed.
    EXPECT_FALSE(catalogue().downloader->downloading);
    EXPECT_TRUE(allSteps(readouts));
}

TEST_F(PlayWhileItArrives, AFileChangedWhileShownIsReadAgainFromItsNewVersionNeverMixed) {
    const std::string first = bundle(1);
    const std::string second = bundle(2);
    // Changed after the head, the common data and two steps have been read.
    serve({first, RangeServer::Fault::Changes, 4, second});
    const std::size_t before = engine->log().lines().size();
    ASSERT_TRUE(viewOnce(1));
    ASSERT_TRUE(steps());
    speedSlider().setValue(60.0f);
    bool readAgain = false;
    std::set<int> coloursAfter;
    for (int frame = 0; frame < 300; ++frame) {
        engine->runFrame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!readAgain) {
            for (const std::string& line : logSince(before)) {
                readAgain = readAgain || line == "The dataset's time steps are read again from "
                                                 "its new version";
            }
        } else if (const int colour = shownColour(); colour >= 0) {
            coloursAfter.insert(colour);
        }
    }
    ASSERT_TRUE(readAgain);
    // From then on every step shown is the new version's.
    EXPECT_EQ(coloursAfter, (std::set<int>{9}));
}

TEST_F(PlayWhileItArrives, ASaveShowsTheDatasetWhileItArrivesAndStoresItOnceWhole) {
    const std::string file = bundle(1);
    // The whole file takes two seconds; the ranges ahead of it come at once.
    RangeServer::File slow{file};
    slow.wholeMilliseconds = 2000;
    serve(slow);
    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    ASSERT_TRUE(steps());
    // Shown before its whole file is there, and not counted as stored until it is.
    EXPECT_LT(ranges.bytesSent("cavity"), file.size());
    EXPECT_FALSE(catalogue().downloader->CheckForDownload("cavity"));
    EXPECT_EQ(listed("cavity \u2713"), 0);
    ASSERT_TRUE(runUntil([&] { return catalogue().downloader->CheckForDownload("cavity"); }));
    // Stored once whole: its entry gains the check mark without a new choice.
    engine->runFrame();
    EXPECT_EQ(listed("cavity \u2713"), 1);
    EXPECT_TRUE(catalogue().downloader->notSaved.empty());
    EXPECT_TRUE(allSteps(play(200)));
}

TEST_F(PlayWhileItArrives, ASaveCutShortShowsWhatArrivedAndStoresNothing) {
    RangeServer::File cut{bundle(1), RangeServer::Fault::CutsWhole};
    cut.wholeMilliseconds = 1000;
    serve(cut);
    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    ASSERT_TRUE(steps());
    ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->notSaved.empty(); }));
    EXPECT_FALSE(catalogue().downloader->CheckForDownload("cavity"));
    EXPECT_EQ(listed("cavity \u2713"), 0);
    const std::vector<std::string> stored = storeFiles();
    EXPECT_EQ(std::count(stored.begin(), stored.end(), "cavity.glb"), 0);
    // The steps that arrived still play; no UI is locked.
    play(60);
    EXPECT_FALSE(catalogue().downloader->downloading);
}
