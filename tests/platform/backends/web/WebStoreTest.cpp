// The browser store against a fake page: which paths are mirrored, and a stored bundle's bytes
// read from OPFS (a file the page left there only) or from the page's file system.
#include "platform/backends/web/WebStore.h"
#include "platform/backends/web/WebStoreRead.h"
#include "tests/support/FakeWebJs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace flowlens::web {
namespace {

namespace fs = std::filesystem;

// The length is passed explicitly because the bytes carry no terminator, and a zero byte among
// them would otherwise cut the text short.
std::string text(const gltf::SharedBytes& bytes) {
    return std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

TEST(WebStoreTest, OnlyFilesInsideTheDataFolderAreMirrored) {
    FakeWebJs page;
    const WebStore store("/flowlens");
    store.persist("/flowlens/assetbundles/cavity.glb");
    store.persist("/flowlens"); // the folder itself
    // Begins with the same letters as the data folder but is a different folder: comparing the
    // bare prefix "/flowlens" would wrongly let it through.
    store.persist("/flowlensother/x.json");
    store.persist("/screenshots/a.png");
    store.remove("/flowlens/assetbundles/cavity.json");
    store.remove("/tmp/x");
    EXPECT_EQ(page.persisted, std::vector<std::string>{"/flowlens/assetbundles/cavity.glb"});
    EXPECT_EQ(page.removed, std::vector<std::string>{"/flowlens/assetbundles/cavity.json"});
    // The page lists both paths as held in its store only, so the different answers below come
    // from the data folder check alone.
    page.lazy.insert("/flowlens/assetbundles/cavity.glb");
    page.lazy.insert("/elsewhere/cavity.glb");
    EXPECT_TRUE(store.inStoreOnly("/flowlens/assetbundles/cavity.glb"));
    EXPECT_FALSE(store.inStoreOnly("/elsewhere/cavity.glb"));

    // Without OPFS the store lasts as long as the page: nothing is asked of it.
    page.available = false;
    const WebStore none("/flowlens");
    none.persist("/flowlens/assetbundles/cavity.glb");
    // The one entry is from the first store; the second added none. The path is also still listed
    // in `lazy`, so the false below is due to OPFS being unavailable.
    EXPECT_EQ(page.persisted.size(), 1u);
    EXPECT_FALSE(none.inStoreOnly("/flowlens/assetbundles/cavity.glb"));
}

TEST(WebStoreTest, AStoredBundleIsReadFromTheStoreOnceThePageHasIt) {
    FakeWebJs page;
    const std::string path = "/flowlens/assetbundles/cavity.glb";
    page.lazy.insert(path);
    auto read = WebStoreRead::start(path);
    ASSERT_NE(page.lastRead(), 0);
    // Kept because later reads in this test move `lastRead()` on, while the first read is finished
    // further down through its own id.
    const int id = page.lastRead();
    EXPECT_EQ(page.reads.at(id).path, path);
    EXPECT_FALSE(read->isDone());
    // Taking the bytes too early gives an error instead of waiting. A second read is used for
    // this, so the first is still whole for the successful take.
    auto early = WebStoreRead::start(path);
    const Result<gltf::SharedBytes> notYet = early->takeBytes();
    ASSERT_FALSE(notYet);
    EXPECT_EQ(notYet.error(), "the read of " + path + " has not finished");

    // The fake page marks a finished read with state 1 and a failed one with -1, as used further
    // down.
    page.reads.at(id).state = 1;
    page.reads.at(id).bytes = "glTF bytes";
    ASSERT_TRUE(read->isDone());
    Result<gltf::SharedBytes> bytes = read->takeBytes();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(text(bytes.value()), "glTF bytes");
    // Taking the bytes already releases the page's copy, while `read` itself is still alive.
    EXPECT_TRUE(page.reads.at(id).released);

    auto failing = WebStoreRead::start(path);
    page.reads.at(page.lastRead()).state = -1;
    page.reads.at(page.lastRead()).error = "The browser store could not read " + path;
    ASSERT_TRUE(failing->isDone());
    const Result<gltf::SharedBytes> failed = failing->takeBytes();
    ASSERT_FALSE(failed);
    // The page's own error text is passed on unchanged.
    EXPECT_EQ(failed.error(), "The browser store could not read " + path);
}

TEST(WebStoreTest, ABundleInThePagesFileSystemIsReadFromThere) {
    FakeWebJs page;
    const fs::path file = fs::temp_directory_path() / "flowlens-webstore-here.glb";
    // The temporary stream closes at the end of this statement, so the file is complete on disk
    // before the read starts.
    std::ofstream(file, std::ios::binary) << "downloaded in this page";
    auto read = WebStoreRead::start(file.string());
    // The path is not in `page.lazy` and the file exists, so the read goes to the file system and
    // is done without the page settling anything.
    EXPECT_TRUE(page.reads.empty()) << "no read of the browser store";
    ASSERT_TRUE(read->isDone());
    Result<gltf::SharedBytes> bytes = read->takeBytes();
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(text(bytes.value()), "downloaded in this page");
    fs::remove(file);
}

} // namespace
} // namespace flowlens::web
