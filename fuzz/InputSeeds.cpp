// Writes the seed corpora of the input fuzz targets into the folder given as the argument, one
// sub-folder a target (made at run time, so that the repository holds no binary files):
//   bundle_assets, glb_reader: bundles with embedded PNG and JPEG images used by several
//                textures, and larger datasets (thousands of points, plain and meshopt-encoded);
//   ply_reader:  ASCII and binary (both byte orders) files with colours, scalars and lists;
//   vtk_checks:  VTK XML in its data forms (ASCII, binary, appended raw and base64, an image's
//                extent, a multiblock, a time collection) and legacy files (ASCII, binary, the
//                version 5 cell layout);
//   description: descriptions in the writer's layout.
// The run script adds the repository's index pages (listing) and scripts (script).
#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace flowlens;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps line endings and raw values unchanged on every platform. A file that cannot be
// opened also gives false, and the folder must exist already.
bool save(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool save(const fs::path& file, const std::vector<std::byte>& bytes) {
    return save(file, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// The stb writers may call this many times for one picture, so each piece is added at the end of
// the vector that context points to.
void appendTo(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::byte>*>(context);
    const auto* bytes = static_cast<const std::byte*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// A side x side picture of colour bands, as PNG or JPEG.
std::vector<std::byte> picture(int side, bool jpeg) {
    // The cast comes first so that the whole product is computed as size_t.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        // i / 4 is the pixel and its remainder by side the column, so red rises from left to
        // right: with side 16, column 0 gives 0 and column 15 gives 15 * 255 / 16 = 239. Green
        // falls by the same amount.
        const auto x = static_cast<std::uint8_t>((i / 4) % side * 255 / side);
        rgba[i] = x;
        rgba[i + 1] = static_cast<std::uint8_t>(255 - x);
        rgba[i + 2] = 128;
        rgba[i + 3] = 255;
    }
    std::vector<std::byte> out;
    if (jpeg) {
        // JPEG has no alpha, so stb ignores the fourth channel; 80 is the quality. The PNG call
        // takes the row length in bytes in that place instead.
        stbi_write_jpg_to_func(appendTo, &out, side, side, 4, rgba.data(), 80);
    } else {
        stbi_write_png_to_func(appendTo, &out, side, side, 4, rgba.data(), side * 4);
    }
    return out;
}

// Adds images and textures to the fixture dataset, which must have at least one material because
// materials[0] is changed.
gltf::GltfDocument textured() {
    gltf::GltfDocument doc = gltf::testing::makeDataset();
    for (const auto& [name, bytes] :
         {std::pair{"Bands", picture(16, false)}, std::pair{"Photo", picture(8, true)}}) {
        // The pictures belong to the loop's temporary list and end with it, so the view is built
        // on the result of copyBytes and covers it from offset 0 to its full length. The name is a
        // plain C string, so it is turned into a std::string to be compared by content.
        doc.images.push_back(
            {name, std::string("image/") + (name == std::string("Photo") ? "jpeg" : "png"),
             gltf::ByteView{gltf::copyBytes(bytes), 0, bytes.size()}});
    }
    // Three textures of the first image, one of the second; the material shows the first.
    for (const std::size_t image : {0, 0, 1, 0}) {
        // The name is made before the texture is added, so the four are Texture0 to Texture3.
        doc.textures.push_back({"Texture" + std::to_string(doc.textures.size()), image});
    }
    // This is an index into doc.textures, not doc.images; texture 0 leads to image 0, the PNG.
    doc.materials[0].baseColorTexture = 0;
    return doc;
}

// Puts a header before the body. The properties and faces texts must bring their own line ends,
// and the vertex count must match the rows in the body, as nothing here compares them. Faces are
// declared after the vertices, so their rows come last in the body.
std::string ply(const std::string& format, const std::string& body, std::size_t vertices,
                const std::string& properties, const std::string& faces = "") {
    return "ply\nformat " + format + " 1.0\ncomment a seed\nelement vertex " +
           std::to_string(vertices) + "\n" + properties + faces + "end_header\n" + body;
}

// Appends the value's bytes in the host's order, reversed when bigEndian is set, so the order is
// as named on a little-endian host. There the int32 4 becomes 04 00 00 00, or 00 00 00 04 when
// reversed. Callers name T explicitly, because it decides how many bytes are written.
template <class T> void put(std::string& out, T value, bool bigEndian) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if (bigEndian) {
        std::reverse(bytes, bytes + sizeof(T));
    }
    out.append(bytes, sizeof(T));
}

void plySeeds(const fs::path& dir) {
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    // A vertex row is x y z, red green blue and s, the scalar that the PLY fuzz target asks for by
    // name. The last row is the face: a count of 3, then three indices.
    save(dir / "ascii.ply",
         ply("ascii", "0 0 0 255 0 0 1.5\n1 0 0 0 255 0 2.5\n0 1 0 0 0 255 3.5\n3 0 1 2\n", 3,
             xyz + "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty "
                   "float s\n",
             "element face 1\nproperty list uchar int vertex_indices\n"));
    for (const bool big : {false, true}) {
        // A record is 4 + 8 + 2 + 2 + 1 = 17 bytes without padding, so the body has 17000 bytes.
        // The order and types of the puts must match the property lines given below.
        std::string body;
        const std::size_t n = 1000;
        for (std::size_t i = 0; i < n; ++i) {
            put<float>(body, static_cast<float>(i), big);
            put<double>(body, 0.5 * static_cast<double>(i), big);
            put<std::int16_t>(body, static_cast<std::int16_t>(i % 100), big);
            put<std::uint16_t>(body, static_cast<std::uint16_t>(i * 7), big);
            // The cast wraps, so record 256 holds 0 again. The ushort above does not wrap, its
            // largest value being 999 * 7 = 6993.
            put<std::uint8_t>(body, static_cast<std::uint8_t>(i), big);
        }
        save(dir / (big ? "big.ply" : "little.ply"),
             ply(big ? "binary_big_endian" : "binary_little_endian", body, n,
                 "property float x\nproperty double y\nproperty short z\nproperty ushort s\n"
                 "property uchar red\n"));
    }
}

void vtkSeeds(const fs::path& dir) {
    // Leaves the VTKFile element open; each seed that starts with this text closes it itself.
    const std::string head = "<?xml version=\"1.0\"?>\n<VTKFile type=\"PolyData\" version=\"1.0\" "
                             "byte_order=\"LittleEndian\" header_type=\"UInt32\">\n";
    const std::string points =
        "<Points><DataArray type=\"Float32\" NumberOfComponents=\"3\" format=\"ascii\">0 0 0 1 0 "
        "0 0 1 0</DataArray></Points>\n";
    // The array's text 1 2 3 is followed by a nested InformationKey, whose numbers 1 and 3 are not
    // array values.
    save(dir / "ascii.vtp",
         head + "<PolyData><Piece NumberOfPoints=\"3\" NumberOfVerts=\"0\">\n" + points +
             "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"ascii\">1 2 "
             "3<InformationKey name=\"L2_NORM_RANGE\" location=\"vtkDataArray\" length=\"2\">"
             "<Value index=\"0\">1</Value><Value index=\"1\">3</Value></InformationKey>"
             "</DataArray></PointData>\n<CellData/></Piece></PolyData></VTKFile>\n");
    // Three Float32 values, 12 bytes after a UInt32 header of 12: "DAAAAAAAgD8AAABAAABAQA==".
    save(dir / "binary.vtp",
         head + "<PolyData><Piece NumberOfPoints=\"3\">\n" + points +
             "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"binary\">"
             "DAAAAAAAgD8AAABAAABAQA==</DataArray></PointData></Piece></PolyData></VTKFile>\n");
    // The same payload as in binary.vtp, unencoded: a 4-byte length of 12, then three floats, 16
    // bytes in all.
    std::string raw;
    put<std::uint32_t>(raw, 12, false);
    for (const float v : {1.0f, 2.0f, 3.0f}) {
        put<float>(raw, v, false);
    }
    // Appended data starts right after the underscore, and offset 0 counts from there. The payload
    // contains zero bytes, which survive because it is joined as a std::string and not as a C
    // string.
    save(dir / "appended.vtp",
         head + "<PolyData><Piece NumberOfPoints=\"3\">\n" + points +
             "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"appended\" "
             "offset=\"0\"/></PointData></Piece></PolyData>\n<AppendedData encoding=\"raw\">\n_" +
             raw + "\n</AppendedData></VTKFile>\n");
    // Here the 16 bytes of header and values are encoded together, giving 24 characters.
    save(dir / "base64.vtp",
         head + "<PolyData><Piece NumberOfPoints=\"3\">\n" + points +
             "<PointData><DataArray type=\"Float32\" Name=\"p\" format=\"appended\" "
             "offset=\"0\"/></PointData></Piece></PolyData>\n<AppendedData "
             "encoding=\"base64\">\n_DAAAAAAAgD8AAABAAABAQA==\n</AppendedData></VTKFile>\n");
    // The extent 0 to 2 along x has three points but two cells, hence three values in PointData
    // and two in CellData.
    save(dir / "image.vti",
         "<VTKFile type=\"ImageData\" byte_order=\"LittleEndian\"><ImageData WholeExtent=\"0 2 0 0 "
         "0 0\" Origin=\"0 0 0\" Spacing=\"1 1 1\"><Piece Extent=\"0 2 0 0 0 0\"><PointData>"
         "<DataArray type=\"Float64\" Name=\"p\" format=\"ascii\">1 2 3</DataArray></PointData>"
         "<CellData><DataArray type=\"Int32\" Name=\"k\" format=\"ascii\">7 8</DataArray>"
         "</CellData></Piece></ImageData></VTKFile>\n");
    // One dataset sits inside a block and one beside it, and the second name needs its character
    // reference resolved. The files they point to are not written here.
    save(dir / "blocks.vtm",
         "<VTKFile type=\"vtkMultiBlockDataSet\" version=\"1.0\"><vtkMultiBlockDataSet>"
         "<Block index=\"0\" name=\"a\"><DataSet index=\"0\" file=\"blocks/a_0.vtu\"/></Block>"
         "<DataSet index=\"1\" name=\"b&amp;c\" file=\"blocks/b_1.vtp\"/></vtkMultiBlockDataSet>"
         "</VTKFile>\n");
    save(dir / "run.pvd", "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\"><Collection>"
                          "<DataSet timestep=\"0\" file=\"t0.vtu\"/><DataSet timestep=\"0.5\" "
                          "file=\"t1.vtu\"/></Collection></VTKFile>\n");
    const std::string legacy = "# vtk DataFile Version 3.0\nseed\n";
    // The declared counts fit the values: VERTICES 3 6 is three cells in six integers, each a
    // count of 1 and a point; extra is 2 components by 3 tuples, so six values; and LOOKUP_TABLE t
    // has two RGBA entries, so eight.
    save(dir / "ascii.vtk",
         legacy + "ASCII\nDATASET POLYDATA\nFIELD FieldData 1\nTIME 1 1 double\n0.5\n"
                  "POINTS 3 float\n0 0 0 1 0 0 0 1 0\nVERTICES 3 6\n1 0 1 1 1 2\nPOINT_DATA 3\n"
                  "SCALARS p float 1\nLOOKUP_TABLE default\n1 2 3\nVECTORS U double\n1 0 0 0 1 "
                  "0 0 0 1\nCOLOR_SCALARS c 3\n0 0 1 0 1 0 1 0 0\nFIELD FieldData 1\nextra 2 3 "
                  "int\n1 2 3 4 5 6\nCELL_DATA 3\nSCALARS k int 1\nLOOKUP_TABLE t\n7 8 9\n"
                  "LOOKUP_TABLE t 2\n0 0 0 1 1 1 1 1\n");
    std::string binary = legacy + "BINARY\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n";
    for (int i = 0; i < 12; ++i) {
        // Legacy VTK files store binary values in big-endian order, so every put into this file
        // sets the flag.
        put<float>(binary, static_cast<float>(i % 3 == 0), true);
    }
    binary += "\nCELLS 1 5\n";
    // CELLS 1 5 declares one cell in five integers: the count 4, then the point indices 0 to 3.
    for (const std::int32_t v : {4, 0, 1, 2, 3}) {
        put<std::int32_t>(binary, v, true);
    }
    binary += "\nCELL_TYPES 1\n";
    // Cell type 10 is VTK's tetrahedron, which takes the four points listed above.
    put<std::int32_t>(binary, 10, true);
    binary += "\nPOINT_DATA 4\nSCALARS p double 1\nLOOKUP_TABLE default\n";
    for (int i = 0; i < 4; ++i) {
        put<double>(binary, i, true);
    }
    save(dir / "binary.vtk", binary + "\n");
    // In this layout the first number of CELLS counts offsets, one more than the cells. Offsets 0
    // and 4 mean that the single cell uses connectivity entries 0 to 3, with no count stored among
    // them.
    save(dir / "version5.vtk",
         "# vtk DataFile Version 5.1\nseed\nASCII\nDATASET UNSTRUCTURED_GRID\nPOINTS 4 float\n"
         "0 0 0 1 0 0 0 1 0 0 0 1\nCELLS 2 4\nOFFSETS vtktypeint64\n0 4\nCONNECTIVITY "
         "vtktypeint64\n0 1 2 3\nCELL_TYPES 1\n10\nPOINT_DATA 4\nFIELD FieldData 1\np 1 4 "
         "float\n1 2 3 4\nMETADATA\nINFORMATION 0\n\n");
}

void descriptionSeeds(const fs::path& dir) {
    data::DatasetDescription plain;
    data::DatasetDescription full;
    full.plyScale = 0.35f;
    full.overlayOrientation = {-90.0f, 12.5f, 1e-7f};
    full.unit = "m/s";
    // Nine points from 0 to 1 in steps of 0.125, with red equal to the value; these fractions are
    // exact in a float.
    for (int i = 0; i < 9; ++i) {
        full.rgbPoints.push_back(
            {static_cast<float>(i) * 0.125f, glm::vec3(static_cast<float>(i) / 8.0f, 0.5f, 0.25f)});
    }
    int n = 0;
    // n advances only when a description was written, so the file names are numbered without gaps.
    for (const auto* description : {&plain, &full}) {
        if (auto text = data::DescriptionWriter::write(*description)) {
            save(dir / ("description" + std::to_string(n++) + ".json"), text.value());
        }
    }
    // Written by hand with a comma as the decimal sign: 0,5 is one half, and the orientation's
    // three values stand on separate lines, the first being -90,5.
    save(dir / "device-format.json", "{\n\"PLYScale\": 0,5,\n\"OverlayOrientation\": "
                                     "[\n-90,5,\n0,\n1e3\n],\n\"Unit\": \"Pa\"\n}\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_input_seeds CORPUS_ROOT\n");
        return 2;
    }
    const fs::path root = argv[1];
    // The folders come first because opening a file for writing does not create them. Nothing
    // below writes into listing or script.
    for (const char* target : {"bundle_assets", "glb_reader", "ply_reader", "vtk_checks",
                               "description", "listing", "script"}) {
        fs::create_directories(root / target);
    }
    std::vector<std::pair<std::string, std::vector<std::byte>>> bundles;
    bundles.emplace_back("textured.glb", gltf::testing::writeGlb(textured()));
    const gltf::GltfDocument large =
        gltf::testing::makeDataset({.steps = 4, .pointsPerStep = 1500});
    bundles.emplace_back("large.glb", gltf::testing::writeGlb(large));
    // If the writer refuses, this bundle is left out and the others are still written.
    if (auto compact = gltf::GlbWriter::write(large, {.meshopt = true})) {
        bundles.emplace_back("large-meshopt.glb", std::move(compact).value());
    }
    // Both targets get every bundle, so three bundles make six files; the first failed write ends
    // the run.
    for (const auto& [name, bytes] : bundles) {
        for (const char* target : {"bundle_assets", "glb_reader"}) {
            if (!save(root / target / name, bytes)) {
                std::fprintf(stderr, "fuzz_input_seeds: cannot write %s\n", name.c_str());
                return 1;
            }
        }
    }
    plySeeds(root / "ply_reader");
    vtkSeeds(root / "vtk_checks");
    descriptionSeeds(root / "description");
    std::printf("wrote the input seeds into %s\n", root.c_str());
    return 0;
}
