// The selection flow of the catalogue in scene "Simulations", state by state, against a dataset
// directory on 127.0.0.1, with a tracked marker that receives what is loaded: the save, the
// load from the store, the one-time view, the heading and the same entry, deletion online and
// offline, the size question and a size question that fails.
#include "tests/marker/MarkerSceneFixture.h"
#include "tests/marker/QuirkyHeadServer.h"

#include <fstream>

using namespace flowlens;
using namespace flowlens::test;

namespace {

// The UI state as one value, so a single comparison checks all four parts at once. The constants
// below fill it by position, so a change in the order of the fields must be made in them too.
struct Seen {
    bool prompt;
    bool loading;
    bool interactable;
    bool deleteButton;
    bool operator==(const Seen&) const = default;
};
// Lets a failed EXPECT_EQ print the fields by name. It must stay in the namespace of Seen, where
// the test framework's lookup by argument type finds it.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
    return out << "{prompt " << s.prompt << ", loading " << s.loading << ", interactable "
               << s.interactable << ", delete button " << s.deleteButton << "}";
}

constexpr Seen kIdle{false, false, true, false};
constexpr Seen kIdleWithDelete{false, false, true, true};
// The loading animation already runs and the dropdown is locked while the question is open.
constexpr Seen kAsking{true, true, false, false};
// Differs from kDownloading only in the delete button, which a stored dataset offers even while it
// loads.
constexpr Seen kLoadingStored{false, true, false, true};
constexpr Seen kDownloading{false, true, false, false};

} // namespace

class SelectionFlowTest : public MarkerSceneFixture {
protected:
    // Both datasets are on the server before a test enters the scene, which makes alpha entry 1
    // and beta entry 2, after the heading at 0. Their step counts, 3 and 5, differ so that
    // shownSteps() tells which one is shown.
    void SetUp() override {
        MarkerSceneFixture::SetUp();
        server.put("alpha", datasetBundle(3));
        server.put("alpha.json", kDescription);
        server.put("beta", datasetBundle(5));
        server.put("beta.json", kDescription);
    }
    // Call this after enterSimulations(): the result of visualizer(0) is dereferenced unchecked,
    // so the visualizer must exist by then.
    Vorix_Visualizer& marker() {
        fakeAr.addImage(0, 0.2f);
        track(0, TrackingState::Tracking);
        return *visualizer(0);
    }
    Seen seen() {
        return Seen{active("downloadPrompt"), active("UILoadingAnimation_Instance"),
                    element<Dropdown>("dropdownObject").interactable,
                    active("deleteFromDeviceButton")};
    }
    // Counts the children of the dataset's first child, one for each time step: 3 for alpha, 5 for
    // beta. Without a dataset it gives -1, which can't be mistaken for a dataset with no steps.
    int shownSteps(const Vorix_Visualizer& v) {
        return v.getInstantiatedObj() ? v.getInstantiatedObj()->child(0).childCount() : -1;
    }
    // The size comes with its unit, as in "0 MB", because the failure test passes "unknown size"
    // in the same place.
    std::string prompt(const std::string& size) {
        return "Would you like to save this file (" + size +
               ") on your device or just visualize it once?";
    }
    std::string deletion(const std::string& size) {
        return "Do you want to permanently delete this file (" + size +
               ") from your device storage?";
    }
};

TEST_F(SelectionFlowTest, SaveLoadStoredHeadingSameEntryAndDeleteOnline) {
    enterSimulations();
    Vorix_Visualizer& v = marker();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "alpha", "beta"}));
    EXPECT_EQ(seen(), kIdle);

    // An unstored dataset: the size question.
    std::size_t before = engine->log().lines().size();
    // The log position is taken before the selection, so that the lines written by the selection
    // itself are in the part compared below.
    select(1);
    EXPECT_EQ(seen(), kAsking);
    EXPECT_EQ(text("downloadPromptText"), prompt("0 MB"));
    EXPECT_EQ(catalogue().getActiveURL(), server.directoryURL() + "alpha");
    // The flag is set as soon as the question is open, before either button is clicked.
    EXPECT_TRUE(catalogue().downloader->downloading);
    const auto asked = logSince(before);
    // Guards begin() + 3 below, which would run past the end of a shorter log. Only the first
    // three lines are compared; more may follow.
    ASSERT_GE(asked.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(asked.begin(), asked.begin() + 3),
              (std::vector<std::string>{"alpha alpha", "1", server.directoryURL() + "alpha"}));
    select(2); // the dropdown is locked while asking
    EXPECT_EQ(catalogue().getActiveURL(), server.directoryURL() + "alpha");

    // Saving.
    click("downloadYesButton");
    EXPECT_EQ(text("statusText"), "Downloading to device...");
    EXPECT_EQ(seen(), kDownloading);
    // Fatal on failure, since what follows relies on alpha being both stored and shown.
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_EQ(seen(), kIdle); // the delete button waits until the dataset is chosen again
    // The check mark is part of the entry's text, and the order stays, so alpha is still entry 1.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "alpha \u2713", "beta"}));
    EXPECT_EQ(shownSteps(v), 3);
    EXPECT_TRUE(active("legend"));
    EXPECT_TRUE(catalogue().getFileIsDownloaded());

    // The same entry again does nothing.
    before = engine->log().lines().size();
    select(1);
    EXPECT_TRUE(logSince(before).empty());
    EXPECT_EQ(seen(), kIdle);

    // The heading: nothing but the hidden delete button.
    select(0);
    // The position still dates from before the second select(1), so this covers both selections.
    EXPECT_TRUE(logSince(before).empty());
    EXPECT_EQ(seen(), kIdle);
    EXPECT_EQ(text("statusText"), "Loading from file successful");
    EXPECT_EQ(catalogue().getActiveURL(), server.directoryURL() + "alpha");

    // A stored dataset loads without the network; deletion can be asked for meanwhile and
    // cancelled without stopping the load.
    server.remove("alpha");
    // With alpha off the server, only the store can supply it. The heading was chosen in between,
    // so this counts as a new choice and not as the same entry again.
    select(1);
    EXPECT_EQ(text("statusText"), "Loading from device...");
    EXPECT_EQ(seen(), kLoadingStored);
    // Back before the delete button is clicked: the deletion prompt asks the server for the size
    // even when the dataset is stored, and would otherwise read "unknown size".
    server.put("alpha", datasetBundle(3));
    click("deleteFromDeviceButton");
    EXPECT_TRUE(active("deletionPrompt"));
    EXPECT_EQ(text("deletionPromptText"), deletion("0 MB"));
    click("deleteNo");
    EXPECT_FALSE(active("deletionPrompt"));
    EXPECT_EQ(text("statusText"), "Loading from device...");
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_EQ(seen(), kIdleWithDelete);
    EXPECT_EQ(shownSteps(v), 3);

    // The heading hides the delete button.
    select(0);
    EXPECT_EQ(seen(), kIdle);
    // Chosen again to bring back the delete button, which the deletion below needs.
    select(1);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));

    // Deletion while online: the entry stays, without its check mark; the model stays.
    click("deleteFromDeviceButton");
    click("deleteYes");
    EXPECT_FALSE(active("deletionPrompt"));
    EXPECT_EQ(seen(), kIdle);
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "alpha", "beta"}));
    // The list is rebuilt without the check mark, yet the dropdown still stands on alpha.
    EXPECT_EQ(element<Dropdown>("dropdownObject").value(), 1);
    EXPECT_EQ(shownSteps(v), 3);
    EXPECT_TRUE(catalogue().obj);
}

TEST_F(SelectionFlowTest, ViewOnceThenDeleteOffline) {
    enterSimulations();
    Vorix_Visualizer& v = marker();

    select(2);
    click("downloadNoButton");
    EXPECT_EQ(text("statusText"), "Downloading to cache...");
    EXPECT_EQ(seen(), kDownloading);
    // The two routes end in different texts, "Downloading successful" for a view and "Loading from
    // file successful" for a save, so the wait also proves which route was taken.
    ASSERT_TRUE(waitForStatus("Downloading successful"));
    EXPECT_EQ(seen(), kIdle);
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "alpha", "beta"}));
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_FALSE(catalogue().getFileIsDownloaded());
    EXPECT_EQ(shownSteps(v), 5);

    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    // The detour over the heading is needed: alpha is still selected after the save, and choosing
    // it again directly would do nothing, leaving the delete button hidden.
    select(0);
    // No button is named because alpha is stored by now and no size question comes up.
    ASSERT_TRUE(load(1, nullptr, "Loading from file successful"));
    EXPECT_EQ(seen(), kIdleWithDelete);

    // Offline, the deleted dataset leaves the list; the shown model stays.
    platform->reachability.setMode(ReachabilityMode::Offline);
    click("deleteFromDeviceButton");
    click("deleteYes");
    EXPECT_TRUE(storeFiles().empty());
    // Only alpha's entry goes. Beta stays in the list although it was merely viewed and is not
    // stored either.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "beta"}));
    EXPECT_FALSE(active("deleteFromDeviceButton"));
    EXPECT_EQ(shownSteps(v), 3);
    EXPECT_TRUE(catalogue().obj);
}

TEST_F(SelectionFlowTest, SizeQuestionRoundsToWholeMegabytesHalvesToEven) {
    // A megabyte is 1048576 bytes here. Exact halves go to the even neighbour, so 0.5 reads 0,
    // while 1.5 and 2.5 both read 2.
    const std::size_t kMegabyte = 1024 * 1024;
    struct Case {
        const char* name;
        std::size_t bytes;
        const char* size;
    };
    // Multiplying before dividing keeps the halves exact in whole numbers: 1048576 * 3 / 2 is
    // 1572864, whereas 3 / 2 on its own would be 1. The last case lies one byte above 3.5 MB.
    const Case cases[] = {
        {"s05", kMegabyte / 2, "0 MB"},
        {"s15", kMegabyte * 3 / 2, "2 MB"},
        {"s25", kMegabyte * 5 / 2, "2 MB"},
        {"s30", kMegabyte * 3, "3 MB"},
        {"s31", kMegabyte * 3 + kMegabyte / 2 + 1, "4 MB"},
    };
    for (const Case& c : cases) {
        // Filler instead of a real bundle is enough, because the test stops at the question and
        // never starts a load.
        server.put(c.name, std::string(c.bytes, 'x'));
    }
    enterSimulations();
    const auto list = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position is looked up by name, so the test does not depend on how the list is
        // sorted. It counts the heading and can be passed to select() as it is.
        const auto at = std::find(list.begin(), list.end(), c.name);
        ASSERT_NE(at, list.end());
        // Entered anew for each case, since the open question of the case before keeps the
        // dropdown locked.
        enterSimulations();
        select(static_cast<int>(at - list.begin()));
        EXPECT_EQ(text("downloadPromptText"), prompt(c.size));
    }
}

class SizeQuestionFailureTest : public SelectionFlowTest {
protected:
    // The constructor runs before SetUp(), so the limit is already in place there. It is short to
    // keep the case without an answer from holding up the loop.
    SizeQuestionFailureTest() { m_totalTimeoutSeconds = 1.5; }

    // Puts "alpha" into the local store as a save would have left it.
    void store() {
        const auto folder = dataFolder() / "assetbundles";
        // The test removes this folder at the start of each case, and an ofstream does not create
        // missing directories.
        std::filesystem::create_directories(folder);
        // Each stream is a temporary that ends with its statement, so the file is complete and
        // closed before the scene reads it.
        std::ofstream(folder / "alpha.glb", std::ios::binary) << datasetBundle(3);
        std::ofstream(folder / "alpha.json", std::ios::binary) << kDescription;
    }
};

TEST_F(SizeQuestionFailureTest, AFailedSizeQueryReadsUnknownSizeAndThePromptsStillWork) {
    using Head = QuirkyHeadServer::Head;
    struct Case {
        const char* what;
        Head head;
        // Whether the download itself succeeds although the size query failed. It is false only
        // for the refused connection, where no request gets through.
        bool getsWork;
    };
    const Case cases[] = {
        {"error status", Head::NotFound, true},
        {"no Content-Length", Head::NoContentLength, true},
        {"bad Content-Length", Head::BadContentLength, true},
        {"closed without answer", Head::CloseWithoutAnswer, true},
        {"no answer", Head::NeverAnswer, true},
        {"no network", Head::Refused, false},
    };
    const std::map<std::string, std::string> files{{"alpha", datasetBundle(3)},
                                                   {"alpha.json", kDescription}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QuirkyHeadServer quirky(c.head, files);
        // Each case must start with alpha unstored, or the size question would not come up.
        // Removing a folder that does not exist is no error.
        std::filesystem::remove_all(dataFolder() / "assetbundles");

        // The download prompt: both answers still start their load.
        for (const char* button : {"downloadNoButton", "downloadYesButton"}) {
            // The one-time view has to come first: it stores nothing, so the question comes up
            // again for the save. After a successful save it would not.
            SCOPED_TRACE(button);
            enterSimulations();
            // Set after the scene is entered and before the selection, so that the size query and
            // the load that follows both go to the quirky server.
            catalogue().setDirectoryURL(quirky.directoryURL());
            select(1);
            EXPECT_TRUE(active("downloadPrompt"));
            EXPECT_EQ(text("downloadPromptText"), prompt("unknown size"));
            click(button);
            EXPECT_FALSE(active("downloadPrompt"));
            const bool save = std::string(button) == "downloadYesButton";
            // The button decides the wording and getsWork the outcome: a save over the refused
            // connection ends in "Loading from file failed", a view there in "Downloading failed".
            const std::string ending =
                save ? (c.getsWork ? "Loading from file successful" : "Loading from file failed")
                     : (c.getsWork ? "Downloading successful" : "Downloading failed");
            ASSERT_TRUE(waitForStatus(ending));
            // A failed load must unlock the dropdown as well. After a successful save the delete
            // button stays hidden until alpha is chosen again.
            EXPECT_EQ(seen(), kIdle);
        }

        // The deletion prompt: "keep" and "delete" still work.
        store();
        enterSimulations();
        catalogue().setDirectoryURL(quirky.directoryURL());
        // Succeeds in the refused case too, because the stored files need no network.
        ASSERT_TRUE(load(1, nullptr, "Loading from file successful"));
        click("deleteFromDeviceButton");
        EXPECT_EQ(text("deletionPromptText"), deletion("unknown size"));
        click("deleteNo");
        EXPECT_FALSE(active("deletionPrompt"));
        // Keeping the file must leave the button usable, so the prompt is opened a second time and
        // asks for the size again.
        click("deleteFromDeviceButton");
        EXPECT_TRUE(active("deletionPrompt"));
        click("deleteYes");
        EXPECT_FALSE(active("deletionPrompt"));
        EXPECT_TRUE(storeFiles().empty());
        if (c.head != Head::Refused) {
            // Two download prompts and two deletion prompts make four size queries. The refused
            // case is left out because no request reaches the server there.
            EXPECT_GE(quirky.headRequests(), 4);
        }
    }
}

TEST_F(SelectionFlowTest, AOneTimeViewAfterASaveIsNoStoredLoadAndAFailedLoadShowsNothing) {
    enterSimulations();
    Vorix_Visualizer& v = marker();
    ASSERT_TRUE(load(1, "downloadYesButton", "Loading from file successful"));
    EXPECT_TRUE(catalogue().getFileIsDownloaded());
    EXPECT_EQ(shownSteps(v), 3);

    // Choosing a dataset that is not stored clears what the save set.
    ASSERT_TRUE(viewOnce(2));
    // The flag describes the latest load, not whether alpha is in the store, where it still is.
    EXPECT_FALSE(catalogue().getFileIsDownloaded());
    EXPECT_EQ(shownSteps(v), 5);

    // A load that gets nothing hands the visualizers none: the previous dataset goes.
    server.put("beta", "gone", 404);
    // Beta is still selected from the view before, so the heading comes between to make the next
    // choice of it count.
    select(0);
    ASSERT_TRUE(load(2, "downloadNoButton", "Downloading failed"));
    EXPECT_EQ(v.getInstantiatedObj(), nullptr);
    // The old object must be gone from the scene as well, not just from the visualizer's
    // reference.
    EXPECT_EQ(v.sceneObject().childCount(), 0);
}

TEST_F(SelectionFlowTest, TheLegendAndTheStepReadoutHideWhileTheNextDatasetLoads) {
    enterSimulations();
    marker();
    ASSERT_TRUE(viewOnce(1));
    // The step readout is filled in as frames run, so a few pass before it is checked.
    engine->runFrames(3);
    ASSERT_TRUE(active("legend"));
    ASSERT_TRUE(active("stepText"));

    // While the size question is asked the dataset is still there, and so is what describes it.
    select(2);
    engine->runFrame();
    EXPECT_TRUE(active("legend"));
    EXPECT_TRUE(active("stepText"));
    // Once the load begins the previous dataset is released: its legend and step go with it,
    // under "Loading...", until the next one is handed over.
    click("downloadNoButton");
    EXPECT_FALSE(active("legend"));
    bool readoutSeen = false;
    ASSERT_TRUE(runUntil([&] {
        const bool done = text("statusText") == "Downloading successful";
        // Collected over all frames of the load, since a check at the end would miss a readout
        // that came up briefly. The frame that reports success is left out, as the new legend may
        // be back in it.
        readoutSeen = readoutSeen || (!done && (active("stepText") || active("legend")));
        return done;
    }));
    EXPECT_FALSE(readoutSeen);
    EXPECT_TRUE(active("legend"));
    engine->runFrames(3);
    EXPECT_TRUE(active("stepText"));
    // Compares from the slash on, because the step shown at this moment may vary: "step 2 / 5"
    // gives "/ 5".
    EXPECT_EQ(text("stepText").substr(text("stepText").find('/')), "/ 5");
}

TEST_F(SelectionFlowTest, ARefusedSaveLeavesTheShownDatasetAsItWasAndSaysWhy) {
    enterSimulations();
    Vorix_Visualizer& v = marker();
    ASSERT_TRUE(viewOnce(1));
    engine->runFrames(3);
    const SceneObject* shown = v.getInstantiatedObj();
    ASSERT_NE(shown, nullptr);
    // Kept next to the raw pointer because a handle turns false once its object is destroyed,
    // while a pointer only tells whether the address is the same.
    const Handle<SceneObject> held = catalogue().downloader->obj;
    ASSERT_TRUE(active("legend"));

    // The store becomes a link to elsewhere: a save there is refused before it begins.
    const auto store = dataFolder() / "assetbundles";
    const std::filesystem::path elsewhere = dataFolder().string() + "-elsewhere";
    // The link needs an existing target, and the old store must be out of the way before a link
    // can take its name.
    std::filesystem::create_directories(elsewhere);
    std::filesystem::remove_all(store);
    std::filesystem::create_directory_symlink(elsewhere, store);
    const std::string reason = store.string() + " is a symbolic link to " + elsewhere.string() +
                               "; flowlens saves and deletes datasets only in a folder of its own";

    const std::size_t before = engine->log().lines().size();
    ASSERT_TRUE(load(2, "downloadYesButton", "Loading from file failed (" + reason + ")"));
    // Extra frames, so that a release or a new instantiation that comes late would still be
    // noticed.
    engine->runFrames(10);
    EXPECT_EQ(seen(), kIdle);
    EXPECT_EQ(v.getInstantiatedObj(), shown) << "neither destroyed nor made again";
    EXPECT_EQ(shownSteps(v), 3);
    EXPECT_EQ(catalogue().downloader->obj, held);
    EXPECT_TRUE(held);
    EXPECT_TRUE(catalogue().downloader->objAsset);
    EXPECT_EQ(catalogue().downloader->JsonText, kDescription);
    EXPECT_TRUE(active("legend"));
    const auto lines = logSince(before);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "null Object in Change Function"), 0);
    // The reason shown in the status is also logged, once and not again in each frame.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), reason), 1);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link itself and not its target, which lies outside the data folder and is
    // therefore deleted separately.
    std::filesystem::remove(store);
    std::filesystem::remove_all(elsewhere);
}
