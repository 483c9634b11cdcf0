// The catalogue and its downloader against a web server on 127.0.0.1: listing, download into
// the store, listing offline, load from the store and deletion.
#include "tests/catalogue/CatalogueFixture.h"

#include <algorithm>

using namespace flowlens;
using namespace flowlens::test;

namespace {
// Takes the catalogue through its normal life against a local server: listing, saving or viewing a
// dataset, loading it offline and deleting it, and then through failing requests. Each test puts
// files on the server, enters the scene, selects an entry and answers the prompt, then waits for a
// status text or for the downloader's flag to drop. Log checks take the number of lines first and
// look only at what was added since. The last tests look at timing and at what is visible while a
// prompt or a load is on.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
} // namespace

// One dataset is followed through all its states, and each part builds on the one before: the
// offline list needs the saved files, and the deletion needs the dataset loaded from them.
TEST_F(CatalogueFixture, SaveListOfflineLoadAndDelete) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    server.put("flow_past_cylinder", datasetBundle(5));
    server.put("flow_past_cylinder.json", kDescription);

    enter();
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"Select dataset", "cavity", "flow past cylinder"}));
    EXPECT_EQ(element<Dropdown>("dropdownObject").value(), 0);
    EXPECT_FALSE(active("reconnectSymbol"));
    EXPECT_TRUE(storeFiles().empty());

    // Choose an unstored dataset: the size question, then save it on the device.
    const std::size_t before = engine->log().lines().size();
    // Entry 0 is the placeholder, so 1 is cavity. It is not stored, so this opens the prompt
    // instead of loading.
    select(1);
    EXPECT_TRUE(active("downloadPrompt"));
    EXPECT_EQ(text("downloadPromptText"),
              "Would you like to save this file (0 MB) on your device or just visualize it once?");
    // The dropdown is locked from the prompt until the load has ended, so no second dataset can be
    // chosen in between.
    EXPECT_FALSE(element<Dropdown>("dropdownObject").interactable);
    click("downloadYesButton");
    EXPECT_FALSE(active("downloadPrompt"));
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_TRUE(element<Dropdown>("dropdownObject").interactable);
    EXPECT_FALSE(active("UILoadingAnimation_Instance"));

    const std::string store = dataFolder().string() + "/assetbundles/";
    const auto lines = logSince(before);
    // Each line has to be in the log, in whatever order; the loop does not check the sequence.
    for (const std::string& expected :
         {std::string("cavity cavity"), std::string("1"), server.directoryURL() + "cavity",
          store + "cavity.glb", "File successfully downloaded and saved to " + store + "cavity.glb",
          std::string("Loading the bundle from file"), std::string("Caching the Asset Bundle"),
          std::string("Loading the object templates"),
          std::string("Finalizing the object templates"), std::string("Cylinder , Data"),
          server.directoryURL() + "cavity.json",
          "File successfully downloaded and saved to " + store + "cavity.json"}) {
        EXPECT_TRUE(contains(lines, expected)) << expected;
    }
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"cavity.glb", "cavity.json"}));
    // The check mark appears without entering the scene again, so a save also updates the list on
    // screen.
    EXPECT_EQ(entries(),
              (std::vector<std::string>{"Select dataset", "cavity \u2713", "flow past cylinder"}));
    EXPECT_FALSE(active("deleteFromDeviceButton")); // shown once the dataset is chosen again
    EXPECT_TRUE(catalogue().obj);
    EXPECT_TRUE(active("legend"));
    // The legend's number comes from the description, so this shows that it was read as well as
    // stored.
    EXPECT_EQ(text("maxnumber"), "1.5 m/s");

    // Offline, the list comes from the store and a stored dataset loads without the network.
    platform->reachability.setMode(ReachabilityMode::Offline);
    // With the file gone from the server too, a load that still used the network could not
    // succeed.
    server.remove("cavity");
    enter();
    EXPECT_TRUE(contains(engine->log().texts(), "Error. Check internet connection!"));
    EXPECT_TRUE(active("reconnectPrompt"));
    // The second dataset was never saved, so it is missing while the list is built from the store.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity \u2713"}));
    const std::size_t beforeLoad = engine->log().lines().size();
    select(1);
    // A stored dataset is not asked about: selecting it starts the load directly and offers the
    // deletion button.
    EXPECT_EQ(text("statusText"), "Loading from device...");
    EXPECT_TRUE(active("deleteFromDeviceButton"));
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_TRUE(contains(logSince(beforeLoad), "Json Exists"));
    EXPECT_EQ(catalogue().downloader->JsonText, kDescription);

    // Deletion offline removes the dataset from the list; the shown model stays.
    click("deleteFromDeviceButton");
    EXPECT_TRUE(active("deletionPrompt"));
    // Offline the server cannot be asked for the size, so the question is put without one.
    EXPECT_EQ(text("deletionPromptText"),
              "Do you want to permanently delete this file (unknown size) from your device "
              "storage?");
    click("deleteYes");
    EXPECT_FALSE(active("deletionPrompt"));
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));
    EXPECT_FALSE(active("deleteFromDeviceButton"));
    EXPECT_TRUE(catalogue().obj);
}

TEST_F(CatalogueFixture, ViewOnceKeepsNothingInTheStore) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    enter();
    select(1);
    click("downloadNoButton");
    EXPECT_EQ(text("statusText"), "Downloading to cache...");
    ASSERT_TRUE(waitForStatus("Downloading successful"));
    EXPECT_TRUE(catalogue().obj);
    // The model is on screen, but the catalogue must not take it for a stored dataset; the entry
    // therefore keeps its plain name.
    EXPECT_FALSE(catalogue().getFileIsDownloaded());
    EXPECT_TRUE(storeFiles().empty());
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
    EXPECT_EQ(catalogue().downloader->JsonText, kDescription);
}

TEST_F(CatalogueFixture, FailedLoadsEndWithTheDropdownFreeAndNothingStored) {
    struct Case {
        const char* what;
        // A function, so that each round sets up the server just before it runs and does not
        // inherit the bundle of the last one.
        std::function<void()> serve;
        const char* button;
        const char* status;
    };
    // The bundle fails in three ways: the request is refused, the content is not a bundle, or a
    // bundle ends after 200 bytes. Saving and viewing report the failure with different status
    // texts.
    const Case cases[] = {
        {"bundle answers 404 (save)", [&] { server.put("cavity", "gone", 404); },
         "downloadYesButton", "Loading from file failed"},
        {"bundle answers 404 (view once)", [&] { server.put("cavity", "gone", 404); },
         "downloadNoButton", "Downloading failed"},
        {"not a bundle (save)", [&] { server.put("cavity", "<html>not a bundle</html>"); },
         "downloadYesButton", "Loading from file failed"},
        {"not a bundle (view once)", [&] { server.put("cavity", "<html>not a bundle</html>"); },
         "downloadNoButton", "Downloading failed"},
        {"truncated bundle (save)", [&] { server.put("cavity", datasetBundle().substr(0, 200)); },
         "downloadYesButton", "Loading from file failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.serve();
        // The description fails in each round as well, so no part of the dataset can be loaded.
        server.put("cavity.json", kDescription, 500);
        enter();
        select(1);
        click(c.button);
        ASSERT_TRUE(waitForStatus(c.status));
        EXPECT_TRUE(element<Dropdown>("dropdownObject").interactable);
        EXPECT_FALSE(catalogue().downloader->downloading);
        EXPECT_FALSE(catalogue().obj);
        EXPECT_FALSE(active("legend"));
        EXPECT_FALSE(catalogue().downloader->CheckForDownload("cavity"));
        // The names are compared by their beginning, which also catches a partial file with
        // something added after "cavity.glb".
        const auto files = storeFiles();
        EXPECT_TRUE(std::none_of(files.begin(), files.end(), [](const std::string& f) {
            return f.rfind("cavity.glb", 0) == 0;
        }));
    }
}

TEST_F(CatalogueFixture, TheLinksOpenTheirPagesAndAboutTheAppIsOnTheDefaultHost) {
    // The run's directory is a local server; the information page still belongs to the host
    // of the default dataset directory, over HTTPS.
    enter();
    click("showExplanation");
    for (const char* link : {"UrlTrelis", "UrlARPage", "UrlQuenby"}) {
        click(link);
    }
    // Each launcher runs on its own: the order in which they write is not theirs to keep.
    auto pages = openedPages(3);
    // Sorting makes the comparison independent of the order in which the launchers finish; the
    // expected list is in sorted order too.
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"https://datasets.example.org/ar/",
                                               "https://research.example.org/",
                                               "https://www.example.edu/"}));
}

TEST_F(CatalogueFixture, FailedRequestsOfASaveAreErrorLinesThoseOfAViewArePlain) {
    struct Case {
        const char* what;
        int bundleStatus;
        int descriptionStatus;
        const char* button;
        LogKind kind;
    };
    // Exactly one of the two requests fails in each case, so one log line can be tied to it. A
    // save reports it as an error, a view as a plain line.
    const Case cases[] = {
        {"save, bundle fails", 404, 200, "downloadYesButton", LogKind::Error},
        {"save, description fails", 200, 500, "downloadYesButton", LogKind::Error},
        {"view once, bundle fails", 404, 200, "downloadNoButton", LogKind::Plain},
        {"view once, description fails", 200, 500, "downloadNoButton", LogKind::Plain},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A bundle stored in an earlier round would be loaded from the device, and the failing
        // request would never be made.
        std::filesystem::remove_all(dataFolder() / "assetbundles");
        server.put("cavity", c.bundleStatus == 200 ? datasetBundle() : "gone", c.bundleStatus);
        server.put("cavity.json", kDescription, c.descriptionStatus);
        enter();
        select(1);
        // Counted after the selection, so that what the listing and the size query log about the
        // same failing file is left out.
        const std::size_t before = engine->log().lines().size();
        click(c.button);
        ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->downloading; }));
        // The scene looks for the end of a load every tenth of a second. Ten frames are about 0.17
        // s, enough for it to notice and write its last lines.
        engine->runFrames(10);
        // The failed request's error text names the HTTP status; it is the only such line. The
        // status must stand as a number of its own: the server's random port, in the logged
        // addresses, may hold the same digits.
        const std::string status =
            std::to_string(c.bundleStatus == 200 ? c.descriptionStatus : c.bundleStatus);
        // Finds the status only where no digit touches it. For 404, "error 404" counts, but a port
        // such as 40412 does not, because a 1 follows. After a rejected match the search goes on
        // one character further, so a later real one is still found.
        const auto namesStatus = [&](const std::string& text) {
            const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
            for (std::size_t at = text.find(status); at != std::string::npos;
                 at = text.find(status, at + 1)) {
                const std::size_t end = at + status.size();
                // The tests for the start and the end of the text come first, so no character
                // outside it is read.
                if ((at == 0 || !digit(text[at - 1])) &&
                    (end == text.size() || !digit(text[end]))) {
                    return true;
                }
            }
            return false;
        };
        std::vector<LogLine> failures;
        const auto& lines = engine->log().lines();
        for (std::size_t i = before; i < lines.size(); ++i) {
            if (namesStatus(lines[i].text)) {
                failures.push_back(lines[i]);
            }
        }
        // An ASSERT, because the next line reads the first element and needs it to exist.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].kind, c.kind) << failures[0].text;
    }
}

namespace flowlens {
// Reaches the catalogue's wait for a load, as the selection starts it.
struct CatalogueTestAccess {
    // Hands the catalogue's own waiting task to the test, which passes it to startTask and so can
    // time it without a real download.
    static Task waitForDownload(DropdownSelection& catalogue) {
        return catalogue.WaitForDownload();
    }
};
} // namespace flowlens

TEST_F(CatalogueFixture, TheWaitForALoadLooksEveryTenthOfASecond) {
    enter();
    DropdownSelection& c = catalogue();
    // The flag is set by hand and no request is made, so the test alone decides when the load
    // ends.
    c.downloader->downloading = true;
    (*c.statusText).setText("waiting");
    c.startTask(CatalogueTestAccess::waitForDownload(c));
    // The first look is made at once; the load ends just after it.
    c.downloader->downloading = false;
    // Frames are 1/60 s apart: five frames are not yet a tenth of a second.
    engine->runFrames(5);
    // Five frames are 5/60 s, about 0.083 s, so the second look has not happened yet.
    EXPECT_EQ(text("statusText"), "waiting");
    engine->runFrames(2);
    // Seven frames are about 0.117 s, past the second look. Nothing was loaded when the flag
    // dropped, so the wait ends as a failure.
    EXPECT_EQ(text("statusText"), "Downloading failed");
}

TEST_F(CatalogueFixture, LoadingIsHiddenWhileAPromptAsks) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    enter();
    select(1);
    // The question is on screen with the loading animation behind it: "Loading…" is not.
    EXPECT_TRUE(active("downloadPrompt"));
    EXPECT_TRUE(active("UILoadingAnimation_Instance"));
    EXPECT_FALSE(active("Spinner"));
    // Followed by a single frame, to see the screen right after the answer and not once the load
    // is over.
    ui::click(*engine, element<Button>("downloadNoButton"));
    engine->runFrame();
    EXPECT_FALSE(active("downloadPrompt"));
    // A small local file may be loaded within that one frame, so the spinner is expected only
    // while the download still runs.
    if (catalogue().downloader->downloading) {
        EXPECT_TRUE(active("Spinner"));
    }
    ASSERT_TRUE(waitForStatus("Downloading successful"));
    EXPECT_FALSE(active("UILoadingAnimation_Instance"));
}

TEST_F(CatalogueFixture, TheHandOverLogsTheDescriptionAlsoWhenThereIsNone) {
    server.put("cavity", datasetBundle());
    // The round without a description runs first and the dataset is only viewed, so nothing is
    // stored that the second round could load instead.
    for (const bool described : {false, true}) {
        SCOPED_TRACE(described ? "with a description" : "without");
        server.put("cavity.json", described ? kDescription : "gone", described ? 200 : 404);
        enter();
        select(1);
        const std::size_t before = engine->log().lines().size();
        click("downloadNoButton");
        ASSERT_TRUE(waitForStatus("Downloading successful"));
        const auto lines = logSince(before);
        // Exactly one line holds the description; when the server has none, an empty line is
        // logged in its place.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), described ? kDescription : ""), 1);
        EXPECT_EQ(active("legend"), described);
    }
}
