// The program as a user starts it, with hostile input for its data tools: each case is refused
// with a clear error and a failing exit code, or handled safely, and nothing outside the output
// folder changes (the inputs and a folder beside them are compared before and after).
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/cli/ProgramRun.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"
#include "tests/support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using Outcome = flowlens::test::ProgramOutcome;
using flowlens::test::runProgram;

// What a folder holds: each entry's relative path, with a link's target or a file's bytes (a
// long file's size and hash, so that a failure stays readable).
using FolderContent = std::map<std::string, std::string>;

FolderContent contentOf(const fs::path& folder) {
    FolderContent out;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            out[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            std::ifstream in(it->path(), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(in), {});
            out[name] = bytes.size() <= 200 ? bytes
                                            : std::to_string(bytes.size()) + " bytes, hash " +
                                                  std::to_string(std::hash<std::string>()(bytes));
        } else {
            out[name] = "folder";
        }
    }
    return out;
}

class HostileInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(m_dir / "in");
        fs::create_directories(m_dir / "outside");
        write("outside/victim.txt", "a file of the user's");
    }

    // The program with `arguments`, run in the test's folder (relative paths start there).
    Outcome run(const std::string& arguments) const {
        return runProgram("cd '" + m_dir.string() + "' && timeout 120 " + FLOWLENS_PROGRAM + " " +
                          arguments);
    }
    // Everything but the folders the program is given to write in: "out" (pack's output) and
    // "data" (run's data folder).
    FolderContent untouched() const {
        FolderContent all = contentOf(m_dir);
        for (auto it = all.begin(); it != all.end();) {
            const bool given = it->first == "out" || it->first.rfind("out/", 0) == 0 ||
                               it->first == "data" || it->first.rfind("data/", 0) == 0;
            it = given ? all.erase(it) : std::next(it);
        }
        return all;
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(m_dir / name, std::ios::binary) << bytes;
    }

    flowlens::test::ScratchFolder m_scratch{"flowlens-hostile"};
    const fs::path& m_dir = m_scratch.path();
};

TEST_F(HostileInputTest, AnEmptyPlyIsRefused) {
    // The reader handed the empty file's null pointer to memchr (undefined behaviour).
    write("in/empty.ply", "");
    const FolderContent before = untouched();
    const Outcome o = run("pack in/empty.ply --name d --out out");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("flowlens pack: PLY file \"in/empty.ply\": the file is empty"),
              std::string::npos)
        << o.output;
    EXPECT_FALSE(fs::exists(m_dir / "out"));
    EXPECT_EQ(untouched(), before);
}

TEST_F(HostileInputTest, IntrinsicsComeOnlyFromASmallRegularFile) {
    // /dev/zero was read until memory ran out, a FIFO hung the start, 300 MB were read whole.
    ASSERT_EQ(::mkfifo((m_dir / "in" / "fifo").c_str(), 0600), 0);
    write("in/big.json", "{}");
    fs::resize_file(m_dir / "in" / "big.json", 300u << 20);
    write("in/video.avi", "no video");
    const FolderContent before = untouched();
    const struct {
        const char* file;
        const char* error;
    } cases[] = {
        {"/dev/zero", "flowlens run: /dev/zero: not a regular file"},
        {"in/fifo", "flowlens run: in/fifo: not a regular file"},
        {"in/big.json",
         "flowlens run: in/big.json: 314572800 bytes; an intrinsics file has at most 65536"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(std::string("run --headless --offline --data-dir data --camera "
                                          "in/video.avi --intrinsics ") +
                              c.file);
        EXPECT_EQ(o.status, 2) << c.file << ": " << o.output;
        EXPECT_NE(o.output.find(c.error), std::string::npos) << c.file << ": " << o.output;
    }
    EXPECT_EQ(untouched(), before);
}

// Three points as an ASCII PLY file.
const char* const kThreePoints = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\n"
                                 "property float y\nproperty float z\nend_header\n"
                                 "0 0 0\n1 0 0\n0 1 0\n";

TEST_F(HostileInputTest, NothingIsWrittenThroughALinkPlantedInTheOutputFolder) {
    // The temporary files were NAME.tmp-PID-N (NAME.partial for a marker sheet or a frame),
    // opened with O_TRUNC and no O_EXCL|O_NOFOLLOW: a link planted under that name had the
    // output written through it (here into a file of the user's outside), and was then moved
    // into the output's place. `exec` keeps the shell's
    // process id for the program, so the links are planted under the names it would use.
    write("in/t0.ply", kThreePoints);
    fs::create_directories(m_dir / "out");
    const std::string plant = "for i in 0 1 2 3; do for f in d d.json .spool marker.pdf; do "
                              "ln -s ../outside/victim.txt out/$f.tmp-$$-$i; done; "
                              "ln -s ../outside/victim.txt out/.spool-$$-$i; done; "
                              "ln -s ../outside/victim.txt out/marker.pdf.partial; "
                              "ln -s ../outside/victim.txt out/frame-00000.png.partial; ";
    const FolderContent before = untouched();
    const auto runPlanted = [&](const std::string& arguments) {
        return runProgram("cd '" + m_dir.string() + "' && timeout 120 sh -c '" + plant + "exec " +
                          FLOWLENS_PROGRAM + " " + arguments + "'");
    };
    const Outcome packed = runPlanted("pack in/t0.ply --name d --out out");
    EXPECT_EQ(packed.status, 0) << packed.output;
    const Outcome printed = runPlanted("marker --out out/marker.pdf");
    EXPECT_EQ(printed.status, 0) << printed.output;
    const Outcome framed =
        runPlanted("run --headless --offline --data-dir data --seconds 0.02 --frames out");
    EXPECT_EQ(framed.status, 0) << framed.output;
    EXPECT_EQ(untouched(), before);
    for (const char* output : {"d", "d.json", "marker.pdf", "frame-00000.png"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(m_dir / "out" / output))) << output;
    }
    // The planted links are left as they were, pointing where they pointed.
    EXPECT_EQ(fs::read_symlink(m_dir / "out" / "marker.pdf.partial"), "../outside/victim.txt");
}

TEST_F(HostileInputTest, AFailedRepackKeepsTheEarlierBundleAndDescription) {
    // A re-pack that wrote its bundle and then failed on the description (a full disk by then)
    // left the new bundle beside the old description. A file size limit (ulimit -f, in blocks
    // of 512 bytes) stands in for the full disk: the description of a colour map with many
    // points is larger than the bundle of three points.
    write("in/t0.ply", kThreePoints);
    std::string map = R"([{"Name": "Many", "ColorSpace": "RGB", "RGBPoints": [)";
    for (int i = 0; i < 2000; ++i) {
        map += (i ? ", " : "") + std::to_string(i) + ", 0.25, 0.5, 0.75";
    }
    write("in/map.json", map + "]}]");
    fs::create_directories(m_dir / "out");
    write("out/d", "the bundle before");
    write("out/d.json", "its description before");
    const FolderContent before = contentOf(m_dir);
    const Outcome o = runProgram("cd '" + m_dir.string() +
                                 "' && timeout 120 sh -c 'trap \"\" XFSZ; ulimit -f 80; exec " +
                                 FLOWLENS_PROGRAM +
                                 " pack in/t0.ply --color 1 0 0 --colormap in/map.json --name d "
                                 "--out out'");
    EXPECT_EQ(o.status, 1) << o.output;
    EXPECT_NE(o.output.find("flowlens pack: cannot write \"out/d.json\": File too large"),
              std::string::npos)
        << o.output;
    EXPECT_EQ(contentOf(m_dir), before);
}

TEST_F(HostileInputTest, ABundleOfTooManyImagePixelsIsRefusedWhenPicked) {
    // Each texture decoded its image anew, with no cap on the bundle's pixels: a 273 KB bundle
    // of one 8192 x 8192 PNG and 16 textures grew the app to 5.66 GB. Two such images are over
    // the cap, which is checked from the images' heads before any pixel is decoded.
    namespace gltf = flowlens::gltf;
    gltf::GltfDocument doc = gltf::testing::makeDataset();
    for (int i = 0; i < 2; ++i) {
        const std::vector<std::byte> png = gltf::testing::pngHead(8192);
        doc.images.push_back({"Image" + std::to_string(i), "image/png",
                              gltf::ByteView{gltf::copyBytes(png), 0, png.size()}});
    }
    for (std::size_t t = 0; t < 16; ++t) {
        doc.textures.push_back({"Texture" + std::to_string(t), t % 2});
    }
    const std::vector<std::byte> glb = gltf::testing::writeGlb(doc);
    fs::create_directories(m_dir / "data" / "assetbundles");
    write("data/assetbundles/bomb.glb",
          std::string(reinterpret_cast<const char*>(glb.data()), glb.size()));
    write("data/assetbundles/bomb.json", "{\n\"PLYScale\": 1\n}\n");
    write("in/pick.flowlens", "scene MainMenu\nclick switchToQR\nframes 1\nclick proceedOffline\n"
                              "wait 1\nselect dropdownObject 1\n"
                              "wait-until statusText \"Loading from file failed\" 60\n"
                              "expect-log \"Failed to load Assetbundle\"\n"
                              "expect-log \"The bundle's images hold 134217728 pixels when "
                              "decoded; at most 67108864 are loaded\"\n");
    const FolderContent before = untouched();
    const FolderContent store = contentOf(m_dir / "data" / "assetbundles");
    const Outcome o = run("run --headless --offline --data-dir data --script in/pick.flowlens");
    EXPECT_EQ(o.status, 0) << o.output;
    EXPECT_EQ(contentOf(m_dir / "data" / "assetbundles"), store);
    EXPECT_EQ(untouched(), before);
}

// Big-endian bytes of floats, as a binary legacy VTK file holds them.
std::string bigEndianFloats(const std::vector<float>& values) {
    std::string out;
    for (const float v : values) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, 4);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((bits >> shift) & 0xFF));
        }
    }
    return out;
}

TEST_F(HostileInputTest, LyingOrHostileVtkInputIsRefusedBeforeVtkReadsIt) {
    // A binary legacy file cut short packed "100 points" at (0, 0, 0) without its array, exit 0
    // (VTK only warned); one declaring 400000000 points in 1.8 KB allocated until killed;
    // NumberOfPoints="10" over 100 values packed 10; offset="-100" packed garbage; 150,000
    // nested elements crashed pack on a worker thread (and pack --list); a multiblock naming a
    // file outside its folder was packed where .pvd and .series refuse.
    std::vector<float> points;
    for (int i = 0; i < 100; ++i) {
        points.insert(points.end(), {float(i), 0.5f * float(i), 0.0f});
    }
    const std::string legacy = "# vtk DataFile Version 3.0\nflow\nBINARY\nDATASET POLYDATA\n";
    const std::string whole = legacy + "POINTS 100 float\n" + bigEndianFloats(points) + "\n";
    write("in/cut.vtk", whole.substr(0, whole.size() / 2));
    write("in/lie.vtk", legacy + "POINTS 400000000 float\n" + std::string(1700, '\x01'));
    std::string values;
    for (int i = 0; i < 100; ++i) {
        values += std::to_string(i) + " ";
    }
    const std::string piece = "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" "
                              "byte_order=\"LittleEndian\"><PolyData><Piece NumberOfPoints=\"";
    // Points a piece of N points holds, as VTK reads them.
    const auto pointsOf = [](int n) {
        std::string xyz;
        for (int i = 0; i < 3 * n; ++i) {
            xyz += std::to_string(i) + " ";
        }
        return "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">" +
               xyz + "</DataArray></Points>";
    };
    write("in/ten.vtp", piece + "10\">" + pointsOf(10) +
                            "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">" +
                            values + "</DataArray></PointData></Piece></PolyData></VTKFile>");
    write("in/negative.vtp",
          piece + "2\">" + pointsOf(2) +
              "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"appended\" "
              "offset=\"-100\"/></PointData></Piece></PolyData><AppendedData encoding=\"raw\">\n_" +
              std::string("\x08\0\0\0", 4) + std::string(8, '\x01') +
              "\n</AppendedData></VTKFile>");
    std::string deep = "<VTKFile type=\"PolyData\">";
    for (int i = 0; i < 150000; ++i) {
        deep += "<a>";
    }
    for (int i = 0; i < 150000; ++i) {
        deep += "</a>";
    }
    deep += "</VTKFile>\n";
    write("in/deep.vtp", deep);
    write("in/deep.pvd", deep);
    write("outside/o.vtp", piece + "1\"><Points><DataArray type=\"Float32\" NumberOfComponents="
                                   "\"3\" format=\"ascii\">0 0 0</DataArray></Points></Piece>"
                                   "</PolyData></VTKFile>");
    const auto multiblock = [](const std::string& file) {
        return "<VTKFile type=\"vtkMultiBlockDataSet\"><vtkMultiBlockDataSet><DataSet index=\"0\" "
               "file=\"" +
               file + "\"/></vtkMultiBlockDataSet></VTKFile>";
    };
    write("in/outside.vtm", multiblock("../outside/o.vtp"));
    write("in/absolute.vtm", multiblock((m_dir / "outside" / "o.vtp").string()));
    // A multiblock's members are read by VTK too: each is checked as a file given alone.
    write("in/deep-member.vtm", multiblock("deep.vtp"));
    const FolderContent before = untouched();
    const struct {
        const char* arguments;
        std::string error;
    } cases[] = {
        {"in/cut.vtk",
         "cannot read in/cut.vtk: POINTS declares 100 points, 300 float values (1200 bytes), "
         "where 564 bytes of the file are left"},
        {"in/lie.vtk",
         "cannot read in/lie.vtk: POINTS declares 400000000 points, 1200000000 float values "
         "(4800000000 bytes), where 1700 bytes of the file are left"},
        {"in/ten.vtp",
         "cannot read in/ten.vtp: the PointData DataArray \"p\" holds 100 values, not the 10 its "
         "piece declares (10 points x 1 component)"},
        {"in/negative.vtp",
         "cannot read in/negative.vtp: the PointData DataArray \"p\" has the offset -100, before "
         "the start of the appended data"},
        {"in/deep.vtp",
         "cannot read in/deep.vtp: its elements are nested more than 256 deep (a VTK file has a "
         "handful of levels)"},
        {"--list in/deep.vtp",
         "cannot read in/deep.vtp: its elements are nested more than 256 deep"},
        {"--list in/deep.pvd",
         "the time collection \"in/deep.pvd\" cannot be read: its elements are nested more than "
         "256 deep"},
        {"in/outside.vtm",
         "the multiblock file \"in/outside.vtm\" names \"../outside/o.vtp\", which is not a file "
         "inside its folder"},
        {"--list in/absolute.vtm", "the multiblock file \"in/absolute.vtm\" names \"" +
                                       (m_dir / "outside" / "o.vtp").string() +
                                       "\", which is not a file inside its folder"},
        {"in/deep-member.vtm",
         "cannot read in/deep.vtp: its elements are nested more than 256 deep"},
    };
    for (const auto& c : cases) {
        const Outcome o = run(std::string("pack ") + c.arguments + " --name d --out out");
        EXPECT_EQ(o.status, 1) << c.arguments << ": " << o.output;
        EXPECT_NE(o.output.find("flowlens pack: " + c.error), std::string::npos)
            << c.arguments << ": " << o.output;
        EXPECT_FALSE(fs::exists(m_dir / "out")) << c.arguments;
    }
    EXPECT_EQ(untouched(), before);
}

} // namespace
