// The index for reading a bundle a time step at a time: the writer derives it from where each
// step's data went, the reader checks it against the file and refuses one that would give a
// step a range without all its data.
#include "platform/assets/gltf/StepRanges.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"
#include "tests/platform/assets/gltf/GltfValidator.h"

#include "platform/core/Errors.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

namespace flowlens::gltf {
namespace {

using namespace testing;
using nlohmann::json;

// Three steps, the second drawing the first one's positions (as pack shares equal points).
GltfDocument sharingDataset() {
    // Accessor 0 holds step 0's positions. Pointing mesh 1 at it leaves step 1's own positions in
    // the document with no primitive that draws them, which gives the tests both a shared view and
    // an unused one.
    GltfDocument doc = makeDataset({.steps = 3, .pointsPerStep = 7});
    doc.meshes[1].primitives[0].attributes[0].accessor = 0;
    return doc;
}

// Writes `doc` with a step index. Node 1 is the container, and its children are the steps. A
// failed write is recorded as a test failure and gives an empty vector, so the caller's next read
// fails too.
std::vector<std::byte> writeIndexed(const GltfDocument& doc, bool meshopt) {
    GlbWriteOptions options;
    options.meshopt = meshopt;
    options.stepContainer = 1;
    auto bytes = GlbWriter::write(doc, options);
    EXPECT_TRUE(bytes) << bytes.error();
    return bytes ? bytes.value() : std::vector<std::byte>{};
}

// Where the bytes of each view lie in buffer 0 (a compressed view's: its stream).
ByteRange viewSpan(const json& document, std::size_t view) {
    const json& v = document["bufferViews"][view];
    // A compressed view's own offset and length describe the data once decompressed; the bytes
    // that are really stored are the ones the extension names. glTF lets byteOffset be left out,
    // meaning 0, while byteLength is required.
    if (v.contains("extensions")) {
        const json& stream = v["extensions"]["EXT_meshopt_compression"];
        return {stream.value("byteOffset", 0u), stream["byteLength"].get<std::uint64_t>()};
    }
    return {v.value("byteOffset", 0u), v["byteLength"].get<std::uint64_t>()};
}

// The span must lie within a single range. With ranges 0 to 10 and 10 to 20, a span from 8 to 12
// is not covered, although the two hold it together.
bool covers(const std::vector<ByteRange>& ranges, const ByteRange& span) {
    for (const ByteRange& r : ranges) {
        if (r.contains(span.offset, span.length)) {
            return true;
        }
    }
    return false;
}

TEST(StepRanges, EachStepGetsTheRangesOfItsDataAndTheHeadTheRest) {
    for (bool meshopt : {false, true}) {
        SCOPED_TRACE(meshopt ? "compressed" : "plain");
        const GltfDocument source = sharingDataset();
        const std::vector<std::byte> glb = writeIndexed(source, meshopt);
        auto read = GlbReader::read(copyBytes(glb));
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(read.value().stepRanges);
        const StepRanges& index = *read.value().stepRanges;
        EXPECT_EQ(index.container, 1u);
        // An assertion that stops the test, as the lines below index steps 0 to 2.
        ASSERT_EQ(index.steps.size(), 3u);

        // Step 0 holds its positions and colours in one range; step 1 its colours, and the
        // range of step 0's positions as well; step 2 one range of its own.
        EXPECT_EQ(index.steps[0].size(), 1u);
        EXPECT_EQ(index.steps[1].size(), 2u);
        EXPECT_EQ(index.steps[2].size(), 1u);
        const json document = splitGlb(glb).json;
        std::vector<char> usedByStep(document["bufferViews"].size(), 0);
        for (std::size_t k = 0; k < 3; ++k) {
            // Accessor numbers come from the source document but are looked up in the written
            // JSON, so this relies on the writer keeping their order.
            for (std::size_t accessor : subtreeAccessors(source, source.nodes[1].children[k])) {
                const std::size_t view = document["accessors"][accessor]["bufferView"];
                usedByStep[view] = 1;
                EXPECT_TRUE(covers(index.steps[k], viewSpan(document, view)))
                    << "step " << k << " view " << view;
            }
        }
        // The animation keys (and step 1's own positions, which nothing draws) belong to no
        // step: they lie in the common ranges.
        ASSERT_FALSE(index.common.empty());
        for (std::size_t view = 0; view < usedByStep.size(); ++view) {
            if (!usedByStep[view]) {
                EXPECT_TRUE(covers(index.common, viewSpan(document, view))) << view;
            }
        }
    }
}

// Each case makes one edit to the JSON of a valid indexed file, so the refusal can only come from
// that edit. The expected text is a part of the message, enough to show which check refused the
// file.
TEST(StepRanges, AnIndexThatLeavesDataOutIsRefused) {
    const std::vector<std::byte> glb = writeIndexed(sharingDataset(), true);
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* error;
    };
    // Returns a reference into the document being edited; without the `json&` return type the
    // edits would change a copy and the file would stay valid.
    const auto steps = [](json& j) -> json& { return j["extras"]["flowlens"]["stepRanges"]; };
    const std::vector<Case> cases = {
        {"a step's range cut short",
         [&](json& j) {
             // A range is a pair of offset and length, so element 1 is the length. Taking 4 off it
             // moves the range's end while its start stays.
             json& range = steps(j)["steps"][0][0];
             range[1] = range[1].get<std::uint64_t>() - 4;
         },
         "stepRanges.steps[0]: bufferView"},
        {"the shared positions left out of the step that draws them",
         [&](json& j) { steps(j)["steps"][1].erase(0); }, "stepRanges.steps[1]: bufferView 0"},
        {"no common ranges for the animation keys", [&](json& j) { steps(j).erase("common"); },
         "stepRanges.common: bufferView"},
        {"one step too few", [&](json& j) { steps(j)["steps"].erase(2); },
         "must list one entry for each of the 3 children"},
        {"a range beyond the binary chunk", [&](json& j) { steps(j)["steps"][2][0][1] = 1u << 30; },
         "do not lie inside buffer 0"},
        {"an empty range", [&](json& j) { steps(j)["steps"][2][0][1] = 0; },
         "do not lie inside buffer 0"},
        {"a range that is no pair", [&](json& j) { steps(j)["steps"][2][0] = json::array({4}); },
         "must be a pair of non-negative integers"},
        {"a container that is no node", [&](json& j) { steps(j)["container"] = 99; },
         "refers to node 99"},
    };
    for (const Case& c : cases) {
        auto read = GlbReader::read(copyBytes(editGlb(glb, c.edit)));
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().find(c.error), std::string::npos) << c.name << ": " << read.error();
    }
}

// The bytes [range.offset, range.end()) of `file` as a piece, as a ranged read gives them.
FilePiece pieceOf(const std::vector<std::byte>& file, const ByteRange& range) {
    // subspan does not check its bounds, so the range must lie inside `file`.
    return {range.offset,
            copyBytes(std::span<const std::byte>(file).subspan(range.offset, range.length))};
}

// The head of `file` as a reader by ranges takes it: the first bytes, then the common ranges.
Result<GlbHead> readHeadOf(const std::vector<std::byte>& file) {
    // A GLB starts with a 12-byte header and the 8-byte header of its JSON chunk. These 20 bytes
    // are enough to tell how far the head reaches.
    auto length = GlbHead::headLength(std::span<const std::byte>(file).first(20), file.size());
    if (!length) {
        return failure(length.error());
    }
    const FilePiece head = pieceOf(file, {0, length.value()});
    auto index = GlbHead::readIndex(head.bytes, file.size());
    if (!index) {
        return failure(index.error());
    }
    std::vector<FilePiece> pieces{head};
    // The index counts offsets within buffer 0, while pieces are cut by their place in the file,
    // so the ranges are converted with the head's length first.
    for (const ByteRange& r : GlbHead::toFileRanges(index.value().common, length.value())) {
        pieces.push_back(pieceOf(file, r));
    }
    return GlbHead::read(std::move(pieces), file.size());
}

TEST(StepRanges, EachStepReadAloneDecodesToWhatTheWholeFileHolds) {
    for (bool meshopt : {false, true}) {
        SCOPED_TRACE(meshopt ? "compressed" : "plain");
        const std::vector<std::byte> glb = writeIndexed(sharingDataset(), meshopt);
        const GltfDocument whole = GlbReader::read(copyBytes(glb)).value();
        auto head = readHeadOf(glb);
        ASSERT_TRUE(head) << head.error();
        const GltfDocument& doc = head.value().document();
        ASSERT_EQ(head.value().stepCount(), 3u);
        // Until a step is read its data is not there; the rest of the document is.
        EXPECT_EQ(doc.nodes.size(), whole.nodes.size());
        EXPECT_EQ(doc.animations.at(0).channels.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t node = doc.nodes[1].children[k];
            const std::vector<std::size_t> accessors = subtreeAccessors(doc, node);
            // In the second pass this meets accessor 0 again, after step 0 was decoded from it. It
            // must still be unbound: decodeStep hands its views back and leaves the document as it
            // was. Count and stated maximum are there before any step data is read.
            for (std::size_t a : accessors) {
                EXPECT_FALSE(doc.accessors[a].bound()) << a;
                EXPECT_EQ(doc.accessors[a].count(), whole.accessors[a].count());
                EXPECT_EQ(doc.accessors[a].statedMax(), whole.accessors[a].statedMax());
            }
            // Reading an unbound accessor must throw, not pass off made-up values as data.
            EXPECT_THROW(static_cast<void>(doc.accessors[accessors[0]].vec4(0)), IndexError);

            std::vector<FilePiece> pieces;
            for (const ByteRange& r : head.value().stepFileRanges(k)) {
                pieces.push_back(pieceOf(glb, r));
            }
            auto step = head.value().decodeStep(k, pieces);
            ASSERT_TRUE(step) << step.error();
            EXPECT_EQ(step.value().step, k);
            EXPECT_EQ(step.value().bytes, head.value().stepBytes(k));
            // Equal sizes make sure no accessor of the step is missing, which the loop over the
            // returned ones could not notice.
            ASSERT_EQ(step.value().accessors.size(), accessors.size());
            for (const auto& [a, view] : step.value().accessors) {
                ASSERT_EQ(view.count(), whole.accessors[a].count());
                for (std::size_t i = 0; i < view.count(); ++i) {
                    // Exact equality is right even for the compressed file, since both sides
                    // decode the same stored bytes.
                    ASSERT_EQ(view.vec4(i), whole.accessors[a].vec4(i)) << k << " " << a;
                }
            }
        }
    }
}

TEST(StepRanges, AStepWithoutAllItsBytesOrWithDamagedOnesIsAnError) {
    const std::vector<std::byte> glb = writeIndexed(sharingDataset(), true);
    auto head = readHeadOf(glb);
    ASSERT_TRUE(head) << head.error();
    // Step 0 has a single range, so one piece is all its data and each attempt below spoils just
    // one thing.
    const ByteRange range = head.value().stepFileRanges(0).at(0);

    // The piece ends 8 bytes early, so the failure is about bytes that were not read, before their
    // content matters.
    auto cut = head.value().decodeStep(0, {pieceOf(glb, {range.offset, range.length - 8})});
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("time step 0: bytes"), std::string::npos) << cut.error();
    EXPECT_NE(cut.error().find("were not read"), std::string::npos) << cut.error();

    std::vector<std::byte> damaged = glb;
    // The length stays right and only the content is overwritten, so this failure has to come from
    // decoding. The head was read from the intact file.
    for (std::uint64_t i = range.offset; i < range.end(); ++i) {
        damaged[i] = std::byte{0xff};
    }
    auto broken = head.value().decodeStep(0, {pieceOf(damaged, range)});
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("damaged or cut short"), std::string::npos) << broken.error();

    // Step 0's range holds the positions that step 1 shares, but not step 1's colours.
    auto other = head.value().decodeStep(1, {pieceOf(glb, range)});
    EXPECT_FALSE(other) << "step 1 decoded from step 0's range alone";

    // A bundle without the index is read whole: a head read refuses it.
    const std::vector<std::byte> plain = writeGlb(sharingDataset());
    auto unindexed = readHeadOf(plain);
    ASSERT_FALSE(unindexed);
    EXPECT_NE(unindexed.error().find("no index for reading it by ranges"), std::string::npos)
        << unindexed.error();
}

TEST(StepRanges, AnIndexedBundlePassesTheKhronosValidator) {
    // The process id keeps test programs running at the same time from writing to one file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("flowlens-step-ranges-" + std::to_string(::getpid()) + ".glb");
    const std::vector<std::byte> glb = writeIndexed(sharingDataset(), true);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the validator opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(glb.data()), static_cast<std::streamsize>(glb.size()));
    const auto run = runGltfValidator({path});
    // Removed before the outcome is looked at, because the skip below leaves the test early.
    std::filesystem::remove(path);
    if (run.outcome == ValidatorRun::Outcome::Unavailable) {
        GTEST_SKIP() << run.output;
    }
    EXPECT_EQ(run.outcome, ValidatorRun::Outcome::Passed) << run.output;
}

} // namespace
} // namespace flowlens::gltf
