/*
 * Drives the downloader through a running scene and compares the store folder, the dropdown's
 * entries and the log with what each step should leave behind. A test first fills the local server
 * or the store and sets the reachability, then enters the scene, since entering builds the
 * listing, and only then selects an entry and answers the prompt. Where log lines matter, the
 * log's length is noted before the action, so that lines of earlier steps cannot satisfy a check.
 * A download to be kept passes through the downloads-in-progress folder, and its bundle appears in
 * assetbundles only together with its description.
 */
#include "catalogue/Downloader.h"
#include "tests/catalogue/CatalogueFixture.h"

#include <algorithm>
#include <fstream>

using namespace flowlens;
using namespace flowlens::test;

namespace {
// Compares whole lines, not parts of them: a message with an address or a reason in it has to be
// given in full.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

TEST(Downloader, ExtensionRule) {
    struct Case {
        std::string in, out;
    };
    // The description's address is the last segment with its extension replaced, or with ".json"
    // added if it has none. In "flow.old" the ".old" counts as the extension and gives
    // "flow.json", while the stored "flow.old.glb" loses only ".glb" and gives "flow.old.json".
    // Dots before the last slash do not count, as "a.b/c" shows.
    const Case cases[] = {
        {"https://host/3d-tests/cavity", "https://host/3d-tests/cavity.json"},
        {"https://host/3d-tests/flow.old", "https://host/3d-tests/flow.json"},
        {"/data/assetbundles/flow.old.glb", "/data/assetbundles/flow.old.json"},
        {"https://host.example/a.b/c", "https://host.example/a.b/c.json"},
        {"plain", "plain.json"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Downloader::descriptionAddress(c.in), c.out);
    }
    // The segment keeps its extension, so a dotted dataset name comes through whole.
    EXPECT_EQ(Downloader::lastSegment("https://host/3d-tests/flow.old"), "flow.old");
}

TEST_F(CatalogueFixture, StoreLayoutCheckAndDelete) {
    enter();
    Downloader& d = *catalogue().downloader;
    const auto store = dataFolder() / "assetbundles";
    // The store folder is there once the scene has been entered; tests that write before entering
    // create it themselves. The unnamed stream closes at the end of the statement, so the file is
    // on disk before it is looked for.
    std::ofstream(store / "flow.old.glb") << "bundle";
    EXPECT_TRUE(d.CheckForDownload("flow.old"));
    // The name has to match up to ".glb": "flow.old.glb" does not answer for "flow".
    EXPECT_FALSE(d.CheckForDownload("flow"));
    // This path leads back to the very file that exists, so the answer shows that the name itself
    // is refused, not that a file was missed.
    EXPECT_FALSE(d.CheckForDownload("../assetbundles/flow.old"));
    std::ofstream(store / "flow.old.json") << "{}";
    // One call removes both the bundle and its description, which the store names after the whole
    // dataset name: "flow.old.json".
    d.DeleteFile("flow.old");
    EXPECT_TRUE(storeFiles().empty());
    d.DeleteFile("flow.old"); // nothing there: no error
    // A name that leads out of the store throws, unlike a name that merely has no files.
    EXPECT_THROW(d.DeleteFile("../outside"), PlatformError);
    d.unloadAssets();
    EXPECT_EQ(d.objAsset, nullptr);
}

TEST_F(CatalogueFixture, TheCheckMarkIsTheAnswerOfCheckForDownload) {
    // Store files whose names, cut before their extension, are no dataset names the store
    // accepts (".glb" gives "", "..glb" gives ".", "a\\b.glb" a backslash) are listed offline,
    // but they are not stored datasets: no check mark, and choosing them asks to download.
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    // The names offered are the file names cut before their last extension, so "x.glb.glb" gives
    // "x.glb", which is a valid name. The files "cavity.glb" and "cavity.json" share the one entry
    // "cavity".
    for (const char* file :
         {"cavity.glb", "cavity.json", ".glb", "..glb", "a\\b.glb", "x.glb.glb"}) {
        std::ofstream(dataFolder() / "assetbundles" / file) << "x";
    }
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    const auto list = entries();
    const auto& names = catalogue().onlineDatasets;
    // The extra entry is the heading at index 0, so entry k belongs to name k - 1. The sizes must
    // agree before the loop, which would otherwise index past the end of the names.
    ASSERT_EQ(list.size(), names.size() + 1);
    std::vector<std::string> checked;
    for (std::size_t k = 1; k < list.size(); ++k) {
        const std::string& name = names[k - 1];
        SCOPED_TRACE("\"" + name + "\"");
        // The mark is a blank and a check sign of three UTF-8 bytes, four bytes in all. The length
        // is tested first because size() - 4 would wrap around for a shorter entry and substr
        // would throw.
        const bool mark = list[k].size() >= 4 && list[k].substr(list[k].size() - 4) == " \u2713";
        EXPECT_EQ(mark, catalogue().downloader->CheckForDownload(name));
        if (mark) {
            checked.push_back(name);
        }
    }
    // Sorted because a folder's files come in no fixed order.
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, (std::vector<std::string>{"cavity", "x.glb"}));
}

TEST_F(CatalogueFixture, TheStoreContentsAnswerForEveryNameOfALargeStore) {
    // Thousands of datasets (a third of them with their bundle, a fifth with a description):
    // the one listing gives the answer CheckForDownload gives for each.
    enter();
    Downloader& d = *catalogue().downloader;
    const auto store = dataFolder() / "assetbundles";
    constexpr int kNames = 5000;
    for (int i = 0; i < kNames; ++i) {
        // The two steps give all four combinations: 0 and 15 have both files, 3 only a bundle, 5
        // only a description and 1 neither. A description alone must not count as a stored
        // dataset.
        if (i % 3 == 0) {
            std::ofstream(store / ("ds_" + std::to_string(i) + ".glb")) << "x";
        }
        if (i % 5 == 0) {
            std::ofstream(store / ("ds_" + std::to_string(i) + ".json")) << "{}";
        }
    }
    // Taken once, after the files are written, and then asked about all the names.
    const Downloader::StoreContents contents = d.storeContents();
    int stored = 0;
    for (int i = 0; i < kNames; ++i) {
        const std::string name = "ds_" + std::to_string(i);
        // Stops at the first wrong answer rather than reporting thousands of them.
        ASSERT_EQ(contents.holdsBundleOf(name), i % 3 == 0) << name;
        stored += contents.holdsBundleOf(name) ? 1 : 0;
    }
    // The multiples of 3 from 0 to 4999, rounded up because 0 is one of them: 5002 / 3 = 1667.
    EXPECT_EQ(stored, (kNames + 2) / 3);
    // Neither the common beginning of stored names nor a bundle's file name is a dataset name;
    // "ds_0.glb" would need a file "ds_0.glb.glb".
    EXPECT_FALSE(contents.holdsBundleOf("ds_"));
    EXPECT_FALSE(contents.holdsBundleOf("ds_0.glb"));
}

TEST_F(CatalogueFixture, StoredBundleWithoutDescriptionLoadsWithEmptyText) {
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    {
        // The inner block closes the stream, so the whole bundle is written before the scene can
        // read it.
        std::ofstream out(dataFolder() / "assetbundles" / "flow.old.glb", std::ios::binary);
        out << datasetBundle();
    }
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "flow.old \u2713"}));
    const std::size_t before = engine->log().lines().size();
    select(1);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    // A missing description is no failure: the load succeeds, the text is empty, and the legend
    // stays hidden.
    EXPECT_EQ(catalogue().downloader->JsonText, "");
    const auto lines = logSince(before);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Json Exists"), 0);
    EXPECT_FALSE(active("legend"));
    // The held bundle is released by the next load and by unloadAssets.
    Handle<SceneObject> held = catalogue().downloader->obj;
    // A handle of the test's own, true while its object lives. That it turns false below shows the
    // object is gone, not merely that the downloader's member was cleared.
    EXPECT_TRUE(held);
    catalogue().downloader->unloadAssets();
    EXPECT_FALSE(held);
}

namespace {
// The names of the temporary folder's files.
std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // Iterating over a folder that does not exist would throw. A missing folder counts as empty
    // here, so a check for no files holds whether the folder was emptied or removed.
    if (std::filesystem::exists(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}
} // namespace

TEST_F(CatalogueFixture, ASavedBundleEntersTheStoreLastOnceItsDescriptionIsWhole) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    // The delay keeps the save half done long enough for the checks between the loaded bundle and
    // the arrived description.
    server.delay("cavity.json", std::chrono::milliseconds(800));
    enter();
    const std::size_t before = engine->log().lines().size();
    select(1);
    click("downloadYesButton");
    const std::string store = dataFolder().string() + "/assetbundles/";
    // While the description arrives, the loaded bundle waits beside the store: not stored yet.
    ASSERT_TRUE(runUntil([&] { return contains(logSince(before), "Cylinder , Data"); }));
    // The bundle is already loaded at this point, yet the store must not report it: it has no
    // description so far.
    EXPECT_FALSE(catalogue().downloader->CheckForDownload("cavity"));
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{}));
    EXPECT_FALSE(filesIn(dataFolder() / "downloads-in-progress").empty());
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"cavity.glb", "cavity.json"}));
    EXPECT_EQ(filesIn(dataFolder() / "downloads-in-progress"), (std::vector<std::string>{}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity \u2713"}));
    // The log says what it always said, in the same order.
    const std::vector<std::string> expected = {
        store + "cavity.glb",
        "File successfully downloaded and saved to " + store + "cavity.glb",
        "Loading the bundle from file",
        "Caching the Asset Bundle",
        "Loading the object templates",
        "Finalizing the object templates",
        "Cylinder , Data",
        server.directoryURL() + "cavity.json",
        "File successfully downloaded and saved to " + store + "cavity.json"};
    // Each search starts where the last one ended, so the lines must come in this order, though
    // others may stand between them. Starting on the line just found is harmless because no
    // expected line occurs twice.
    const auto lines = logSince(before);
    auto at = lines.begin();
    for (const std::string& line : expected) {
        at = std::find(at, lines.end(), line);
        ASSERT_NE(at, lines.end()) << line;
    }
}

TEST_F(CatalogueFixture, ASaveWhoseDescriptionFailsStoresNoBundle) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string reason; // in the status line, after "not saved on the device: "
    };
    // A server error, an answer that is too long and a missing file each give their own reason.
    // The second adds 1 << 20 = 1048576 blanks to the description, which takes it over the 1 MB
    // limit although its status is 200.
    const std::vector<Case> cases = {
        {"an error page", 500, "oops",
         "its description could not be downloaded: HTTP/1.1 500 Internal Server Error"},
        {"over its cap", 200, std::string(kDescription) + std::string(1 << 20, ' '),
         "its description could not be downloaded: The server sent more than 1 MB for the "
         "dataset description"},
        {"missing", 404, "Not Found",
         "its description could not be downloaded: HTTP/1.1 404 Not Found"},
    };
    server.put("cavity", datasetBundle());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the answer of the round before; the bundle stays available, so only the
        // description can fail.
        server.put("cavity.json", c.body, c.status);
        enter();
        const std::size_t before = engine->log().lines().size();
        select(1);
        click("downloadYesButton");
        ASSERT_TRUE(waitForStatus(
            "Loading from file successful (not saved on the device: " + c.reason + ")"));
        // Shown without its legend, as the Part says, but not counted as stored.
        EXPECT_TRUE(catalogue().obj);
        EXPECT_FALSE(active("legend"));
        EXPECT_EQ(storeFiles(), (std::vector<std::string>{}));
        EXPECT_EQ(filesIn(dataFolder() / "downloads-in-progress"), (std::vector<std::string>{}));
        // The entry has no check mark, so the dataset is still offered as one to download.
        EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
        const std::string store = dataFolder().string() + "/assetbundles/";
        EXPECT_TRUE(contains(logSince(before), "Not saved to " + store +
                                                   "cavity.glb: its description could not be "
                                                   "downloaded"));
    }
}

TEST_F(CatalogueFixture, ASaveCutOffWhileItsDescriptionArrivesStoresNoBundle) {
    // As when the app is killed: the scene goes while the description is on its way.
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    server.delay("cavity.json", std::chrono::seconds(3));
    enter();
    const std::size_t before = engine->log().lines().size();
    select(1);
    click("downloadYesButton");
    // The description's address in the log shows that its request has begun, so the scene change
    // below falls between the loaded bundle and the end of the save.
    ASSERT_TRUE(runUntil(
        [&] { return contains(logSince(before), server.directoryURL() + "cavity.json"); }));
    enter(kSimulationsScene);
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{}));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
    // What waited in the temporary folder goes at the next start.
    restartWith(HttpSettings{});
    EXPECT_EQ(filesIn(dataFolder() / "downloads-in-progress"), (std::vector<std::string>{}));
    enter();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
}

TEST_F(CatalogueFixture, AStoredBundleWithoutItsDescriptionGetsItWhenTheDirectoryIsReachable) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    server.put("flow", datasetBundle());
    server.put("flow.json", "gone", 404);
    const auto store = dataFolder() / "assetbundles";
    std::filesystem::create_directories(store);
    for (const char* bundle : {"cavity.glb", "flow.glb"}) {
        std::ofstream(store / bundle, std::ios::binary) << datasetBundle();
    }

    // Offline nothing is fetched.
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    // A fetch would need frames to begin and finish; these give it the chance, so the unchanged
    // store means something.
    engine->runFrames(20);
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"cavity.glb", "flow.glb"}));

    // Online, the listing's stored datasets without a description get theirs; one the server
    // does not have stays without, its failed request an error line.
    platform->reachability.setMode(ReachabilityMode::Online);
    const std::size_t before = engine->log().lines().size();
    enter();
    // The error line is the sign that the server has refused flow.json. Lines from before the
    // scene was entered are skipped, and the cast gives the iterator the signed offset it takes.
    ASSERT_TRUE(runUntil([&] {
        const auto lines = engine->log().lines();
        return std::any_of(lines.begin() + static_cast<long>(before), lines.end(),
                           [](const LogLine& l) { return l.kind == LogKind::Error; });
    }));
    engine->runFrames(5);
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"cavity.glb", "cavity.json", "flow.glb"}));
    // Read as bytes, since the stored description must equal the served one exactly.
    std::ifstream in(store / "cavity.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kDescription);
    const auto lines = logSince(before);
    EXPECT_TRUE(
        contains(lines, "The stored dataset \"cavity\" has no description; fetching it again"));
    EXPECT_TRUE(contains(lines, "File successfully downloaded and saved to " + store.string() +
                                    "/cavity.json"));
    EXPECT_TRUE(contains(lines, "HTTP/1.1 404 Not Found"));

    // Loaded from the store, the dataset has its legend.
    select(1);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_EQ(catalogue().downloader->JsonText, kDescription);
    EXPECT_TRUE(active("legend"));
}

TEST_F(CatalogueFixture, AFailedBundleOfAOneTimeViewEndsTheWaitBeforeTheDescriptionArrives) {
    server.put("cavity", "gone", 404);
    server.put("cavity.json", kDescription);
    // Longer than the 1.5 seconds allowed below: a wait that included the description could not
    // end in time.
    server.delay("cavity.json", std::chrono::seconds(2));
    enter();
    select(1);
    // Taken before the click, so that the time measured covers the whole request.
    const auto clicked = std::chrono::steady_clock::now();
    click("downloadNoButton");
    ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->downloading; }));
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::milliseconds(1500));
    ASSERT_TRUE(waitForStatus("Downloading failed"));
    EXPECT_EQ(catalogue().downloader->JsonText, "") << "the description is still on its way";
    // The description, requested all the same, arrives later.
    ASSERT_TRUE(runUntil([&] { return catalogue().downloader->JsonText == kDescription; }));
    // The late text is kept without the downloader counting as busy again.
    EXPECT_FALSE(catalogue().downloader->downloading);
}

TEST_F(CatalogueFixture, ALoadFromTheStoreOpensTheBundleInTheFrameOfTheChoice) {
    const auto store = dataFolder() / "assetbundles";
    std::filesystem::create_directories(store);
    std::ofstream(store / "cavity.glb", std::ios::binary) << datasetBundle();
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    const std::size_t before = engine->log().lines().size();
    // The choice is handled in the next frame, and the load begins at once: no frame passes
    // between the unloading and the opening of the file.
    ui::select(*engine, element<Dropdown>("dropdownObject"), 1);
    // Exactly one frame: if the load put even one frame between the choice and the opening of the
    // file, the line would not be in the log yet.
    engine->runFrame();
    EXPECT_TRUE(contains(logSince(before), "Loading the bundle from file"));
}
