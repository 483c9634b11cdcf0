// The directory listing on the index pages real web servers generate, and on hostile pages.
#include "tests/catalogue/CatalogueFixture.h"

#include <fstream>
#include <sstream>

using namespace flowlens;
using namespace flowlens::test;

namespace {
// The path is relative to the working directory. A file that cannot be opened gives an empty
// string, which callers must check so that a missing page is not taken for an empty listing.
std::string fixture(const std::string& name) {
    std::ifstream in("tests/fixtures/index_pages/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

TEST_F(CatalogueFixture, ListsTheDatasetsOfRealIndexPages) {
    struct Case {
        const char* page;
        std::vector<std::string> entries;
    };
    // One entry per bundle file: the parent link, the heading link and the descriptions drop
    // out; names keep their entities as the page writes them.
    const std::vector<std::string> expected{
        "Select dataset",  "cavity",
        "flow.old",        "flow past cylinder",
        "heat &amp; mass", "turbulent channel flow at reynolds number 180 fine mesh"};
    const Case cases[] = {
        {"apache-fancy.html", expected},
        {"apache-fancy-pre.html", expected},
        {"python-http-server.html", expected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const std::string page = fixture(c.page);
        ASSERT_FALSE(page.empty());
        server.setIndex(page);
        // Each pass enters the scene again with another page; comparing the whole list also shows
        // that no entries are left over from the pass before.
        enter();
        EXPECT_EQ(entries(), c.entries);
    }
}

TEST_F(CatalogueFixture, NginxPagesDropTheParentLinkAndCutLongNames) {
    server.setIndex(fixture("nginx.html"));
    // Cleared before entering so that the first log text below comes from this listing.
    engine->log().clear();
    enter();
    const auto list = entries();
    ASSERT_GE(list.size(), 2u);
    EXPECT_EQ(list[0], "Select dataset");
    EXPECT_EQ(list[1], "cavity");
    // nginx names its parent link "../", which would leave the store.
    EXPECT_EQ(engine->log().texts().front(),
              "Not listed, the name would leave the local store: \"../\"");
    // The server shortens long link texts to an ending of "..&gt;". Names come from the link text
    // and not from the href, so the shortened form is what the list shows, entity included.
    EXPECT_NE(
        std::find_if(list.begin(), list.end(),
                     [](const std::string& e) { return e.find("..&gt;") != std::string::npos; }),
        list.end());
}

TEST_F(CatalogueFixture, PagesWithoutDatasets) {
    struct Case {
        const char* what;
        std::string page;
        std::vector<std::string> expectedLog;
    };
    // The two pages differ in the log: without a link the parse itself fails, while a page whose
    // links are all dropped parses well and leaves just the heading.
    const Case cases[] = {
        {"no link at all", "<html><body>Nothing here</body></html>", {"parse failed.", "start"}},
        {"only parent, description and descriptions",
         "<a href=\"/\">Parent Directory</a>\n<a href=\"?C=D\">Description</a>\n"
         "<a href=\"cavity.json\">cavity.json</a>\n",
         {"start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.setIndex(c.page);
        engine->log().clear();
        enter();
        EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));
        EXPECT_EQ(engine->log().texts(), c.expectedLog);
    }
}

TEST_F(CatalogueFixture, NamesAreTakenAsMatched) {
    server.setIndex("<a href=\"a\">first_one</a> <a href=\"b\">second_one</a>\n"
                    "<a href=\"c\">with <b>markup</b></a>\n"
                    "<a href=\"d\">flow&amp;co</a>\n"
                    "<a href=\"e\">dup</a>\n<a href=\"e\">dup</a>\n"
                    // A plain Apache index writes a blank before each name: it stays.
                    "<li><a href=\"cavity\"> cavity</a></li>\n"
                    // An index cuts long names in the link text: the description's link text
                    // has no ".json", its address has, and the whole match is what is tested.
                    "<a href=\"turbulent_channel_flow_at_reynolds_number_180.json\">"
                    "turbulent_channel_flow_at_reynolds_numbe..&gt;</a>\n");
    enter();
    // "with <b>markup</b>" holds a "/" and is not listed.
    EXPECT_EQ(catalogue().onlineDatasets,
              (std::vector<std::string>{"second_one", "flow&amp;co", "dup", "dup", " cavity"}));
    EXPECT_EQ(entries()[1], "second one");
    EXPECT_EQ(entries()[5], " cavity");
}

TEST_F(CatalogueFixture, HostileNamesNeverLeaveTheStore) {
    server.setIndex("<a href=\"x\">../../etc/passwd</a>\n<a href=\"x\">..</a>\n"
                    "<a href=\"x\">a\\b</a>\n<a href=\"x\">ok_name</a>\n"
                    "<a href=\"x\">bad\x01name</a>\n<a href=\"x\">.</a>\n"
                    "<a href=\"x\">&#46;&#46;</a>\n<a href=\"x\">&#x2E;</a>\n"
                    "<a href=\"x\">&#46;&#46;&#46;</a>\n");
    engine->log().clear();
    enter();
    // "..." is a name like any other; what resolves to "." or ".." names no file.
    EXPECT_EQ(catalogue().onlineDatasets, (std::vector<std::string>{"ok_name", "&#46;&#46;&#46;"}));
    const auto lines = engine->log().texts();
    ASSERT_EQ(lines.size(), 8u); // seven refusals, then the overlap controller's "start"
    EXPECT_EQ(lines[0], "Not listed, the name would leave the local store: \"../../etc/passwd\"");
    EXPECT_EQ(lines[3], "Not listed, the name would leave the local store: \"bad\\x01name\"");
    EXPECT_EQ(lines[5], "Not listed, the name is no file of the dataset directory: \"&#46;&#46;\"");
    EXPECT_EQ(lines[6], "Not listed, the name is no file of the dataset directory: \"&#x2E;\"");
}

TEST_F(CatalogueFixture, AFailedListingFallsBackToTheStore) {
    // A stored dataset, then a directory that does not answer.
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    std::ofstream(dataFolder() / "assetbundles" / "stored.glb") << "x";
    std::ofstream(dataFolder() / "assetbundles" / "stored.json") << "{}";
    // The offline list cuts extensions from whatever files it finds, so this one appears as
    // "notes", without a check mark because no notes.glb exists. The two stored files share a name
    // and give one entry.
    std::ofstream(dataFolder() / "assetbundles" / "notes.txt") << "x";
    AppSettings app;
    app.directoryURL = "http://127.0.0.1:9/3d-tests/";
    // Registering again hands the scenes the changed address, so it has to happen before enter().
    registerScenes(*engine, app);
    engine->log().clear();
    enter();
    const auto lines = engine->log().texts();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("127.0.0.1"), std::string::npos) << lines[0];
    EXPECT_TRUE(active("reconnectPrompt"));
    auto list = entries();
    // Files come back from the store in no promised order. Sorting starts after the heading, which
    // must stay first.
    std::sort(list.begin() + 1, list.end());
    EXPECT_EQ(list, (std::vector<std::string>{"Select dataset", "notes", "stored \u2713"}));

    // Reconnect while the directory is still away: the prompt comes back, the list stays.
    click("reconnectButton");
    EXPECT_TRUE(active("reconnectPrompt"));
    // The heading, "notes" and "stored": a failed retry neither empties the list nor adds the
    // stored names a second time.
    EXPECT_EQ(entries().size(), 3u);
    click("proceedOffline");
    EXPECT_FALSE(active("reconnectPrompt"));
    EXPECT_TRUE(active("reconnectSymbol"));
    EXPECT_TRUE(catalogue().requestOffline);
}

TEST_F(CatalogueFixture, ReconnectWhileUnreachableChangesNothing) {
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    EXPECT_TRUE(active("reconnectPrompt"));
    const auto before = entries();
    click("reconnectButton");
    EXPECT_TRUE(active("reconnectPrompt"));
    EXPECT_EQ(entries(), before);
    // A failed reconnect is not a choice to work offline; the flag is set by proceedOffline, as
    // the test above shows.
    EXPECT_FALSE(catalogue().requestOffline);
}

TEST_F(CatalogueFixture, StartingRaisesNoSelectionAndTheHeadingChangesNothing) {
    // With a dataset on the server, a selection raised by mistake would have something to fetch
    // and would show up in the checks below.
    server.put("cavity", datasetBundle());
    enter();
    EXPECT_EQ(element<Dropdown>("dropdownObject").value(), 0);
    EXPECT_EQ(catalogue().getActiveURL(), "");
    select(0); // already selected: nothing
    EXPECT_FALSE(catalogue().downloader->downloading);
}

TEST_F(CatalogueFixture, AReconnectThatReachesTheDirectoryClearsTheOfflineChoice) {
    server.put("cavity", datasetBundle());
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    click("proceedOffline");
    ASSERT_TRUE(catalogue().requestOffline);
    // Being reachable again changes nothing by itself: the symbol only brings the prompt back, and
    // the button in the prompt then reads the directory and clears the flag.
    platform->reachability.setMode(ReachabilityMode::Online);
    click("reconnectSymbol");
    EXPECT_TRUE(active("reconnectPrompt"));
    click("reconnectButton");
    EXPECT_FALSE(catalogue().requestOffline);
    EXPECT_FALSE(active("reconnectPrompt"));
    EXPECT_FALSE(active("reconnectSymbol"));
    // No check mark here: the dataset is listed from the server but has not been downloaded.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
}

TEST_F(CatalogueFixture, AnUnreadableDirectoryIsExplainedUnderTheDropdown) {
    struct Case {
        const char* what;
        bool storeHoldsOne;
        std::string ending;
    };
    const Case cases[] = {
        {"empty store", false, "No datasets are stored on this device either."},
        {"a stored dataset", true, "The list shows the datasets stored on this device."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases use the same data folder, so the store is emptied first to keep the result
        // independent of their order.
        std::filesystem::remove_all(dataFolder() / "assetbundles");
        if (c.storeHoldsOne) {
            std::filesystem::create_directories(dataFolder() / "assetbundles");
            std::ofstream(dataFolder() / "assetbundles" / "stored.glb") << "x";
        }
        AppSettings app;
        app.directoryURL = "http://127.0.0.1:9/3d-tests/";
        registerScenes(*engine, app);
        // The number of texts before entering is also the index of the first one logged by this
        // request, used below to find its error.
        const std::size_t logged = engine->log().texts().size();
        enter(kSimulationsScene);
        ASSERT_TRUE(active("listingStatusText"));
        const std::string note = text("listingStatusText");
        // Searching backwards from position 0 can only match at the start, so a result of 0 means
        // the note begins with this text.
        EXPECT_EQ(note.rfind("The dataset directory could not be read (", 0), 0u) << note;
        // The reason is this request's own error text, as the log has it (each attempt's text
        // differs: curl's names the milliseconds it tried for).
        ASSERT_GT(engine->log().texts().size(), logged);
        EXPECT_NE(note.find(engine->log().texts()[logged]), std::string::npos) << note;
        EXPECT_TRUE(note.ends_with(c.ending)) << note;
    }
    // A directory that answers: the note goes.
    AppSettings app;
    app.directoryURL = server.directoryURL();
    registerScenes(*engine, app);
    enter();
    EXPECT_FALSE(active("listingStatusText"));
}

TEST_F(CatalogueFixture, OfflineAtStartTheReconnectSymbolKeepsTheStateTheSceneGaveIt) {
    platform->reachability.setMode(ReachabilityMode::Offline);
    for (const bool authored : {false, true}) {
        SCOPED_TRACE(authored ? "authored shown" : "authored hidden");
        engine->loadSceneNow(kOverlapScene);
        engine->scene().findIncludingInactive("reconnectSymbol")->setActive(authored);
        engine->runFrame(); // the start hooks
        EXPECT_TRUE(active("reconnectPrompt"));
        EXPECT_EQ(active("reconnectSymbol"), authored);
    }
}
