// The catalogue against a server that sends too much or answers too late: the caps and time
// limits end the request, the user is told, and the frame is held no longer than the limit.
#include "tests/catalogue/CatalogueFixture.h"

#include <algorithm>

using namespace flowlens;
using namespace flowlens::test;

namespace {
// Runs the dataset catalogue against the fixture's local server with caps set low, answers made
// long or slow, or folders it must leave alone. A test fills the server, sets limits with
// useLimits where it needs them, calls enter to start the scene, then acts as the user through
// select and click. Results are read from the dropdown entries, the prompts and status text, the
// engine's log and the files on disk. Limits are set before enter, because the listing is already
// fetched under them while the scene starts.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}
// Runs the step once and returns its elapsed real time. The steady clock keeps a change of the
// system time out of the result. A failed ASSERT inside the step leaves only the step, so the
// caller still gets a time and goes on.
double secondsOf(const std::function<void()>& step) {
    const auto started = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}
} // namespace

TEST_F(CatalogueFixture, AListingOverItsCapIsRefusedAndTheStoreIsListed) {
    server.put("cavity", datasetBundle());
    CatalogueLimits limits;
    // Even the index page for a single dataset is longer than 256 bytes, so this cap is reached
    // with the smallest useful server.
    limits.listingBytes = 256;
    useLimits(limits);
    enter();
    EXPECT_TRUE(contains(engine->log().texts(),
                         "The server sent more than 256 bytes for the dataset list"));
    EXPECT_TRUE(active("reconnectPrompt"));
    // Only the placeholder is left: no entry is made from the part of the page that arrived before
    // the cap.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));
}

TEST_F(CatalogueFixture, SilentServersHoldTheFrameOnlyForTheTimeLimits) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    CatalogueLimits limits;
    // Both limits are 1 s against answers delayed by 4 s, so each wait must end on its limit and
    // not on the answer.
    limits.listingSeconds = 1;
    limits.sizeQuerySeconds = 1;
    useLimits(limits);

    // The index page answers after 4 s: the listing gives up after 1 s, as without internet.
    server.delay("", std::chrono::seconds(4));
    const double listing = secondsOf([&] { enter(); });
    // The bound lies between the 1 s limit and the 4 s delay. A listing that waited for the answer
    // would need at least 4 s and fail here, while a slow machine still has about 2 s to spare.
    EXPECT_LT(listing, 3.0);
    EXPECT_TRUE(active("reconnectPrompt"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));

    // The size query answers after 4 s: the prompt says so after 1 s and both answers work.
    server.delay("", std::chrono::milliseconds(0));
    // Only the dataset's own file is slow now. The index page answers at once again, so
    // reconnecting can list the dataset before the size query runs into its limit.
    server.delay("cavity", std::chrono::seconds(4));
    click("reconnectButton");
    ASSERT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
    // The size query runs within the selection, so timing select alone covers it, and the prompt's
    // text can be checked straight after.
    const double query = secondsOf([&] { select(1); });
    EXPECT_LT(query, 3.0);
    EXPECT_EQ(text("downloadPromptText"),
              "Would you like to save this file (unknown size) on your device or just visualize "
              "it once?");
    // The download asks for the same file as the size query, so the delay is lifted before the
    // answer is clicked.
    server.delay("cavity", std::chrono::milliseconds(0));
    click("downloadNoButton");
    EXPECT_TRUE(waitForStatus("Downloading successful"));
}

TEST_F(CatalogueFixture, AHealthySlowDownloadHasNoTimeLimitUnlessOneIsSet) {
    // The Http service's own limits, as the app makes it.
    restartWith(HttpSettings{});
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    // Three seconds at a healthy rate (far above the stall rule's 100 bytes a second).
    server.slow("cavity", std::chrono::seconds(3));

    // With a time limit set, the transfer that takes longer fails.
    CatalogueLimits limited;
    // Half of the 3 s that the slowed transfer needs, so the limit strikes while data is still
    // arriving at a good rate.
    limited.downloadSeconds = 1.5;
    useLimits(limited);
    enter();
    select(1);
    click("downloadNoButton");
    ASSERT_TRUE(waitForStatus("Downloading failed"));
    const std::vector<std::string> lines = engine->log().texts();
    // Only the leading 15 is matched because the measured time varies after it: a limit of 1.5 s
    // may be reported as 1500 or 1503 milliseconds.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Operation timed out after 15");
    }));

    // Without one (the default), it takes the time it needs, saved or viewed once.
    useLimits(CatalogueLimits{});
    for (const char* button : {"downloadYesButton", "downloadNoButton"}) {
        SCOPED_TRACE(button);
        // The dataset has to be unstored in both rounds. A copy kept by the "yes" round would be
        // loaded from the device without a prompt, and would also break the check that "no" leaves
        // no file.
        std::filesystem::remove_all(dataFolder() / "assetbundles");
        enter();
        select(1);
        // The ASSERT in this step ends the step and not the test, so the expectations below still
        // run after a load that never finishes.
        const double took = secondsOf([&] {
            click(button);
            ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->downloading; }, 30));
        });
        // Just under the 3 s the server takes. A shorter time would mean the slow transfer was not
        // what the test measured.
        EXPECT_GT(took, 2.5);
        EXPECT_TRUE(catalogue().downloader->obj);
        EXPECT_EQ(catalogue().downloader->JsonText, kDescription);
        // The file must exist exactly when the "yes" button was clicked. One side is made a
        // std::string so that the texts are compared and not two pointers.
        EXPECT_EQ(std::filesystem::exists(dataFolder() / "assetbundles" / "cavity.glb"),
                  button == std::string("downloadYesButton"));
    }
}

TEST_F(CatalogueFixture, ADescriptionOverItsCapIsNotShownNorStored) {
    server.put("cavity", datasetBundle());
    // Trailing spaces are allowed after a JSON value, so the size is the only thing wrong with
    // this description: the 2048 spaces alone are twice the cap of 1024.
    server.put("cavity.json", std::string(kDescription) + std::string(2048, ' '));
    CatalogueLimits limits;
    limits.descriptionBytes = 1024;
    useLimits(limits);
    const std::string refused = "The server sent more than 1024 bytes for the dataset description";
    for (const char* button : {"downloadNoButton", "downloadYesButton"}) {
        SCOPED_TRACE(button);
        enter();
        // Both rounds log the same refusal. Searching only from this count onwards keeps the first
        // round's line from passing the second round.
        const std::size_t before = engine->log().lines().size();
        select(1);
        click(button);
        ASSERT_TRUE(runUntil([&] { return !catalogue().downloader->downloading; }));
        // The scene looks at the downloader's flag at intervals, so the dropdown may be freed some
        // frames after the flag has dropped. That needs a wait of its own.
        ASSERT_TRUE(runUntil([&] { return element<Dropdown>("dropdownObject").interactable; }));
        EXPECT_TRUE(contains(logSince(before), refused));
        // Empty, not the first 1024 bytes: a cut description is dropped as a whole.
        EXPECT_EQ(catalogue().downloader->JsonText, "");
        EXPECT_FALSE(active("legend"));
        EXPECT_TRUE(catalogue().obj); // the dataset itself is shown
    }
    // Saved without its description, the dataset would count as stored: it is not kept.
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{}));
    // A stored dataset carries a check mark after its name. The plain name shows that the "yes"
    // round did not leave it counted as stored.
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
}

TEST_F(CatalogueFixture, AStoredDescriptionOverItsCapIsNotReadNorShown) {
    // Stored before (by hand, or by an older flowlens): the load reads no more than the cap.
    server.put("cavity", datasetBundle());
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    // The bundle beside the description is a good one, so the load succeeds and the description is
    // the only part refused. The temporary stream is closed at the end of the statement, before
    // the scene reads the file.
    std::ofstream(dataFolder() / "assetbundles" / "cavity.glb", std::ios::binary)
        << datasetBundle();
    const auto description = dataFolder() / "assetbundles" / "cavity.json";
    // 1 << 20 is 1048576 bytes, or 1 MB. One space more than that, plus the description itself,
    // goes over the default cap, which this test leaves as it is.
    std::ofstream(description, std::ios::binary)
        << std::string(kDescription) + std::string((1 << 20) + 1, ' ');
    enter();
    // The dataset is found in the store, so selecting it starts the load at once and there is no
    // prompt to answer.
    select(1);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_TRUE(contains(engine->log().texts(),
                         "Could not read " + description.string() + ": it holds more than 1 MB"));
    EXPECT_EQ(catalogue().downloader->JsonText, "");
    EXPECT_FALSE(active("legend"));
    EXPECT_TRUE(catalogue().obj); // the dataset itself is shown
}

// Checks the text-to-size conversion alone, without a server or a scene. Only plain digits that
// fit a signed 64-bit count give a size; a sign, a fraction, an exponent, a space or an overflow
// gives "unknown size".
TEST(SizeText, OnlyCountsAFileCanHaveAreSizes) {
    // One MB is 1048576 bytes, so 3145728 gives 3. The largest count is 2^63 - 1, a hair under
    // 2^43 MB, and is shown rounded up as 8796093022208; one byte more no longer fits and has no
    // size.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", "0 MB"},
        {"3145728", "3 MB"},
        {"9223372036854775807", "8796093022208 MB"}, // the largest signed 64-bit count
        {"9223372036854775808", "unknown size"},
        {"1000000000000000000000000000000", "unknown size"}, // 10^30
        {"-1", "unknown size"},
        {"-9223372036854775808", "unknown size"},
        {"1e30", "unknown size"},
        {"3.5", "unknown size"},
        {"+5", "unknown size"},
        {"", "unknown size"},
        {"lots", "unknown size"},
        {"12 34", "unknown size"},
    };
    for (const auto& [length, text] : cases) {
        EXPECT_EQ(DropdownSelection::sizeText(length), text) << length;
    }
}

TEST_F(CatalogueFixture, ALongDescriptionIsLoggedCutAndEscaped) {
    // A terminal title change up front, then far more than the log takes.
    const std::string title = "\x1b]0;owned\x07";
    // The 10000 spaces take the text past the 4096 bytes that are logged, whatever the length of
    // the description in the middle.
    const std::string description = title + kDescription + std::string(10000, ' ');
    server.put("cavity", datasetBundle());
    server.put("cavity.json", description);
    enter();
    select(1);
    click("downloadNoButton");
    ASSERT_TRUE(waitForStatus("Downloading successful"));
    EXPECT_EQ(catalogue().downloader->JsonText, description); // the legend reads it whole
    // The cut is counted in bytes of the original text, before escaping. The title takes 10 of the
    // 4096 bytes, so 4086 bytes follow it, although its two control bytes grow to four characters
    // each in the log. The last line gives the number of bytes left out.
    const std::string logged =
        "\\x1B]0;owned\\x07" + description.substr(title.size(), 4096 - title.size()) + "\n... (" +
        std::to_string(description.size() - 4096) + " more bytes of the description not logged)";
    EXPECT_TRUE(contains(engine->log().texts(), logged));
}

TEST_F(CatalogueFixture, APathologicalLineIsSkippedAndTheListGoesOn) {
    server.put("cavity", datasetBundle());
    std::string hostile;
    // Each piece is 13 characters, so this makes one line of 260000 characters with 20000 opened
    // links and not one closed, which drives the line matcher to its limit.
    for (int i = 0; i < 20000; ++i) {
        hostile += "<a href=\"x\">y";
    }
    std::string page = server.indexPage();
    const std::size_t cavity = page.find("<tr><td><a href=\"cavity\">");
    // Without this stop, a changed page layout would pass npos to insert, which throws.
    ASSERT_NE(cavity, std::string::npos);
    // The two bad lines go in front of the cavity row, so the dataset is listed only if reading
    // continues after them.
    page.insert(cavity, hostile + "\n" + hostile + "\n");
    server.setIndex(page);
    enter();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
    const auto lines = engine->log().texts();
    const auto skipped = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("regex match limit exceeded") != std::string::npos;
    });
    // Two lines were skipped but the reason is logged once; the number of lines is given at the
    // end of that message.
    EXPECT_EQ(skipped, 1);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.ends_with("; 2 lines of the dataset list skipped");
    }));
    engine->runFrame();
    // The notice is added to the usual status and does not replace it.
    EXPECT_EQ(text("statusText"),
              "Searching for the marker (2 lines of the dataset list could not be read)");
}

TEST_F(CatalogueFixture, ALinkedStoreOrTemporaryFolderIsNeitherReadNorChanged) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    // A sibling of the data folder and not a folder inside it, so clearing the data folder does
    // not remove it and the test has to do so itself.
    const std::filesystem::path elsewhere = dataFolder().string() + "-elsewhere";
    const std::string bundle = datasetBundle();
    // One round for each folder that can be a link. An empty note means that the listing is not
    // affected and nothing is shown under the dropdown.
    struct Case {
        const char* folder;
        std::string shownNote; // under the dropdown
        std::string saveRefusal;
    };
    const std::string store = (dataFolder() / "assetbundles").string();
    const std::string temp = (dataFolder() / "downloads-in-progress").string();
    const std::string link = " is a symbolic link to " + elsewhere.string();
    // A linked store is refused for listing, loading and saving. A linked temporary folder matters
    // only when saving, so it has no note but still a refusal.
    const std::vector<Case> cases = {
        {"assetbundles",
         store + link + "; flowlens lists and loads datasets only from a folder of its own",
         store + link + "; flowlens saves and deletes datasets only in a folder of its own"},
        {"downloads-in-progress", "",
         temp + link + "; flowlens saves and deletes datasets only in a folder of its own"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // remove_all deletes a symbolic link itself and not what it points to, so the link from
        // the round before goes away here. It must be gone before the new one is made, as creating
        // a link over an existing path fails.
        std::filesystem::remove_all(dataFolder() / "assetbundles");
        std::filesystem::remove_all(dataFolder() / "downloads-in-progress");
        std::filesystem::remove_all(elsewhere);
        // What is elsewhere looks like a stored dataset: it must not be listed nor loaded.
        std::filesystem::create_directories(elsewhere);
        std::ofstream(elsewhere / "cavity.glb", std::ios::binary) << bundle;
        std::filesystem::create_directory_symlink(elsewhere, dataFolder() / c.folder);
        // The round before ended with a 16-byte listing cap; the defaults are restored so that the
        // server's list can be read again.
        useLimits(CatalogueLimits{});
        enter();
        if (!c.shownNote.empty()) { // said once in the log
            const std::vector<std::string> logged = engine->log().texts();
            EXPECT_EQ(std::count(logged.begin(), logged.end(), c.shownNote), 1);
        }
        EXPECT_EQ(active("listingStatusText"), !c.shownNote.empty());
        if (!c.shownNote.empty()) {
            EXPECT_EQ(text("listingStatusText"), c.shownNote);
        }
        // The name comes from the server's list. It has no check mark, although a file of that
        // name lies behind the link.
        ASSERT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity"}));
        select(1);
        EXPECT_TRUE(active("downloadPrompt")); // not "Loading from device..."
        click("downloadYesButton");
        // The refusal is part of the status, so the user learns why the save failed and not only
        // that it did.
        ASSERT_TRUE(waitForStatus("Loading from file failed (" + c.saveRefusal + ")"));
        const auto& lines = engine->log().lines();
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.kind == LogKind::Error && line.text == c.saveRefusal;
        }));
        EXPECT_TRUE(element<Dropdown>("dropdownObject").interactable);
        // Viewing once still works.
        select(0);
        select(1);
        click("downloadNoButton");
        EXPECT_TRUE(waitForStatus("Downloading successful"));
        // Without the directory's list the linked store lists nothing, and both notes show.
        CatalogueLimits tiny;
        // Far below the size of the index page, so the directory fails and the store is the only
        // source left for the list.
        tiny.listingBytes = 16;
        useLimits(tiny);
        enter();
        // Had the link been followed, cavity would be listed here as a stored dataset.
        EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset"}));
        EXPECT_TRUE(
            text("listingStatusText").starts_with("The dataset directory could not be read"));
        EXPECT_TRUE(text("listingStatusText").ends_with(c.shownNote));
        std::vector<std::string> there;
        for (const auto& entry : std::filesystem::directory_iterator(elsewhere)) {
            there.push_back(entry.path().filename().string());
        }
        // Neither the refused save nor the view has added a file behind the link or removed the
        // one there.
        EXPECT_EQ(there, (std::vector<std::string>{"cavity.glb"}));
        std::ifstream in(elsewhere / "cavity.glb", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bundle);
    }
    std::filesystem::remove_all(elsewhere);
}

TEST_F(CatalogueFixture, ASecondFlowlensOnTheDataFolderSavesAndDeletesNothing) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    server.put("stored", datasetBundle());
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    std::ofstream(dataFolder() / "assetbundles" / "stored.glb", std::ios::binary)
        << datasetBundle();
    std::filesystem::create_directories(dataFolder() / "downloads-in-progress");
    const auto running = dataFolder() / "downloads-in-progress" / "download-AbC123.part";
    // A file such as a running download leaves in the temporary folder. It must outlast both the
    // start and the refused saves of the second platform.
    std::ofstream(running, std::ios::binary) << "the first one's download";

    // The fixture's platform is the first flowlens; the second starts beside it.
    PlatformSettings settings;
    settings.dataFolder = dataFolder().string();
    settings.network = ReachabilityMode::Online;
    // The fixture's platform is still alive and holds the data folder, so this one starts without
    // owning it.
    AppPlatform second(settings);
    EXPECT_FALSE(second.files.ownsDataFolder());
    EXPECT_TRUE(std::filesystem::exists(running)); // not cleared: it is the first one's
    // The first engine is set aside, not destroyed. The fixture's helpers work on the engine
    // member, so from here on enter, select and click drive the second flowlens.
    std::unique_ptr<Engine> first = std::move(engine);
    engine = std::make_unique<Engine>(second.services(&ar));
    AppSettings app;
    app.directoryURL = server.directoryURL();
    // The new engine knows no scenes yet; they must be registered before enter.
    registerScenes(*engine, app);
    enter();
    const std::string reason = "Another flowlens is using the data folder " +
                               dataFolder().string() + ": this one saves and deletes nothing there";
    EXPECT_TRUE(contains(engine->log().texts(), reason));
    // The user sees it under the dropdown for the scene's life.
    EXPECT_TRUE(active("listingStatusText"));
    EXPECT_EQ(text("listingStatusText"), reason);

    // Viewing once works; saving ends with the reason as the error line and in the status;
    // deleting keeps the file and says why.
    ASSERT_EQ(entries(), (std::vector<std::string>{"Select dataset", "cavity", "stored \u2713"}));
    select(1);
    click("downloadNoButton");
    EXPECT_TRUE(waitForStatus("Downloading successful"));
    select(0);
    select(1);
    click("downloadYesButton");
    EXPECT_TRUE(waitForStatus("Loading from file failed (" + reason + ")"));
    const auto& lines = engine->log().lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
        return line.kind == LogKind::Error && line.text == reason;
    }));
    // Entry 2 is the stored dataset. Reading from the store is still allowed without owning the
    // folder, so it loads at once.
    select(2);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    click("deleteFromDeviceButton");
    click("deleteYes");
    engine->runFrame();
    EXPECT_EQ(text("statusText"), "The file was not deleted (" + reason + ")");
    EXPECT_EQ(text("listingStatusText"), reason);
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"stored.glb"}));
    EXPECT_TRUE(std::filesystem::exists(running));

    // Offline the list is the store's: a refused deletion leaves the dataset in it.
    second.reachability.setMode(ReachabilityMode::Offline);
    enter();
    // Offline the unstored cavity drops out, which moves the stored dataset from entry 2 to entry
    // 1.
    ASSERT_EQ(entries(), (std::vector<std::string>{"Select dataset", "stored \u2713"}));
    select(1);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    click("deleteFromDeviceButton");
    click("deleteYes");
    engine->runFrame();
    EXPECT_EQ(text("statusText"), "The file was not deleted (" + reason + ")");
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "stored \u2713"}));
    EXPECT_EQ(storeFiles(), (std::vector<std::string>{"stored.glb"}));

    // This destroys the second engine while the platform it was built on still exists. Left to the
    // fixture's teardown, it would outlive that platform, which is local to this test.
    engine = std::move(first);
}

TEST_F(CatalogueFixture, NamesWithSpecialCharactersFetchTheFilesTheyName) {
    struct Case {
        std::string file;   // on the server
        std::string listed; // the link text, as the page writes it
        std::string entry;  // in the dropdown
    };
    // An underscore is shown as a space, so "a b" and "a_b" look alike in the dropdown and only
    // their position tells them apart. The entity in "heat &amp; mass" stays as written in the
    // entry, yet the file requested is "heat & mass".
    const std::vector<Case> cases = {
        {"a b", "a b", "a b"},
        {"a_b", "a_b", "a b"},
        {"heat & mass", "heat &amp; mass", "heat &amp; mass"},
        {"b#frag", "b#frag", "b#frag"},
        {"100%", "100%", "100%"},
        {"why?not", "why?not", "why?not"},
        {"Str\xc3\xb6mung", "Str\xc3\xb6mung", "Str\xc3\xb6mung"},
    };
    std::string page = "<html><body><table>\n";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each file is told apart by its description's number.
        server.put(cases[i].file, datasetBundle());
        server.put(cases[i].file + ".json", "{\"PLYScale\": " + std::to_string(i + 1) + "}\n");
        // Each link has the same target, so the name of the file can only come from the link's
        // text.
        page += "<tr><td><a href=\"x\">" + cases[i].listed + "</a></td></tr>\n";
    }
    server.setIndex(page + "</table></body></html>\n");
    enter();
    std::vector<std::string> expected{"Select dataset"};
    for (const Case& c : cases) {
        expected.push_back(c.entry);
    }
    ASSERT_EQ(entries(), expected);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].listed);
        const std::string description = "{\"PLYScale\": " + std::to_string(i + 1) + "}\n";
        // Entry 0 is the placeholder, so case i is entry i + 1; "a_b", case 1, is entry 2 and must
        // bring the description numbered 2.
        select(static_cast<int>(i) + 1);
        // A size instead of "unknown size" shows that the size query, too, reached the file under
        // its special name.
        EXPECT_NE(text("downloadPromptText").find("(0 MB)"), std::string::npos);
        click("downloadYesButton");
        ASSERT_TRUE(waitForStatus("Loading from file successful"));
        EXPECT_EQ(catalogue().downloader->JsonText, description);
        // The store uses the name as listed and not as requested, so the file here is "heat &amp;
        // mass.glb", and "a b" and "a_b" stay two files.
        EXPECT_TRUE(
            std::filesystem::exists(dataFolder() / "assetbundles" / (cases[i].listed + ".glb")));
        select(0);
    }
    // Stored under the names as listed, each is found again.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Checked after all the saves, so a dataset that overwrote or hid another's mark would
        // show up here.
        EXPECT_EQ(entries()[i + 1], cases[i].entry + " \u2713");
    }
}
