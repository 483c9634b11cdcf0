// Staged files: a file written beside its target takes the target's place only at its commit,
// and two of them (a bundle and its description) go into place together or not at all.
#include "platform/assets/gltf/AtomicFile.h"
#include "platform/assets/gltf/SpoolFile.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

namespace flowlens::gltf {
namespace {

namespace fs = std::filesystem;

std::map<std::string, std::string> folderContent(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        out[entry.path().filename().string()] =
            entry.is_directory() ? "folder" : std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

class AtomicFileTest : public ::testing::Test {
protected:
    test::ScratchFolder m_scratch{"flowlens-atomic"};
    const fs::path& m_dir = m_scratch.path();

    StagedFile stage(const std::string& name, const std::string& text) {
        auto staged = StagedFile::stage(m_dir / name, [&](int fd, const std::string& target) {
            return writeAllTo(fd, std::as_bytes(std::span(text.data(), text.size())), target);
        });
        EXPECT_TRUE(staged) << staged.error();
        return std::move(staged).value();
    }
};

TEST_F(AtomicFileTest, AStagedFileTakesItsPlaceOnlyAtItsCommit) {
    std::ofstream(m_dir / "data") << "before";
    {
        StagedFile dropped = stage("data", "never");
        EXPECT_EQ(dropped.temporary().parent_path(), m_dir);
        EXPECT_EQ(folderContent(m_dir).size(), 2u);
    }
    EXPECT_EQ(folderContent(m_dir), (std::map<std::string, std::string>{{"data", "before"}}));
    StagedFile kept = stage("data", "after");
    ASSERT_TRUE(kept.commit());
    EXPECT_EQ(folderContent(m_dir), (std::map<std::string, std::string>{{"data", "after"}}));
}

TEST_F(AtomicFileTest, TwoFilesGoIntoPlaceTogetherOrNotAtAll) {
    // A re-pack whose bundle could not take its place left the new description beside the old
    // bundle; a folder in the bundle's place stands in for any failure of that last step.
    for (const bool earlier : {true, false}) {
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "bundle" / "in the way");
        if (earlier) {
            std::ofstream(m_dir / "bundle.json") << "the description before";
        }
        const auto before = folderContent(m_dir);
        StagedFile description = stage("bundle.json", "the new description");
        StagedFile bundle = stage("bundle", "the new bundle");
        const Status placed = commitTogether(description, bundle);
        ASSERT_FALSE(placed) << earlier;
        EXPECT_NE(placed.error().find("cannot move the finished file to \"" +
                                      (m_dir / "bundle").string() + "\""),
                  std::string::npos)
            << placed.error();
        bundle = StagedFile();
        description = StagedFile();
        EXPECT_EQ(folderContent(m_dir), before) << earlier;
    }
    // Without anything in the way both are in place, and nothing else is left.
    fs::remove_all(m_dir / "bundle");
    std::ofstream(m_dir / "bundle") << "the bundle before";
    StagedFile description = stage("bundle.json", "the new description");
    StagedFile bundle = stage("bundle", "the new bundle");
    ASSERT_TRUE(commitTogether(description, bundle));
    EXPECT_EQ(folderContent(m_dir),
              (std::map<std::string, std::string>{{"bundle", "the new bundle"},
                                                  {"bundle.json", "the new description"}}));
}

} // namespace
} // namespace flowlens::gltf
