/*
 * Checks how dataset names map to description addresses and to files in the local store, and what
 * is loaded from there. Apart from the pure string rules, the tests put files straight into the
 * fixture's assetbundles folder, enter the scene, and compare the dropdown entries with what the
 * downloader answers. Working offline makes the stored files the source of the list.
 */
#include "catalogue/Downloader.h"
#include "tests/catalogue/CatalogueFixture.h"

#include <fstream>

using namespace flowlens;
using namespace flowlens::test;

TEST(Downloader, ExtensionRule) {
    struct Case {
        std::string in, out;
    };
    // Only a dot in the last segment counts, and only the last such dot: "flow.old.glb" loses
    // ".glb" and keeps ".old", while the dot in "a.b/c" belongs to a folder and stays.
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
    EXPECT_EQ(Downloader::lastSegment("https://host/3d-tests/flow.old"), "flow.old");
}

TEST_F(CatalogueFixture, StoreLayoutCheckAndDelete) {
    enter();
    Downloader& d = *catalogue().downloader;
    const auto store = dataFolder() / "assetbundles";
    // An ofstream creates no folders, so the store must already exist here; tests that write
    // before enter() create it themselves.
    std::ofstream(store / "flow.old.glb") << "bundle";
    EXPECT_TRUE(d.CheckForDownload("flow.old"));
    EXPECT_FALSE(d.CheckForDownload("flow"));
    // This path resolves to the very file that exists, so the answer is false only because the
    // name itself is refused.
    EXPECT_FALSE(d.CheckForDownload("../assetbundles/flow.old"));
    std::ofstream(store / "flow.old.json") << "{}";
    d.DeleteFile("flow.old");
    EXPECT_TRUE(storeFiles().empty());
    d.DeleteFile("flow.old"); // nothing there: no error
    EXPECT_THROW(d.DeleteFile("../outside"), PlatformError);
    d.unloadAssets();
    EXPECT_EQ(d.objAsset, nullptr);
}

TEST_F(CatalogueFixture, TheCheckMarkIsTheAnswerOfCheckForDownload) {
    // Store files whose names, cut before their extension, are no dataset names the store
    // accepts (".glb" gives "", "..glb" gives ".", "a\\b.glb" a backslash) are listed offline,
    // but they are not stored datasets: no check mark, and choosing them asks to download.
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    for (const char* file :
         {"cavity.glb", "cavity.json", ".glb", "..glb", "a\\b.glb", "x.glb.glb"}) {
        std::ofstream(dataFolder() / "assetbundles" / file) << "x";
    }
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    const auto list = entries();
    const auto& names = catalogue().onlineDatasets;
    ASSERT_EQ(list.size(), names.size() + 1);
    std::vector<std::string> checked;
    // Entry 0 is the heading, so entry k shows the name at k - 1.
    for (std::size_t k = 1; k < list.size(); ++k) {
        const std::string& name = names[k - 1];
        SCOPED_TRACE("\"" + name + "\"");
        // The check mark takes three bytes in UTF-8, four with its space; the size test keeps
        // substr from starting before the string.
        const bool mark = list[k].size() >= 4 && list[k].substr(list[k].size() - 4) == " \u2713";
        EXPECT_EQ(mark, catalogue().downloader->CheckForDownload(name));
        if (mark) {
            checked.push_back(name);
        }
    }
    std::sort(checked.begin(), checked.end());
    EXPECT_EQ(checked, (std::vector<std::string>{"cavity", "x.glb"}));
}

TEST_F(CatalogueFixture, StoredBundleWithoutDescriptionLoadsWithEmptyText) {
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    {
        // The inner scope closes the stream, so the whole bundle is on disk before anything reads
        // it.
        std::ofstream out(dataFolder() / "assetbundles" / "flow.old.glb", std::ios::binary);
        out << datasetBundle();
    }
    platform->reachability.setMode(ReachabilityMode::Offline);
    enter();
    EXPECT_EQ(entries(), (std::vector<std::string>{"Select dataset", "flow.old \u2713"}));
    const std::size_t before = engine->log().lines().size();
    select(1);
    ASSERT_TRUE(waitForStatus("Loading from file successful"));
    EXPECT_EQ(catalogue().downloader->JsonText, "");
    const auto lines = logSince(before);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Json Exists"), 0);
    EXPECT_FALSE(active("legend"));
    // The held bundle is released by the next load and by unloadAssets.
    Handle<SceneObject> held = catalogue().downloader->obj;
    // The copied handle does not keep the object alive: it turns false once unloadAssets has
    // released the bundle.
    EXPECT_TRUE(held);
    catalogue().downloader->unloadAssets();
    EXPECT_FALSE(held);
}
