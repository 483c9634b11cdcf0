#include "catalogue/Downloader.h"
#include "tests/catalogue/CatalogueFixture.h"

#include <fstream>

using namespace flowlens;
using namespace flowlens::test;

TEST(Downloader, ExtensionRule) {
    struct Case {
        std::string in, out;
    };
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
    std::ofstream(store / "flow.old.glb") << "bundle";
    EXPECT_TRUE(d.CheckForDownload("flow.old"));
    EXPECT_FALSE(d.CheckForDownload("flow"));
    EXPECT_FALSE(d.CheckForDownload("../assetbundles/flow.old"));
    std::ofstream(store / "flow.old.json") << "{}";
    d.DeleteFile("flow.old");
    EXPECT_TRUE(storeFiles().empty());
    d.DeleteFile("flow.old"); // nothing there: no error
    EXPECT_THROW(d.DeleteFile("../outside"), PlatformError);
    d.unloadAssets();
    EXPECT_EQ(d.objAsset, nullptr);
}

TEST_F(CatalogueFixture, StoredBundleWithoutDescriptionLoadsWithEmptyText) {
    std::filesystem::create_directories(dataFolder() / "assetbundles");
    {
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
    EXPECT_TRUE(held);
    catalogue().downloader->unloadAssets();
    EXPECT_FALSE(held);
}
