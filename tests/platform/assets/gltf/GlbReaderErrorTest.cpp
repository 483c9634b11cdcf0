// Bundles that are truncated, corrupted or break the flowlens conventions: each is refused with
// a text that names what is wrong, and none crashes the reader or makes it allocate what the
// file does not hold.
#include "platform/assets/gltf/GlbReader.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"

#include <gtest/gtest.h>

#include <random>

namespace flowlens::gltf {
namespace {

using namespace testing;
using nlohmann::json;

// The document of GlbStepReader, stepped to the end.
Result<GltfDocument> readInSteps(const std::vector<std::byte>& glb) {
    // The reader gets a copy, so the caller's bytes stay as they are and readError can give the
    // same bundle to both readers.
    GlbStepReader steps(copyBytes(glb));
    // step() must return true once the work is over, on a failure as much as on success: a broken
    // bundle has to end this loop too, and its error then comes out of take().
    while (!steps.step()) {
    }
    return steps.take();
}

// The error of read(); the step reader (the web build's) must fail with the same text.
std::string readError(const std::vector<std::byte>& glb) {
    auto read = GlbReader::read(copyBytes(glb));
    // An empty string stands for a bundle that was accepted. Callers compare with "", so a refusal
    // that came without a text would be taken for an acceptance and fail their tests.
    const std::string error = read ? std::string() : read.error();
    auto stepped = readInSteps(glb);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot stand
    // in a function that returns a string. A mismatch is recorded as a failure and the caller
    // still gets the text of read(), so one call checks both readers.
    EXPECT_EQ(stepped ? std::string() : stepped.error(), error);
    return error;
}

const std::vector<std::byte>& smallBundle() {
    // Built on the first call and shared by the tests after it, which is why it is handed out as
    // const: a test that damages it must take a copy first. It is kept tiny because the truncation
    // test reads it again for each possible length.
    static const std::vector<std::byte> glb =
        writeGlb(makeDataset({.steps = 2, .pointsPerStep = 3}));
    return glb;
}

TEST(GlbReaderErrors, EveryTruncationIsAnError) {
    const auto& full = smallBundle();
    // The undamaged bundle has to be accepted first. Otherwise the refusals below would prove
    // nothing about the cut.
    ASSERT_EQ(readError(full), "");
    // Starts at 0, the empty file, and ends one byte short of the whole, so the last prefix lacks
    // a single byte.
    for (std::size_t length = 0; length < full.size(); ++length) {
        const std::vector<std::byte> prefix(full.begin(),
                                            full.begin() + static_cast<std::ptrdiff_t>(length));
        const std::string error = readError(prefix);
        ASSERT_NE(error, "") << "a prefix of " << length << " bytes was accepted";
    }
    // With the header's length patched to match, the cut is found inside the chunks.
    for (std::size_t length = 12; length < full.size(); ++length) {
        std::vector<std::byte> prefix(full.begin(),
                                      full.begin() + static_cast<std::ptrdiff_t>(length));
        // Offset 8 holds the total length in the 12-byte GLB header, after the magic at 0 and the
        // version at 4. That is why this loop starts at 12: a shorter prefix has no complete
        // length field to patch.
        putU32(prefix, 8, static_cast<std::uint32_t>(length));
        ASSERT_NE(readError(prefix), "")
            << "a patched prefix of " << length << " bytes was accepted";
    }
    // The length field is what catches a cut file.
    const std::vector<std::byte> cut(full.begin(), full.end() - 4);
    // Dropping 4 bytes keeps the size a multiple of 4, so the cut shows as a file shorter than its
    // header declares and not as bad alignment.
    EXPECT_NE(readError(cut).find("truncated"), std::string::npos) << readError(cut);
}

TEST(GlbReaderErrors, BrokenContainer) {
    struct Case {
        const char* name;
        std::function<void(std::vector<std::byte>&)> breakIt;
        const char* expected;
    };
    // The offsets follow the GLB layout: magic at 0, version at 4, total length at 8, then the
    // JSON chunk's length at 12, its type at 16 and its text from 20. The binary chunk's header
    // comes right after that text, so its length field lies at 20 plus the JSON length read from
    // offset 12.
    const std::vector<Case> cases = {
        {"wrong magic", [](auto& b) { b[0] = std::byte{'x'}; }, "magic"},
        {"version 1", [](auto& b) { putU32(b, 4, 1); }, "version 1"},
        {"length too big", [](auto& b) { putU32(b, 8, getU32(b, 8) + 4); }, "truncated"},
        {"trailing bytes",
         [](auto& b) {
             b.resize(b.size() + 4);
             // The header keeps declaring the old size while the file has grown by 4 bytes, so the
             // extra bytes lie beyond the declared end.
             putU32(b, 8, static_cast<std::uint32_t>(b.size()) - 4);
         },
         "trailing"},
        {"json chunk too long", [](auto& b) { putU32(b, 12, 0xFFFFFFF0u); }, "only"},
        {"json chunk not aligned", [](auto& b) { putU32(b, 12, getU32(b, 12) - 1); },
         "multiple of 4"},
        {"first chunk is binary", [](auto& b) { putU32(b, 16, 0x004E4942); }, "not a JSON chunk"},
        {"bin chunk too long", [](auto& b) { putU32(b, 20 + getU32(b, 12), 0x7FFFFFF0u); }, "only"},
        {"extra partial chunk header",
         [](auto& b) {
             b.resize(b.size() + 4);
             // Here the header does count the 4 new bytes. They fall where another chunk would
             // begin, but a chunk header takes 8 bytes, a length and a type, so it is cut off
             // halfway.
             putU32(b, 8, static_cast<std::uint32_t>(b.size()));
         },
         "cut off"},
        {"json text broken", [](auto& b) { b[20] = std::byte{'x'}; }, "not valid JSON"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case, so the damage of one case cannot leak into the next.
        std::vector<std::byte> glb = smallBundle();
        c.breakIt(glb);
        const std::string error = readError(glb);
        // Looks for a fragment of the text, not the whole of it. The bundle must be refused for
        // the reason the case is about; a refusal by some other check fails here, and the message
        // prints what came instead.
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.name << ": got \"" << error << "\"";
    }
}

TEST(GlbReaderErrors, BrokenJsonFields) {
    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* expected;
    };
    // The edits count on the layout of smallBundle(). Node 0 is the root with the components, node
    // 1 its child that holds the steps, and nodes 2 and 3 are the two steps. Accessor 0 holds the
    // first step's positions, three FLOAT VEC3 elements, and accessor 1 its colours. A change to
    // makeDataset that moves any of these makes cases fail for the wrong reason.
    const std::vector<Case> cases = {
        {"no asset", [](json& j) { j.erase("asset"); }, "\"asset\""},
        {"glTF 1", [](json& j) { j["asset"]["version"] = "1.0"; }, "only glTF 2"},
        {"required extension",
         [](json& j) { j["extensionsRequired"] = {"KHR_draco_mesh_compression"}; },
         "KHR_draco_mesh_compression"},
        {"buffer with uri", [](json& j) { j["buffers"][0]["uri"] = "data.bin"; }, "uri"},
        {"buffer longer than chunk", [](json& j) { j["buffers"][0]["byteLength"] = 1u << 30; },
         "does not fit the binary chunk"},
        {"view past buffer",
         [](json& j) { j["bufferViews"][0]["byteOffset"] = j["buffers"][0]["byteLength"]; },
         "runs past the end of buffer 0"},
        {"view length overflow",
         [](json& j) { j["bufferViews"][0]["byteLength"] = std::uint64_t(-1); },
         "runs past the end"},
        {"bad stride", [](json& j) { j["bufferViews"][0]["byteStride"] = 6; }, "byteStride 6"},
        {"accessor past view", [](json& j) { j["accessors"][0]["count"] = 4; },
         "run past the end of bufferView 0"},
        {"huge count", [](json& j) { j["accessors"][0]["count"] = std::uint64_t(1) << 40; },
         "run past the end"},
        {"zero count", [](json& j) { j["accessors"][0]["count"] = 0; }, "at least 1"},
        {"accessor offset past view", [](json& j) { j["accessors"][0]["byteOffset"] = 4096; },
         "run past the end"},
        {"misaligned accessor",
         [](json& j) {
             j["accessors"][0]["byteOffset"] = 2;
             // Two elements from offset 2 end at 2 + 2 * 12 = 26, inside the 36 bytes of three
             // positions. With the count left at 3 they would end at 38, and the range check could
             // answer instead of the alignment check.
             j["accessors"][0]["count"] = 2;
         },
         "aligned"},
        {"unknown component type", [](json& j) { j["accessors"][0]["componentType"] = 9999; },
         "componentType 9999"},
        {"unknown accessor type", [](json& j) { j["accessors"][0]["type"] = "VEC7"; }, "\"VEC7\""},
        {"normalized float", [](json& j) { j["accessors"][0]["normalized"] = true; }, "normalized"},
        {"sparse", [](json& j) { j["accessors"][0]["sparse"] = json::object(); }, "sparse"},
        {"accessor without view", [](json& j) { j["accessors"][0].erase("bufferView"); },
         "no bufferView"},
        {"view index out of range", [](json& j) { j["accessors"][0]["bufferView"] = 77; },
         "bufferView 77"},
        {"negative index", [](json& j) { j["accessors"][0]["bufferView"] = -1; },
         "non-negative integer"},
        {"fractional index", [](json& j) { j["nodes"][0]["children"][0] = 1.5; }, "node index"},
        {"POSITION of 32-bit integers", [](json& j) { j["accessors"][0]["componentType"] = 5125; },
         "POSITION must be"},
        {"NORMAL of unsigned bytes",
         [](json& j) {
             j["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] = 1;
             // Accessor 1 holds the unsigned-byte colours. Making it a VEC3 gives it the shape a
             // normal needs, so its component type is what remains wrong.
             j["accessors"][1]["type"] = "VEC3";
         },
         "NORMAL must be a VEC3 accessor of FLOAT or normalized BYTE or SHORT"},
        {"COLOR_0 scalar", [](json& j) { j["accessors"][1]["type"] = "SCALAR"; },
         "COLOR_0 must be"},
        {"attribute counts differ", [](json& j) { j["accessors"][1]["count"] = 2; },
         "different counts"},
        {"attribute index out of range",
         [](json& j) { j["meshes"][0]["primitives"][0]["attributes"]["POSITION"] = 500; },
         "accessor 500"},
        {"bad mode", [](json& j) { j["meshes"][0]["primitives"][0]["mode"] = 9; }, "mode 9"},
        {"material out of range", [](json& j) { j["meshes"][0]["primitives"][0]["material"] = 3; },
         "material 3"},
        {"mesh out of range", [](json& j) { j["nodes"][2]["mesh"] = 12; },
         "nodes[2].mesh refers to mesh 12, but the bundle has"},
        {"child out of range", [](json& j) { j["nodes"][1]["children"].push_back(40); }, "node 40"},
        {"child not an index", [](json& j) { j["nodes"][1]["children"][0] = "a"; },
         "nodes[1].children[0] must be a node index"},
        {"two parents", [](json& j) { j["nodes"][0]["children"].push_back(2); }, "child of both"},
        {"self child", [](json& j) { j["nodes"][2]["children"] = {2}; }, "itself"},
        {"cycle",
         [](json& j) {
             j["nodes"][2]["children"] = {3};
             j["nodes"][3]["children"] = {2};
             // Nodes 2 and 3 now name each other as child. The container must let go of them, or
             // each would have two parents and the "child of both" check could speak first.
             j["nodes"][1]["children"] = json::array();
         },
         "cycle"},
        {"scene root with parent", [](json& j) { j["scenes"][0]["nodes"] = {1}; }, "not a root"},
        {"scene out of range", [](json& j) { j["scene"] = 4; }, "scene 4"},
        {"unknown component",
         [](json& j) {
             j["nodes"][0]["extras"]["flowlens"]["components"][0]["type"] = "Rigidbody";
         },
         "unknown component type \"Rigidbody\""},
        {"a step's time that is no number",
         [](json& j) { j["nodes"][2]["extras"]["flowlens"]["time"] = "1.5 s"; },
         "nodes[2].extras.flowlens.time must be a finite number of seconds"},
        {"component list not an array",
         [](json& j) { j["nodes"][0]["extras"]["flowlens"]["components"] = 3; },
         "must be an array"},
        {"animator animation out of range",
         [](json& j) { j["nodes"][0]["extras"]["flowlens"]["components"][1]["animation"] = 9; },
         "animation 9"},
        {"material float not a number",
         [](json& j) { j["materials"][0]["extras"]["flowlens"]["floats"]["_PointSize"] = "big"; },
         "_PointSize must be a number"},
        {"material colour of two",
         [](json& j) {
             j["materials"][0]["extras"]["flowlens"]["colors"]["_Tint"] = {1, 2};
         },
         "3 or 4 numbers"},
        {"asset list bad type",
         [](json& j) {
             // In nlohmann's brace syntax a list of name and value pairs becomes an object, and
             // the outer braces make an array around it: [{"type": "shader", "index": 0}]. The
             // cases below use the same form.
             j["extras"]["flowlens"]["assets"] = {{{"type", "shader"}, {"index", 0}}};
         },
         "\"shader\""},
        {"asset list index out of range",
         [](json& j) {
             j["extras"]["flowlens"]["assets"] = {{{"type", "material"}, {"index", 5}}};
         },
         "material 5"},
        {"asset node with parent",
         [](json& j) {
             // Node 2 exists, so the index is in range. It is refused because it is a step below
             // node 1, and an asset of type node must have no parent.
             j["extras"]["flowlens"]["assets"] = {{{"type", "node"}, {"index", 2}}};
         },
         "has a parent"},
        {"animation output count", [](json& j) { j["animations"][0]["samplers"][0]["output"] = 0; },
         "output"},
        {"animation input not float",
         [](json& j) { j["animations"][0]["samplers"][0]["input"] = 1; }, "FLOAT SCALAR"},
        {"animation bad path",
         [](json& j) { j["animations"][0]["channels"][0]["target"]["path"] = "color"; },
         "\"color\""},
        {"animation bad interpolation",
         [](json& j) { j["animations"][0]["samplers"][0]["interpolation"] = "SMOOTH"; },
         "\"SMOOTH\""},
        {"animation node out of range",
         [](json& j) { j["animations"][0]["channels"][0]["target"]["node"] = 99; }, "node 99"},
        {"rotation of zeros",
         [](json& j) {
             j["nodes"][0]["rotation"] = {0, 0, 0, 0};
         },
         "unit quaternion"},
        {"matrix and trs",
         [](json& j) {
             // The identity matrix and a scale of one are each valid alone and even agree with
             // each other. Giving both forms on one node is the error, whatever their values.
             j["nodes"][0]["matrix"] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
             j["nodes"][0]["scale"] = {1, 1, 1};
         },
         "both a matrix"},
        {"translation element not a number",
         [](json& j) {
             j["nodes"][0]["translation"] = {1, "x", 3};
         },
         "nodes[0].translation[1] must be a number, not \"x\""},
        {"translation of two",
         [](json& j) {
             j["nodes"][0]["translation"] = {1, 2};
         },
         "array of 3 numbers"},
        {"image with uri",
         [](json& j) {
             j["images"] = {{{"uri", "x.png"}}};
         },
         "uri"},
        {"nodes not an array", [](json& j) { j["nodes"] = 5; }, "nodes must be an array"},
        {"min without max", [](json& j) { j["accessors"][0].erase("max"); },
         "\"min\" and \"max\" must both be given, with 3 numbers each"},
        {"min of two numbers",
         [](json& j) {
             j["accessors"][0]["min"] = {0, 0};
         },
         "with 3 numbers each"},
        {"min above max",
         [](json& j) {
             // Raises min[1] to one above the bundle's own max[1]. Both lists keep three finite
             // numbers, so the order of the two is the one thing left to complain about.
             j["accessors"][0]["min"][1] = j["accessors"][0]["max"][1].get<float>() + 1;
         },
         "min[1] is greater than max[1]"},
        {"max not finite", [](json& j) { j["accessors"][0]["max"][2] = 1e300; },
         "accessors[0].max[2] is not a finite 32-bit number"},
    };
    for (const Case& c : cases) {
        // The edit changes the JSON and the bundle is put together again around it, so the failure
        // has to come from the checks on the document and not from those on the container.
        const std::string error = readError(editGlb(smallBundle(), c.edit));
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.name << ": got \"" << error << "\"";
    }
}

// A meshopt-compressed bundle decodes to the same data as the plain one; a stream that is cut
// short or damaged, and every malformed part of the extension, is a clear error.
TEST(GlbReaderErrors, MeshoptStreamsDecodeOrFailClearly) {
    const GltfDocument doc = makeDataset({.steps = 2, .pointsPerStep = 40});
    GlbWriteOptions options;
    options.meshopt = true;
    auto written = GlbWriter::write(doc, options);
    ASSERT_TRUE(written) << written.error();
    const std::vector<std::byte> glb = std::move(written).value();
    auto read = GlbReader::read(copyBytes(glb));
    ASSERT_TRUE(read) << read.error();
    // The same document written without the meshopt option is the reference that both decoded
    // results are compared with.
    auto plain = GlbReader::read(copyBytes(writeGlb(doc)));
    ASSERT_TRUE(plain);
    // Decoded one view a step, as the web build does, it is the same data.
    auto stepped = readInSteps(glb);
    ASSERT_TRUE(stepped) << stepped.error();
    for (const GltfDocument* decoded : {&read.value(), &stepped.value()}) {
        // The sizes are asserted before the loops, here and for each accessor below, so no index
        // runs past the shorter of the two sides.
        ASSERT_EQ(decoded->accessors.size(), plain.value().accessors.size());
        for (std::size_t a = 0; a < plain.value().accessors.size(); ++a) {
            const AccessorView& x = decoded->accessors[a];
            const AccessorView& y = plain.value().accessors[a];
            ASSERT_EQ(x.count(), y.count());
            for (std::size_t i = 0; i < x.count(); ++i) {
                // Exact equality, with no tolerance: compression must give back the very same
                // values.
                ASSERT_EQ(x.vec4(i), y.vec4(i)) << "accessor " << a << " element " << i;
            }
        }
    }
    const GlbParts parts = splitGlb(glb);
    ASSERT_EQ(parts.json["extensionsRequired"], json::array({"EXT_meshopt_compression"}));
    // A reference into parts, so parts must outlive it and stay unchanged. The damage below is
    // done to copies.
    const json& first = parts.json["bufferViews"][0]["extensions"]["EXT_meshopt_compression"];
    const std::size_t streamOffset = first["byteOffset"].get<std::size_t>();
    const std::size_t streamLength = first["byteLength"].get<std::size_t>();

    // Damaged bytes inside the first stream (after its header byte, and the header itself).
    for (std::size_t at : {std::size_t(0), std::size_t(1), streamLength / 2}) {
        GlbParts broken = parts;
        // Overwrites up to 16 bytes and stops at the end of the stream, so the damage stays inside
        // the first stream. Starting at 0 hits the header byte, starting at 1 leaves it intact,
        // and the third start lies in the middle.
        for (std::size_t i = at; i < std::min(at + 16, streamLength); ++i) {
            broken.bin[streamOffset + i] = std::byte{0xff};
        }
        // The JSON goes back as it was, with matching offsets and lengths. Only decoding the
        // stream can reveal this damage.
        const std::string error = readError(makeGlb(broken.json.dump(), broken.bin));
        EXPECT_NE(error.find("damaged or cut short"), std::string::npos) << at << ": " << error;
    }

    struct Case {
        const char* name;
        std::function<void(json&)> edit;
        const char* expected;
    };
    // The explicit return type matters: without it the lambda would return a copy, and the edits
    // below would change a temporary instead of the document.
    const auto ext = [](json& j) -> json& {
        return j["bufferViews"][0]["extensions"]["EXT_meshopt_compression"];
    };
    // In the compressed bundle buffer 0 holds the streams and buffer 1 is the fallback, which
    // declares a size but has no bytes. Erasing the extension therefore leaves view 0 pointing at
    // data that does not exist.
    const std::vector<Case> cases = {
        {"stream cut short", [&](json& j) { ext(j)["byteLength"] = streamLength / 2; },
         "bufferViews[0].extensions.EXT_meshopt_compression: the compressed data of"},
        {"stream past the buffer", [&](json& j) { ext(j)["byteOffset"] = 1u << 30; },
         "runs past the end of buffer 0"},
        {"count against length", [&](json& j) { ext(j)["count"] = 7; }, "must equal the view's"},
        {"unknown mode", [&](json& j) { ext(j)["mode"] = "POINTS"; }, "is not ATTRIBUTES"},
        {"source is the fallback", [&](json& j) { ext(j)["buffer"] = 1; },
         "is a fallback buffer, which holds no data"},
        {"plain view in the fallback", [&](json& j) { j["bufferViews"][0].erase("extensions"); },
         "lies in a meshopt fallback buffer but is not compressed"},
        {"fallback too large",
         [](json& j) { j["buffers"][1]["byteLength"] = std::uint64_t(1) << 40; },
         "is more than a compressed bundle"},
        {"extension unknown to the reader",
         [](json& j) { j["extensionsRequired"].push_back("EXT_other"); }, "EXT_other"},
    };
    for (const Case& c : cases) {
        const std::string error = readError(editGlb(glb, c.edit));
        EXPECT_NE(error.find(c.expected), std::string::npos)
            << c.name << ": got \"" << error << "\"";
    }
}

TEST(GlbReaderErrors, DeepNestingIsRefused) {
    json j = {{"asset", {{"version", "2.0"}}}, {"nodes", json::array()}};
    // One node more than the limit, linked as a single chain in which node i has node i + 1 as its
    // child and the last node has none.
    const std::size_t depth = GlbReader::kMaxNodeDepth + 1;
    for (std::size_t i = 0; i < depth; ++i) {
        std::string name = "n";
        name += std::to_string(i);
        json node = {{"name", name}};
        if (i + 1 < depth) {
            node["children"] = {i + 1};
        }
        j["nodes"].push_back(node);
    }
    EXPECT_NE(readError(makeGlb(j.dump())).find("deeper than"), std::string::npos);
    // Cuts the last link. The final node becomes a root of its own and the chain is left with
    // exactly kMaxNodeDepth nodes, which must be accepted: the limit itself is still allowed.
    j["nodes"][depth - 2].erase("children");
    EXPECT_EQ(readError(makeGlb(j.dump())), "");
}

TEST(GlbReaderErrors, ManyChannelsOnOneLargeAccessorHitTheDecodeBudget) {
    // Every channel decodes the same keys again; the reader stops before memory runs away.
    std::vector<std::byte> bin(4 * 3 * 4096);
    std::vector<float> times(4096);
    for (std::size_t i = 0; i < times.size(); ++i) {
        times[i] = static_cast<float>(i);
    }
    // The times fill the first 4 * 4096 = 16384 bytes and the rest stays zero. Both accessors
    // below start at byte 0 of the same view, so these bytes serve as key times and also as part
    // of the VEC3 output.
    std::memcpy(bin.data(), times.data(), 4 * times.size());
    json channels = json::array();
    // 400 channels of 4096 keys come to 1,638,400 decoded keys from a binary chunk of 49,152
    // bytes. Each accessor is valid and fits its view, so the refusal has to come from the running
    // total.
    for (int c = 0; c < 400; ++c) {
        channels.push_back({{"sampler", 0}, {"target", {{"node", 0}, {"path", "scale"}}}});
    }
    json j = {{"asset", {{"version", "2.0"}}},
              {"buffers", {{{"byteLength", bin.size()}}}},
              {"bufferViews", {{{"buffer", 0}, {"byteLength", bin.size()}}}},
              {"accessors",
               {{{"bufferView", 0}, {"componentType", 5126}, {"type", "SCALAR"}, {"count", 4096}},
                {{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", 4096}}}},
              {"nodes", {{{"name", "n"}}}},
              {"animations",
               {{{"samplers", {{{"input", 0}, {"output", 1}, {"interpolation", "STEP"}}}},
                 {"channels", channels}}}}};
    EXPECT_NE(readError(makeGlb(j.dump(), bin)).find("exceed"), std::string::npos);
}

TEST(GlbReaderErrors, RandomByteDamageNeverCrashes) {
    const auto& good = smallBundle();
    // A fixed seed, and plain remainders instead of a standard distribution, whose results differ
    // between libraries. A failing round can so be repeated exactly.
    std::mt19937 random(1234);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<std::byte> damaged = good;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int f = 0; f < flips; ++f) {
            // The same byte may be hit twice or get the value it already had, so a round can leave
            // the bundle valid. Acceptance is therefore no failure here.
            damaged[random() % damaged.size()] = static_cast<std::byte>(random() & 0xff);
        }
        auto read = GlbReader::read(copyBytes(damaged));
        if (!read) {
            ++refused;
            EXPECT_FALSE(read.error().empty());
        } else {
            // Whatever was accepted can be read in full without leaving the buffer.
            for (const AccessorView& view : read.value().accessors) {
                // The values are thrown away; reading them is the check. A count or offset that
                // was wrongly accepted would make vec4() reach outside the data.
                for (std::size_t i = 0; i < view.count(); ++i) {
                    (void)view.vec4(i);
                }
            }
        }
    }
    // Guards the test itself: if no round were refused, the damage would not be reaching anything
    // the reader checks.
    EXPECT_GT(refused, 0);
}

} // namespace
} // namespace flowlens::gltf
