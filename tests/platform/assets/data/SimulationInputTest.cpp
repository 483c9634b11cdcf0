// Simulation output into pack: files written by VTK's own writers in the test, time collections
// and small OpenFOAM cases (one cell; two cells, reconstructed and decomposed on two processors),
// read through SimulationInput and packed into bundles that load and validate.
#include "platform/assets/data/SimulationInput.h"
#include "platform/assets/data/DescriptionWriter.h"
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/VtkInputModule.h"
#include "platform/assets/gltf/AxisMapping.h"
#include "platform/assets/gltf/DatasetLayout.h"
#include "platform/assets/gltf/GlbReader.h"
#include "tests/platform/assets/gltf/GltfValidator.h"

#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkMultiBlockDataSet.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkTetra.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>
#include <vtkXMLImageDataWriter.h>
#include <vtkXMLMultiBlockDataWriter.h>
#include <vtkXMLUnstructuredGridWriter.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include <unistd.h>

// The test program lives outside build/cli/, so it names the module it was built with; every VTK
// input below is then read through the loaded module and its entry point, as in `flowlens pack`.
static const bool kModulePathSet =
    (flowlens::data::VtkInputModule::usePath(FLOWLENS_VTK_INPUT_MODULE), true);

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

// A step's points with their scalars, by place (a decomposed case stores them in its own order).
std::map<std::array<float, 3>, float> byPlace(const StepPoints& points) {
    // Keyed by the exact coordinates, so two readings agree only if their points are equal to the
    // last bit. Points without a scalar count as 0.
    std::map<std::array<float, 3>, float> out;
    for (std::size_t i = 0; i < points.positions.size(); ++i) {
        const glm::vec3& p = points.positions[i];
        out[{p.x, p.y, p.z}] = points.scalar.empty() ? 0.0f : points.scalar[i];
    }
    // A second point at the same place would replace the first in the map without a trace; the
    // sizes differ then. EXPECT is used because ASSERT cannot stand in a function that returns a
    // value.
    EXPECT_EQ(out.size(), points.positions.size()) << "points at one place";
    return out;
}

// The points of a bundle's time steps as the app places them (engine axes), sorted.
std::vector<std::vector<std::array<float, 3>>> placedSteps(const fs::path& bundle) {
    // Reads the finished bundle back from disk, so the comparison covers what pack wrote and not
    // what it held in memory.
    auto read = gltf::GlbReader::readFile(bundle);
    EXPECT_TRUE(read) << read.error();
    std::vector<std::vector<std::array<float, 3>>> out;
    // The failure is already recorded; the empty result only spares the code below from using a
    // document that is not there. Callers must check the number of steps, or two failed reads
    // would compare as equal.
    if (!read) {
        return out;
    }
    const gltf::GltfDocument& doc = read.value();
    const auto layout = gltf::findDatasetLayout(doc, doc.sceneRoots.at(0));
    EXPECT_TRUE(layout) << layout.error();
    // Takes the steps in the layout's order, or none at all if no layout was found.
    for (std::size_t node : layout ? layout.value().steps : std::vector<std::size_t>{}) {
        const gltf::Node& n = doc.nodes[node];
        // Follows the step's node to its mesh and the first primitive's POSITION accessor. The
        // optional mesh and attribute are dereferenced unchecked, so this helper is for bundles
        // whose step nodes each have a mesh.
        const auto& positions =
            doc.accessors[*doc.meshes[*n.mesh].primitives[0].attribute("POSITION")];
        std::vector<std::array<float, 3>> step;
        for (const glm::vec3& p : gltf::readEnginePositions(positions)) {
            // Stored positions may be relative to the step's box, so they mean something only
            // after the node's scale and then its translation.
            const glm::vec3 placed = n.translation + n.scale * p;
            step.push_back({placed.x, placed.y, placed.z});
        }
        // Sorted because the order of the points depends on the input, while the same set of
        // places should compare as equal.
        std::sort(step.begin(), step.end());
        out.push_back(std::move(step));
    }
    return out;
}

// A tetrahedron shifted by `step` along x: point array "p" = 10 step + i, vector "U" = (3, 4,
// 12 step) at every point (magnitude 13 for step 1), cell array "k" = 100 + step.
vtkSmartPointer<vtkUnstructuredGrid> tetra(int step) {
    // Corner 0 lies at the shifted origin and the other three one unit away along x, y and z, so
    // step 2 reaches from x = 2 to x = 3.
    vtkNew<vtkPoints> points;
    const double corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (const auto& c : corners) {
        points->InsertNextPoint(c[0] + step, c[1], c[2]);
    }
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->SetPoints(points);
    vtkNew<vtkTetra> cell;
    // The cell's points are the grid's points in the same order. One cell that uses all four means
    // that cell data brought to the points has a single source.
    for (int i = 0; i < 4; ++i) {
        cell->GetPointIds()->SetId(i, i);
    }
    grid->InsertNextCell(cell->GetCellType(), cell->GetPointIds());
    vtkNew<vtkFloatArray> p;
    p->SetName("p");
    vtkNew<vtkDoubleArray> u;
    u->SetName("U");
    u->SetNumberOfComponents(3);
    for (int i = 0; i < 4; ++i) {
        p->InsertNextValue(static_cast<float>(10 * step + i));
        // The length of U grows with the step: 5 for step 0, sqrt(9 + 16 + 144) = 13 for step 1
        // and sqrt(9 + 16 + 576) = sqrt(601) for step 2. The expected ranges in the tests rest on
        // these.
        u->InsertNextTuple3(3, 4, 12.0 * step);
    }
    grid->GetPointData()->AddArray(p);
    grid->GetPointData()->AddArray(u);
    vtkNew<vtkFloatArray> k;
    k->SetName("k");
    k->InsertNextValue(static_cast<float>(100 + step));
    grid->GetCellData()->AddArray(k);
    return grid;
}

// Gives each test its own folder with run/t0.vtu, t1.vtu and t2.vtu, written by VTK's XML writer
// from tetra(0) to tetra(2). Tests add their own files beside them.
class SimulationInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("flowlens-sim-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // An earlier process with the same id may have ended without its TearDown, and its files
        // must not be taken for this test's.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "run");
        for (int s = 0; s < 3; ++s) {
            vtkNew<vtkXMLUnstructuredGridWriter> writer;
            writer->SetInputData(tetra(s));
            writer->SetFileName((m_dir / "run" / ("t" + std::to_string(s) + ".vtu")).c_str());
            // VTK's writers return 1 on success. A fatal failure here makes GoogleTest skip the
            // test's body, so no test runs on a missing file.
            ASSERT_EQ(writer->Write(), 1);
        }
    }
    // Runs after a failed assertion too, so the folder goes whether the test passed or not.
    void TearDown() override { fs::remove_all(m_dir); }

    // Expands the file and reads its first step with the given scalar. A failure is recorded and
    // gives an empty vector, which the callers' comparison then reports as well. For a collection
    // this would cover its first step alone.
    std::vector<float> scalarOf(const fs::path& file, const std::string& scalar) {
        auto steps = SimulationInput::expand({file});
        EXPECT_TRUE(steps) << steps.error();
        if (!steps) {
            return {};
        }
        auto points =
            SimulationInput::read(steps.value().front(), {scalar, "", PointColors::Ignore});
        EXPECT_TRUE(points) << points.error();
        return points ? points.value().scalar : std::vector<float>{};
    }

    fs::path m_dir;
};

// Goes through the ways of naming a scalar, then the same selection on other kinds of file, and
// last the names that must be refused.
TEST_F(SimulationInputTest, ArraysCellDataVectorsAndComponents) {
    const fs::path file = m_dir / "run" / "t1.vtu";
    EXPECT_EQ(scalarOf(file, "p"), (std::vector<float>{10, 11, 12, 13}));
    // A vector named without a component is read as its magnitude, 13 for step 1; after the colon
    // a component goes by letter or by number from 0, so U:2 is z, 12 * 1.
    EXPECT_EQ(scalarOf(file, "U"), std::vector<float>(4, 13.0f));
    EXPECT_EQ(scalarOf(file, "U:y"), std::vector<float>(4, 4.0f));
    EXPECT_EQ(scalarOf(file, "U:2"), std::vector<float>(4, 12.0f));
    EXPECT_EQ(scalarOf(file, "k"), std::vector<float>(4, 101.0f)); // one cell: every point

    // The same data through the legacy writer, an image through the XML image writer, and two
    // blocks of a multiblock joined.
    vtkNew<vtkUnstructuredGridWriter> legacy;
    // The legacy format has another reader behind it, but component selection and cell data must
    // not depend on that.
    legacy->SetInputData(tetra(1));
    legacy->SetFileName((m_dir / "t1.vtk").c_str());
    ASSERT_EQ(legacy->Write(), 1);
    EXPECT_EQ(scalarOf(m_dir / "t1.vtk", "U:x"), std::vector<float>(4, 3.0f));
    EXPECT_EQ(scalarOf(m_dir / "t1.vtk", "k"), std::vector<float>(4, 101.0f));

    vtkNew<vtkImageData> image;
    // 2 x 3 x 1 points, 6 in all. An image stores no coordinates: the reader has to work them out
    // from origin, spacing and index.
    image->SetDimensions(2, 3, 1);
    image->SetOrigin(5, 0, 0);
    image->SetSpacing(0.5, 0.25, 1);
    vtkNew<vtkFloatArray> t;
    t->SetName("T");
    for (int i = 0; i < 6; ++i) {
        t->InsertNextValue(static_cast<float>(i));
    }
    image->GetPointData()->AddArray(t);
    vtkNew<vtkXMLImageDataWriter> imageWriter;
    imageWriter->SetInputData(image);
    imageWriter->SetFileName((m_dir / "grid.vti").c_str());
    ASSERT_EQ(imageWriter->Write(), 1);
    auto imageSteps = SimulationInput::expand({m_dir / "grid.vti"});
    ASSERT_TRUE(imageSteps) << imageSteps.error();
    auto imagePoints = SimulationInput::read(imageSteps.value()[0], {"T", "", PointColors::Ignore});
    ASSERT_TRUE(imagePoints) << imagePoints.error();
    ASSERT_EQ(imagePoints.value().positions.size(), 6u);
    // VTK counts x fastest, so point 5 is column 1, row 2: x = 5 + 1 * 0.5 and y = 0 + 2 * 0.25. A
    // reader that counted y fastest would fail here.
    EXPECT_EQ(imagePoints.value().positions[5], glm::vec3(5.5f, 0.5f, 0.0f));
    EXPECT_EQ(imagePoints.value().scalar[5], 5.0f);

    vtkNew<vtkMultiBlockDataSet> blocks;
    blocks->SetNumberOfBlocks(2);
    blocks->SetBlock(0, tetra(0));
    blocks->SetBlock(1, tetra(2));
    vtkNew<vtkXMLMultiBlockDataWriter> blockWriter;
    blockWriter->SetInputData(blocks);
    blockWriter->SetFileName((m_dir / "both.vtm").c_str());
    ASSERT_EQ(blockWriter->Write(), 1);
    // The blocks are joined in their own order, points and scalars alike: 0 to 3 from tetra(0),
    // then 20 to 23 from tetra(2).
    EXPECT_EQ(scalarOf(m_dir / "both.vtm", "p"), (std::vector<float>{0, 1, 2, 3, 20, 21, 22, 23}));

    struct Bad {
        std::string scalar;
        const char* expected;
    };
    // An unknown array, a component the array does not have (y is number 1, and p has number 0
    // alone) and a component name that does not exist. Each message has to say what can be chosen
    // instead or why the choice cannot work.
    for (const Bad& bad : std::vector<Bad>{
             {"rho", "no point or cell array \"rho\" (it has: \"p\", \"U\", \"k\")"},
             {"p:y", "has 1 component(s), so it has no component 1"},
             {"U:w", "use x, y, z, mag or a number"},
         }) {
        // Expanding takes no account of the scalar, so it succeeds; the wrong name comes out when
        // the step is read.
        auto steps = SimulationInput::expand({file});
        ASSERT_TRUE(steps);
        auto points =
            SimulationInput::read(steps.value()[0], {bad.scalar, "", PointColors::Ignore});
        ASSERT_FALSE(points) << bad.scalar;
        EXPECT_NE(points.error().find(bad.expected), std::string::npos) << points.error();
    }
}

// Asks the importer directly, without describe's text in between, for the listing of one step.
TEST_F(SimulationInputTest, AStepListsItsArraysWithKindComponentsAndRange) {
    auto steps = SimulationInput::expand({m_dir / "run" / "t1.vtu"});
    ASSERT_TRUE(steps) << steps.error();
    auto importer = SimulationInput::importerOf(steps.value()[0]);
    ASSERT_TRUE(importer) << importer.error();
    EXPECT_EQ(importer.value()->name(), "VTK");
    // The selection is left at its defaults, so the listing does not depend on a scalar having
    // been chosen.
    auto arrays = importer.value()->arrays(steps.value()[0], {});
    ASSERT_TRUE(arrays) << arrays.error();
    using A = ArrayInfo::Association;
    // For a vector the range is that of its magnitude, hence 13 to 13 for U although its
    // components are 3, 4 and 12. The order is checked as well: the point arrays as they were
    // added, then the cell array.
    const struct {
        const char* name;
        A association;
        int components;
        double low, high;
    } expected[] = {
        {"p", A::Point, 1, 10, 13}, {"U", A::Point, 3, 13, 13}, {"k", A::Cell, 1, 101, 101}};
    // Must stop the test if it fails, because the loop indexes both lists by the same number.
    ASSERT_EQ(arrays.value().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const ArrayInfo& array = arrays.value()[i];
        EXPECT_EQ(array.name, expected[i].name);
        EXPECT_EQ(array.association, expected[i].association) << array.name;
        EXPECT_EQ(array.components, expected[i].components) << array.name;
        // The range is optional, so it is asserted before it is dereferenced.
        ASSERT_TRUE(array.range) << array.name;
        EXPECT_NEAR((*array.range)[0], expected[i].low, 1e-9) << array.name;
        EXPECT_NEAR((*array.range)[1], expected[i].high, 1e-9) << array.name;
    }
}

TEST_F(SimulationInputTest, CollectionMembersAreReadByTheirFirstBytesAndPlyByItsImporter) {
    // A PLY step beside VTK steps written under names that say nothing of their kind.
    std::ofstream(m_dir / "run" / "t0.ply") << "ply\nformat ascii 1.0\nelement vertex 2\n"
                                               "property float x\nproperty float y\n"
                                               "property float z\nproperty float p\n"
                                               "end_header\n0 0 0 1\n1 0 0 2\n";
    // An XML file whose extension does not tell that it holds an unstructured grid.
    fs::copy_file(m_dir / "run" / "t1.vtu", m_dir / "run" / "step1.xml");
    // A legacy file without any extension. Together with the .xml copy it makes the importer
    // depend on what stands at the start of the file.
    vtkNew<vtkUnstructuredGridWriter> legacy;
    legacy->SetInputData(tetra(2));
    legacy->SetFileName((m_dir / "run" / "step2").c_str());
    ASSERT_EQ(legacy->Write(), 1);
    // Member paths are relative to the collection's own folder, which is why they begin with run/.
    std::ofstream(m_dir / "mixed.pvd") << R"(<VTKFile type="Collection"><Collection>
    <DataSet timestep="0" file="run/t0.ply"/><DataSet timestep="1" file="run/step1.xml"/>
    <DataSet timestep="2" file="run/step2"/></Collection></VTKFile>)";
    auto steps = SimulationInput::expand({m_dir / "mixed.pvd"});
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_EQ(steps.value().size(), 3u);
    // The PLY step has two points and the VTK steps four: steps of one collection need not agree
    // in size or importer.
    const std::vector<std::vector<float>> scalars = {{1, 2}, {10, 11, 12, 13}, {20, 21, 22, 23}};
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(steps.value()[s].importer, s == 0 ? "PLY" : "VTK");
        auto points = SimulationInput::read(steps.value()[s], {"p", "", PointColors::Ignore});
        ASSERT_TRUE(points) << points.error();
        EXPECT_EQ(points.value().scalar, scalars[s]);
    }
    PackOptions o;
    o.inputs = {m_dir / "mixed.pvd"};
    o.scalarProperty = "p";
    o.datasetName = "mixed";
    o.outputFolder = m_dir / "out";
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().steps, 3u);
    // The range spans all three steps: the lowest comes from the PLY file, the highest, 20 + 3,
    // from the legacy file.
    EXPECT_EQ(result.value().scalarMin, 1.0f);
    EXPECT_EQ(result.value().scalarMax, 23.0f);

    // A multiblock under another extension names its members as a .vtm does: VTK's reader goes
    // by the type inside, so their check must too.
    std::ofstream(m_dir / "blocks.vtu")
        << R"(<VTKFile type="vtkMultiBlockDataSet"><vtkMultiBlockDataSet><DataSet index="0" )"
        << R"(file="../x.vtu"/></vtkMultiBlockDataSet></VTKFile>)";
    // Goes through, as the extension makes it a single VTK file; a .vtm with such a member is
    // refused at this point already. The refusal comes when the step is read.
    auto disguised = SimulationInput::expand({m_dir / "blocks.vtu"});
    ASSERT_TRUE(disguised) << disguised.error();
    auto read = SimulationInput::read(disguised.value()[0], {});
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("not a file inside its folder"), std::string::npos) << read.error();
}

TEST_F(SimulationInputTest, DamagedFilesAreRefusedWithWhatVtkFoundWrong) {
    // VTK's messages used to reach nobody: every damaged file read as "has no points" or "no
    // data", and VTK's own account of the fault was lost.
    const fs::path whole = m_dir / "run" / "t1.vtu";
    std::ifstream in(whole, std::ios::binary);
    // Without the extra parentheses round the first iterator the line would declare a function
    // instead of a string.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Half of a valid file: the XML begins well and breaks off, so the parser itself has to
    // notice.
    std::ofstream(m_dir / "cut.vtu", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    // Well-formed XML whose contents disagree: the piece declares three points and p holds two
    // values. The parser has no complaint here, so the counts must be compared, and the message
    // shows both.
    std::ofstream(m_dir / "short.vtu") << R"(<?xml version="1.0"?>
<VTKFile type="UnstructuredGrid" version="0.1" byte_order="LittleEndian">
  <UnstructuredGrid><Piece NumberOfPoints="3" NumberOfCells="0">
    <Points><DataArray type="Float32" NumberOfComponents="3" format="ascii">0 0 0 1 0 0 0 1 0</DataArray></Points>
    <PointData><DataArray type="Float32" Name="p" format="ascii">1 2</DataArray></PointData>
    <Cells><DataArray type="Int32" Name="connectivity" format="ascii"></DataArray>
      <DataArray type="Int32" Name="offsets" format="ascii"></DataArray>
      <DataArray type="UInt8" Name="types" format="ascii"></DataArray></Cells>
  </Piece></UnstructuredGrid>
</VTKFile>
)";
    // A binary legacy file whose scalars VTK's reader reads as 8-byte values where the file
    // holds 4-byte ones: it only warned ("Error reading binary data!") and packed zeros.
    {
        // The two points take 2 x 3 x 4 = 24 zero bytes. The scalars are given with their length,
        // 8, because a string made from the literal alone would end at its first zero byte. Two
        // 8-byte values would need 16.
        std::ofstream longs(m_dir / "long.vtk", std::ios::binary);
        longs << "# vtk DataFile Version 3.0\nt\nBINARY\nDATASET POLYDATA\nPOINTS 2 float\n"
              << std::string(24, '\0') << "\nPOINT_DATA 2\nSCALARS p long 1\nLOOKUP_TABLE "
              << "default\n"
              << std::string("\0\0\0\5\0\0\0\6", 8) << "\n";
    }
    std::ofstream(m_dir / "text.vtk") << "not a VTK file\n";
    // Opening the file is enough to create it, with a length of zero.
    std::ofstream(m_dir / "empty.vtk").flush();
    const struct {
        const char* file;
        const char* expected;
    } cases[] = {
        {"cut.vtu", "Error parsing XML"},
        {"short.vtu",
         "the PointData DataArray \"p\" holds 2 values, not the 3 its piece declares (3 points x "
         "1 component)"},
        {"long.vtk", "Error reading binary data!"},
        {"text.vtk", "Unrecognized file type"},
        {"empty.vtk", "Premature EOF"},
    };
    // Expanding accepts each of these, since it does not read a single file's data; the fault has
    // to show in read.
    for (const auto& c : cases) {
        auto steps = SimulationInput::expand({m_dir / c.file});
        ASSERT_TRUE(steps) << c.file;
        ::testing::internal::CaptureStderr();
        auto points = SimulationInput::read(steps.value()[0], {"p", "", PointColors::Ignore});
        // Taken before the first assertion, because a failed ASSERT would leave the test with
        // stderr still captured.
        const std::string printed = ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(points) << c.file;
        // rfind with position 0 can match only at the start, so this says that the message begins
        // with the path, ahead of VTK's own words.
        EXPECT_EQ(points.error().rfind("cannot read " + (m_dir / c.file).string() + ": ", 0), 0u)
            << points.error();
        EXPECT_NE(points.error().find(c.expected), std::string::npos) << points.error();
        EXPECT_EQ(printed, "") << c.file; // VTK itself prints nothing
    }
}

// Both kinds of collection must give the same steps, sorted by time, with the time carried through
// to the bundle and the description. The second half holds the paths that a collection or
// multiblock may not name.
TEST_F(SimulationInputTest, CollectionsGiveTheirStepsInTimeOrder) {
    // Listed out of order; the times decide.
    std::ofstream(m_dir / "run.pvd") << R"(<?xml version="1.0"?>
<VTKFile type="Collection" version="0.1">
  <Collection>
    <DataSet timestep="0.2" part="0" file="run/t2.vtu"/>
    <DataSet timestep="0.0" part="0" file="run/t0.vtu"/>
    <DataSet timestep="0.1" part="0" file="run/t1.vtu"/>
  </Collection>
</VTKFile>
)";
    // This file lies in run/ itself, so its members are named without a folder, unlike those of
    // the .pvd one level up.
    std::ofstream(m_dir / "run" / "run.vtu.series") << R"({
  "file-series-version" : "1.0",
  "files" : [
    { "name" : "t1.vtu", "time" : 5 },
    { "name" : "t0.vtu", "time" : 1.5 },
    { "name" : "t2.vtu", "time" : 7 }
  ]
})";
    struct Case {
        fs::path file;
        std::vector<double> times;
    };
    // The times differ in spacing and start, so a step's number cannot pass for its time.
    for (const Case& c : std::vector<Case>{{m_dir / "run.pvd", {0.0, 0.1, 0.2}},
                                           {m_dir / "run" / "run.vtu.series", {1.5, 5, 7}}}) {
        auto steps = SimulationInput::expand({c.file});
        ASSERT_TRUE(steps) << steps.error();
        ASSERT_EQ(steps.value().size(), 3u);
        for (std::size_t s = 0; s < 3; ++s) {
            // Compared exactly: the number in the text and the one in this source must convert to
            // the same double.
            EXPECT_EQ(steps.value()[s].time, c.times[s]) << c.file;
            // The name ties each time to its data. In listed order the .pvd would begin with t2
            // and the series with t1.
            EXPECT_EQ(steps.value()[s].file.filename(), "t" + std::to_string(s) + ".vtu");
        }
        // Packed: three steps, step s shifted by s along x, coloured by "U" over 5 .. |(3, 4, 24)|.
        PackOptions o;
        // The collection alone is given; pack has to find the three member files through expand.
        o.inputs = {c.file};
        o.scalarProperty = "U";
        o.datasetName = "series";
        o.outputFolder = m_dir / "out";
        auto result = pack(o);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result.value().steps, 3u);
        // The lowest magnitude is that of step 0, |(3, 4, 0)| = 5, so the range covers the whole
        // series and not its last step.
        EXPECT_EQ(result.value().scalarMin, 5.0f);
        EXPECT_EQ(result.value().scalarMax, std::sqrt(601.0f)); // (3, 4, 24)
        auto doc = gltf::GlbReader::readFile(result.value().bundlePath);
        ASSERT_TRUE(doc) << doc.error();
        const auto layout = gltf::findDatasetLayout(doc.value(), 0);
        ASSERT_TRUE(layout) << layout.error();
        // Compact form: the step's box starts at (2, 0, 0), the node's translation (engine axes).
        EXPECT_EQ(doc.value().nodes[layout.value().steps[2]].translation, glm::vec3(-2, 0, 0));
        // The times: in each step node, in the result and in the description after the colours.
        EXPECT_EQ(result.value().stepTimes, c.times);
        // Builds the lines of the StepTimes list as the description should hold them: one time a
        // line, with a comma after each but the last. formatTime is the writer's own, so this
        // checks the layout and not the number format.
        std::string listed;
        for (std::size_t s = 0; s < 3; ++s) {
            EXPECT_EQ(doc.value().nodes[layout.value().steps[s]].time, c.times[s]);
            listed +=
                "        " + DescriptionWriter::formatTime(c.times[s]) + (s < 2 ? ",\n" : "\n");
        }
        std::ifstream in(result.value().descriptionPath);
        const std::string description((std::istreambuf_iterator<char>(in)), {});
        const std::size_t colours = description.find("\"RGBPoints\"");
        const std::size_t times = description.find("    \"StepTimes\": [\n" + listed + "    ],\n");
        EXPECT_NE(times, std::string::npos) << description;
        EXPECT_LT(colours, times);
        // Looks for the first closing bracket after the colours begin. If it came after StepTimes,
        // the times would stand inside the colours' list.
        EXPECT_LT(description.find("    ]", colours), times) << "the colours' block closes first";
        // Where the validator is not installed the outcome is Unavailable and the check is passed
        // over; where it runs, it must pass.
        const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
        if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
            EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
        }
    }

    std::ofstream(m_dir / "escape.pvd")
        << R"(<VTKFile type="Collection"><Collection><DataSet timestep="0" file="../x.vtu"/>)"
           R"(</Collection></VTKFile>)";
    // The member need not exist: its path leads out of the collection's folder, which is enough
    // for a refusal before any step is given.
    auto escape = SimulationInput::expand({m_dir / "escape.pvd"});
    ASSERT_FALSE(escape);
    EXPECT_NE(escape.error().find("not a file inside its folder"), std::string::npos)
        << escape.error();
    // A multiblock names its members as a collection does: outside its folder, absolutely or
    // another collection, it was packed (exit 0) where .pvd and .series refuse.
    for (const std::string& member : {std::string("../x.vtu"), (m_dir / "run" / "t0.vtu").string(),
                                      std::string("&#46;&#46;/x.vtu"), std::string("run.pvd")}) {
        // Each round writes the file anew, as opening it for output drops the former content.
        std::ofstream(m_dir / "blocks.vtm")
            << R"(<VTKFile type="vtkMultiBlockDataSet"><vtkMultiBlockDataSet><DataSet index="0" )"
            << "file=\"" << member << "\"/></vtkMultiBlockDataSet></VTKFile>";
        auto outside = SimulationInput::expand({m_dir / "blocks.vtm"});
        ASSERT_FALSE(outside) << member;
        EXPECT_NE(outside.error().find(member == "run.pvd" ? "names another collection"
                                                           : "not a file inside its folder"),
                  std::string::npos)
            << outside.error();
    }
    // The file ends in the middle of a tag. Its name in the message matters because VTK's own
    // words may not tell which file was meant.
    std::ofstream(m_dir / "broken.vtu") << "<VTKFile type=\"UnstructuredGrid\"><Piece";
    auto broken = SimulationInput::expand({m_dir / "broken.vtu"});
    ASSERT_TRUE(broken);
    auto read = SimulationInput::read(broken.value()[0], {});
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("broken.vtu"), std::string::npos) << read.error();
}

TEST_F(SimulationInputTest, OpenFoamCaseEveryWrittenTimeOneStep) {
    // A path relative to the working directory, so the test has to be started from the folder that
    // holds tests/.
    const fs::path foamCase = "tests/fixtures/openfoam/one_cell";
    auto steps = SimulationInput::expand({foamCase});
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_EQ(steps.value().size(), 3u);
    const std::vector<double> times = {0, 2, 10}; // numeric order, not the folders' text order
    const std::vector<float> pressure = {1, 2, 3};
    // The magnitudes of U at the three times. Each value is the same on all eight corners, as the
    // case has a single cell to take it from.
    const std::vector<float> speed = {3, 5, 7};
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(steps.value()[s].time, times[s]);
        auto p = SimulationInput::read(steps.value()[s], {"p", "", PointColors::Ignore});
        ASSERT_TRUE(p) << p.error();
        ASSERT_EQ(p.value().positions.size(), 8u);
        EXPECT_EQ(p.value().scalar, std::vector<float>(8, pressure[s]));
        auto u = SimulationInput::read(steps.value()[s], {"U", "", PointColors::Ignore});
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u.value().scalar, std::vector<float>(8, speed[s]));
    }
    // A region is chosen by its name and narrows the reading to that patch. In a single cell the
    // walls still touch all eight corners, so the count alone would not tell them from the whole
    // mesh.
    auto patch = SimulationInput::read(steps.value()[0], {"p", "patch/walls", PointColors::Ignore});
    ASSERT_TRUE(patch) << patch.error();
    EXPECT_EQ(patch.value().positions.size(), 8u);
    auto unknown =
        SimulationInput::read(steps.value()[0], {"p", "patch/inlet", PointColors::Ignore});
    ASSERT_FALSE(unknown);
    // The message repeats the region as it was asked for, so a slip in the name can be seen.
    EXPECT_NE(unknown.error().find("no region \"patch/inlet\""), std::string::npos)
        << unknown.error();

    PackOptions o;
    o.inputs = {foamCase};
    o.scalarProperty = "U:z";
    o.datasetName = "one_cell";
    o.outputFolder = m_dir / "out";
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    // Points are counted over the steps: 3 x 8.
    EXPECT_EQ(result.value().points, 24u);
    EXPECT_EQ(result.value().scalarMin, 2.0f);
    EXPECT_EQ(result.value().scalarMax, 6.0f);
    EXPECT_TRUE(gltf::GlbReader::readFile(result.value().bundlePath));
    // The unit is the one the case gives U (a component has its vector's), without a warning.
    EXPECT_EQ(result.value().unit, "m/s");
    EXPECT_TRUE(result.value().warnings.empty());
    EXPECT_EQ(result.value().stepTimes, times); // the written times, in numeric order
    // The options are used again with one change at a time, so each further pack differs from the
    // one before in the scalars it asks for.
    o.scalarProperty = "p";
    result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result.value().unit,
              "m\u00b2/s\u00b2"); // kinematic, as incompressible solvers write it
    // A further field asked for as a vector's magnitude has its vector's unit too.
    o.moreScalars = {"U:mag"};
    result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().warnings.empty());
    // The main scalar comes first and the further ones after it, so the magnitude of U is field 1.
    ASSERT_EQ(result.value().fields.size(), 2u);
    EXPECT_EQ(result.value().fields[1].unit, "m/s");
    o.moreScalars.clear();
    // Every field of the case, each with the unit of its dimensions: p, and U as its magnitude.
    o.scalarProperty.clear();
    // No scalar is named now, so the fields have to come from the case itself.
    o.allFields = true;
    result = pack(o);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(result.value().warnings.empty());
    // In the order the case lists its arrays.
    const std::vector<gltf::FieldInfo>& listed = result.value().fields;
    ASSERT_EQ(listed.size(), 2u);
    // The case may list U first or second. With exactly two fields, asserted above, the other one
    // is 1 - u.
    const std::size_t u = listed[0].name == "U" ? 0 : 1;
    const std::size_t p = 1 - u;
    EXPECT_EQ(listed[u].name, "U");
    EXPECT_EQ(listed[u].unit, "m/s");
    // The range of the whole series, 3 at time 0 to 7 at time 10, where a vector appears as its
    // magnitude under its plain name.
    EXPECT_EQ(listed[u].range, (std::array<float, 2>{3.0f, 7.0f}));
    EXPECT_EQ(listed[p].name, "p");
    EXPECT_EQ(listed[p].unit, "m\u00b2/s\u00b2");
    const auto allFields = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(allFields) << allFields.error();
    // Fetches the last step's primitive through the layout, its node and its mesh, to look at what
    // is stored for one step alone.
    const auto fieldsLayout = gltf::findDatasetLayout(allFields.value(), 0).value();
    const gltf::Primitive& last = allFields.value()
                                      .meshes[*allFields.value().nodes[fieldsLayout.steps[2]].mesh]
                                      .primitives[0];
    // A primitive keeps its own range per field, in the order of the field list. This step holds 7
    // throughout, while the range over the series is 3 to 7.
    EXPECT_EQ(last.fieldRanges.at(u), (std::array<float, 2>{7.0f, 7.0f})); // U at time 10

    // The listing names the times, the regions and the arrays. The magnitude 3 .. 3 is that of the
    // first time, so the ranges shown are one step's and not the whole series'.
    auto listing = SimulationInput::describe({foamCase}, "");
    ASSERT_TRUE(listing) << listing.error();
    for (const char* expected : {"3 time step(s)", "at time 10", "internalMesh", "patch/walls",
                                 "U  point data, 3 components, magnitude range 3 .. 3"}) {
        EXPECT_NE(listing.value().find(expected), std::string::npos) << expected << " in\n"
                                                                     << listing.value();
    }
}

TEST_F(SimulationInputTest, DecomposedOpenFoamCaseReadsAsTheReconstructedOne) {
    // Two cells side by side; the decomposed case holds one on each of two processors and no
    // reconstructed times. Its points are those of the reconstructed case, the four the
    // processors share once, with the mean of the two sides' values (here the reconstructed
    // value, 2 f between f and 3 f).
    const fs::path reconstructed = "tests/fixtures/openfoam/two_cells";
    const fs::path decomposed = "tests/fixtures/openfoam/two_cells_decomposed";
    // Both cases are expanded the same way: nothing in the call says which is decomposed, so the
    // folder's contents must tell.
    auto whole = SimulationInput::expand({reconstructed});
    auto parts = SimulationInput::expand({decomposed});
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts.value().size(), 2u);
    ASSERT_EQ(whole.value().size(), 2u);
    for (std::size_t s = 0; s < 2; ++s) {
        EXPECT_EQ(parts.value()[s].time, whole.value()[s].time);
        // The label is where a user sees that the points came from the processor folders.
        EXPECT_NE(parts.value()[s].label.find("decomposed, 2 processors"), std::string::npos)
            << parts.value()[s].label;
        auto a = SimulationInput::read(whole.value()[s], {"p", "", PointColors::Ignore});
        auto b = SimulationInput::read(parts.value()[s], {"p", "", PointColors::Ignore});
        ASSERT_TRUE(a) << a.error();
        ASSERT_TRUE(b) << b.error();
        // Two cells have 8 + 8 = 16 corners, and the four on the face between them must be counted
        // once, which leaves 12.
        ASSERT_EQ(b.value().positions.size(), 12u);
        // Compared by place, since the joined points need not come in the reconstructed order. The
        // mean is exact: (f + 3 f) / 2 = 2 f.
        EXPECT_EQ(byPlace(a.value()), byPlace(b.value())) << "time " << *parts.value()[s].time;
    }
    auto listing = SimulationInput::describe({decomposed}, "");
    ASSERT_TRUE(listing) << listing.error();
    // Both counts are shown, the 12 points after joining and the 16 the folders hold.
    EXPECT_NE(listing.value().find("step 0: 12 points (16 in the processor folders"),
              std::string::npos)
        << listing.value();

    std::vector<std::vector<std::vector<std::array<float, 3>>>> bundles;
    for (const fs::path& input : {reconstructed, decomposed}) {
        PackOptions o;
        o.inputs = {input};
        o.scalarProperty = "p";
        // The folder's name keeps the two datasets apart in their shared output folder.
        o.datasetName = input.filename().string();
        o.outputFolder = m_dir / "out";
        auto result = pack(o);
        ASSERT_TRUE(result) << result.error();
        // Two steps of 12 points. Shared points left double would give 2 x 16 = 32.
        EXPECT_EQ(result.value().points, 24u);
        const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
        if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
            EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
        }
        bundles.push_back(placedSteps(result.value().bundlePath));
    }
    // placedSteps returns nothing when a bundle cannot be read, so without this count two
    // unreadable bundles would pass as equal.
    EXPECT_EQ(bundles[0].size(), 2u);
    // The last step of the chain: the bundles place their points alike, whichever way the case was
    // stored.
    EXPECT_EQ(bundles[0], bundles[1]);
}

TEST_F(SimulationInputTest, DecomposedOrReconstructedByWhereTheTimesAre) {
    // The decomposed fixture with the case folder's own times added: the initial time alone (as
    // decomposePar leaves it) keeps the processors' reading; all times (a reconstructed run)
    // make it the reconstructed case. Processor folders that do not match are an error that
    // says what to do.
    const fs::path fixtures = "tests/fixtures/openfoam";
    // One variation of the decomposed fixture. ownTimes are copied into the case folder from the
    // reconstructed one, and a path in removed means that expanding must fail.
    struct Case {
        std::vector<std::string> ownTimes;
        std::string removed;  // inside the copy
        std::string expected; // in the label, or in the error
    };
    // The label of the second row has nothing between the case's name and the time, so a label
    // that still said "decomposed" would not match. In the last two rows a processor folder lacks
    // its mesh, or one of the times its neighbour has.
    const std::vector<Case> cases = {
        {{"0"}, "", "(decomposed, 2 processors) at time 0.5"},
        {{"0", "0.5"}, "", "two_cells_copy at time 0.5"},
        {{}, "processor1/constant", "processor1 has no constant/polyMesh"},
        {{}, "processor1/0.5", "processor1 lacks the time 0.5 that processor0 holds"},
    };
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // A copy for each row, as the fixtures themselves must stay whole. The last folder has the
        // same name each time because the expected label contains it.
        const fs::path copy = m_dir / ("case" + std::to_string(c)) / "two_cells_copy";
        fs::create_directories(copy);
        fs::copy(fixtures / "two_cells_decomposed", copy, fs::copy_options::recursive);
        // Times in the case folder need a mesh beside them, so constant comes along as soon as
        // there is one.
        if (!cases[c].ownTimes.empty()) {
            fs::copy(fixtures / "two_cells" / "constant", copy / "constant",
                     fs::copy_options::recursive);
        }
        for (const std::string& time : cases[c].ownTimes) {
            fs::copy(fixtures / "two_cells" / time, copy / time, fs::copy_options::recursive);
        }
        if (!cases[c].removed.empty()) {
            fs::remove_all(copy / cases[c].removed);
        }
        auto steps = SimulationInput::expand({copy});
        if (cases[c].removed.empty()) {
            ASSERT_TRUE(steps) << c << ": " << steps.error();
            // Two steps in either reading: with the initial time alone in the case folder, 0.5 can
            // come only from the processors.
            ASSERT_EQ(steps.value().size(), 2u) << c;
            // Step 1 is time 0.5, the one that tells the two readings apart, since time 0 exists
            // in the case folder in both rows.
            EXPECT_NE(steps.value()[1].label.find(cases[c].expected), std::string::npos)
                << c << ": " << steps.value()[1].label;
            auto read = SimulationInput::read(steps.value()[1], {"p", "", PointColors::Ignore});
            ASSERT_TRUE(read) << c << ": " << read.error();
            // The count is the same for both readings, so it shows that the joining works with and
            // without the case's own times.
            EXPECT_EQ(read.value().positions.size(), 12u) << c;
        } else {
            ASSERT_FALSE(steps) << c;
            // The error must name the particular fault and also the OpenFOAM tool that gets the
            // user out of it.
            for (const std::string& text : {cases[c].expected, std::string("reconstructPar")}) {
                EXPECT_NE(steps.error().find(text), std::string::npos)
                    << c << ": " << steps.error();
            }
        }
    }
}

// Material we did not make: Debian's lid-driven cavity tutorial (package openfoam-examples),
// solved by Debian's own blockMesh and icoFoam (package openfoam), packed with two fields.
TEST_F(SimulationInputTest, DebiansCavitySolvedByItsOpenFoamPacksWithFieldsTimesAndUnits) {
    const fs::path tutorial =
        "/usr/share/doc/openfoam-examples/examples/incompressible/icoFoam/cavity/cavity";
    const fs::path environment = "/usr/share/openfoam/etc/bashrc";
    // Needs the tutorial, the environment script and the solver; where one is missing the test is
    // skipped and does not count as failed.
    if (!fs::is_directory(tutorial) || !fs::exists(environment) ||
        !fs::exists("/usr/bin/icoFoam")) {
        GTEST_SKIP() << "Debian's openfoam and openfoam-examples are not installed";
    }
    const fs::path foamCase = m_dir / "cavity";
    // Solved in a copy, because blockMesh and icoFoam write their mesh, times and logs into the
    // case folder.
    fs::copy(tutorial, foamCase, fs::copy_options::recursive);
    // The case's folder is ours (a temporary name of letters, digits and dashes).
    const std::string solve = "cd '" + foamCase.string() + "' && . " + environment.string() +
                              " >/dev/null 2>&1; blockMesh >log.blockMesh 2>&1 && "
                              "icoFoam >log.icoFoam 2>&1";
    // bash is named because std::system uses the plain shell, while the environment comes from a
    // bashrc. The mesh must exist before the solver starts, hence the && between the two, and the
    // status is 0 only if both succeeded.
    ASSERT_EQ(std::system(("bash -c \"" + solve + "\"").c_str()), 0)
        << "the cavity was not solved: see " << foamCase;

    PackOptions o;
    o.inputs = {foamCase};
    o.scalarProperty = "p";
    // The name is given with :mag, and the field keeps it in the bundle, whereas packing all
    // fields of a case lists the same data as plain U.
    o.moreScalars = {"U:mag"};
    o.datasetName = "cavity";
    o.outputFolder = m_dir / "out";
    auto result = pack(o);
    ASSERT_TRUE(result) << result.error();
    // Units found in the case itself leave nothing to warn about, and a scalar missing at one of
    // the times would not pass unnoticed either.
    EXPECT_TRUE(result.value().warnings.empty());
    // Every written time a step: the tutorial writes every 0.1 s up to 0.5 s.
    EXPECT_EQ(result.value().stepTimes, (std::vector<double>{0.0, 0.1, 0.2, 0.3, 0.4, 0.5}));
    EXPECT_GT(result.value().points, 0u);
    const std::vector<gltf::FieldInfo>& fields = result.value().fields;
    ASSERT_EQ(fields.size(), 2u);
    // The order is that of the request, the main scalar before the further one, and the checks of
    // unit and range below go by it.
    EXPECT_EQ(fields[0].name, "p");
    EXPECT_EQ(fields[0].unit, "m\u00b2/s\u00b2");
    EXPECT_EQ(fields[1].name, "U:mag");
    EXPECT_EQ(fields[1].unit, "m/s");
    // The lid moves at 1 m/s and the fluid starts at rest.
    EXPECT_NEAR(fields[1].range[0], 0.0f, 1e-6f);
    // The range takes in the first step, at rest, as well as the later ones, so it must run from 0
    // up to the speed of the lid.
    EXPECT_NEAR(fields[1].range[1], 1.0f, 1e-3f);

    auto read = gltf::GlbReader::readFile(result.value().bundlePath);
    ASSERT_TRUE(read) << read.error();
    const auto layout = gltf::findDatasetLayout(read.value(), 0).value();
    ASSERT_EQ(layout.steps.size(), 6u);
    // The list of fields belongs to the node that holds the steps, while each step's time is on
    // the step's own node.
    EXPECT_EQ(read.value().nodes[layout.container].fields.size(), 2u);
    for (std::size_t s = 0; s < layout.steps.size(); ++s) {
        const std::optional<double> time = read.value().nodes[layout.steps[s]].time;
        // A node's time is optional, so it must be there before it is compared.
        ASSERT_TRUE(time) << s;
        // 0.1 * 3 gives 0.30000000000000004 and not the 0.3 read from the case, so this product
        // needs a tolerance where the list of times above does not.
        EXPECT_NEAR(*time, 0.1 * static_cast<double>(s), 1e-12) << s;
    }
    // A solved case has many more points than the small fixtures, so the validator sees a bundle
    // closer to a user's. As elsewhere, a missing validator is no failure.
    const auto run = gltf::testing::runGltfValidator({result.value().bundlePath});
    if (run.outcome != gltf::testing::ValidatorRun::Outcome::Unavailable) {
        EXPECT_EQ(run.outcome, gltf::testing::ValidatorRun::Outcome::Passed) << run.output;
    }
}

} // namespace
} // namespace flowlens::data
