// The check of legacy VTK files before VTK reads them: the files VTK's own writers produce pass
// (ASCII and binary, file versions 4.2 and 5.1, every kind of section pack meets), and a section
// whose data is not in the file is refused before VTK's reader allocates for it.
#include "platform/assets/data/VtkLegacyCheck.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkImageData.h>
#include <vtkIntArray.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkPolyData.h>
#include <vtkPolyDataWriter.h>
#include <vtkRectilinearGrid.h>
#include <vtkRectilinearGridWriter.h>
#include <vtkStructuredPointsWriter.h>
#include <vtkUnsignedCharArray.h>
#include <vtkUnstructuredGrid.h>
#include <vtkUnstructuredGridWriter.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

gltf::AssetStatus checkText(const std::string& text) {
    return checkVtkLegacy(std::as_bytes(std::span(text.data(), text.size())));
}

// Scalars with a lookup table, colour scalars, vectors, normals, texture coordinates, tensors
// and a field array on the points; a scalar on the cells; a field array on the data set.
void addArrays(vtkDataSet& set) {
    const vtkIdType n = set.GetNumberOfPoints();
    vtkNew<vtkFloatArray> p;
    p->SetName("p");
    vtkNew<vtkLookupTable> table;
    table->SetNumberOfTableValues(4);
    table->Build();
    p->SetLookupTable(table);
    vtkNew<vtkUnsignedCharArray> colors;
    colors->SetName("colors");
    colors->SetNumberOfComponents(3);
    vtkNew<vtkDoubleArray> u, normals, tcoords, tensors;
    u->SetName("U");
    u->SetNumberOfComponents(3);
    normals->SetName("N");
    normals->SetNumberOfComponents(3);
    tcoords->SetName("T");
    tcoords->SetNumberOfComponents(2);
    tensors->SetName("S");
    tensors->SetNumberOfComponents(9);
    vtkNew<vtkIntArray> extra;
    extra->SetName("extra");
    extra->SetNumberOfComponents(2);
    for (vtkIdType i = 0; i < n; ++i) {
        p->InsertNextValue(static_cast<float>(i));
        colors->InsertNextTuple3(10, 20, 30);
        u->InsertNextTuple3(1, 2, static_cast<double>(i));
        normals->InsertNextTuple3(0, 0, 1);
        tcoords->InsertNextTuple2(0.5, 0.25);
        const double s[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        tensors->InsertNextTuple(s);
        extra->InsertNextTuple2(static_cast<double>(i), 7);
    }
    set.GetPointData()->SetScalars(p);
    set.GetPointData()->AddArray(colors);
    set.GetPointData()->SetVectors(u);
    set.GetPointData()->SetNormals(normals);
    set.GetPointData()->SetTCoords(tcoords);
    set.GetPointData()->SetTensors(tensors);
    set.GetPointData()->AddArray(extra);
    vtkNew<vtkIntArray> k;
    k->SetName("k");
    for (vtkIdType i = 0; i < set.GetNumberOfCells(); ++i) {
        k->InsertNextValue(static_cast<int>(100 + i));
    }
    set.GetCellData()->SetScalars(k);
    vtkNew<vtkDoubleArray> time;
    time->SetName("TIME");
    time->InsertNextValue(0.5);
    set.GetFieldData()->AddArray(time);
}

vtkSmartPointer<vtkDataSet> grid() {
    vtkNew<vtkPoints> points;
    for (int i = 0; i < 8; ++i) {
        points->InsertNextPoint(i % 2, (i / 2) % 2, i / 4);
    }
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->SetPoints(points);
    const vtkIdType a[4] = {0, 1, 2, 4}, b[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    grid->InsertNextCell(VTK_TETRA, 4, a);
    grid->InsertNextCell(VTK_HEXAHEDRON, 8, b);
    addArrays(*grid);
    return grid;
}

vtkSmartPointer<vtkDataSet> poly() {
    vtkNew<vtkPoints> points;
    vtkNew<vtkCellArray> verts, lines;
    for (int i = 0; i < 6; ++i) {
        const vtkIdType id = points->InsertNextPoint(i, 0, 0);
        verts->InsertNextCell(1, &id);
    }
    const vtkIdType line[3] = {0, 1, 2};
    lines->InsertNextCell(3, line);
    auto poly = vtkSmartPointer<vtkPolyData>::New();
    poly->SetPoints(points);
    poly->SetVerts(verts);
    poly->SetLines(lines);
    addArrays(*poly);
    return poly;
}

vtkSmartPointer<vtkDataSet> image() {
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(3, 2, 2);
    addArrays(*image);
    return image;
}

vtkSmartPointer<vtkDataSet> rectilinear() {
    auto grid = vtkSmartPointer<vtkRectilinearGrid>::New();
    grid->SetDimensions(3, 2, 1);
    for (int axis = 0; axis < 3; ++axis) {
        vtkNew<vtkFloatArray> c;
        for (int i = 0; i < (axis == 0 ? 3 : axis == 1 ? 2 : 1); ++i) {
            c->InsertNextValue(static_cast<float>(i));
        }
        axis == 0 ? grid->SetXCoordinates(c)
                  : (axis == 1 ? grid->SetYCoordinates(c) : grid->SetZCoordinates(c));
    }
    addArrays(*grid);
    return grid;
}

class VtkLegacyCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("flowlens-legacy-check-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

TEST_F(VtkLegacyCheckTest, FilesVtkWritesPassAndTheirDataIsWalked) {
    // Each kind's own writer: the generic one does not pass the file version on.
    const struct {
        const char* name;
        vtkSmartPointer<vtkDataSet> (*make)();
        vtkSmartPointer<vtkDataWriter> (*writer)();
    } kinds[] = {
        {"unstructured", grid,
         [] {
             return vtkSmartPointer<vtkDataWriter>(
                 vtkSmartPointer<vtkUnstructuredGridWriter>::New());
         }},
        {"poly", poly,
         [] { return vtkSmartPointer<vtkDataWriter>(vtkSmartPointer<vtkPolyDataWriter>::New()); }},
        {"image", image,
         [] {
             return vtkSmartPointer<vtkDataWriter>(
                 vtkSmartPointer<vtkStructuredPointsWriter>::New());
         }},
        {"rectilinear", rectilinear,
         [] {
             return vtkSmartPointer<vtkDataWriter>(
                 vtkSmartPointer<vtkRectilinearGridWriter>::New());
         }},
    };
    for (const auto& kind : kinds) {
        for (const bool binary : {false, true}) {
            for (const int version : {42, 51}) {
                SCOPED_TRACE(std::string(kind.name) + (binary ? " binary " : " ascii ") +
                             std::to_string(version));
                const fs::path file = m_dir / "data.vtk";
                const auto writer = kind.writer();
                writer->SetInputDataObject(kind.make());
                writer->SetFileName(file.c_str());
                writer->SetFileVersion(version);
                binary ? writer->SetFileTypeToBinary() : writer->SetFileTypeToASCII();
                ASSERT_EQ(writer->Write(), 1);
                const std::string text = readText(file);
                ASSERT_NE(text.find(version == 42 ? "Version 4.2" : "Version 5.1"),
                          std::string::npos);
                const auto whole = checkText(text);
                EXPECT_TRUE(whole) << whole.error();
                // Cut short in the last section's data (a field array's): the walk has come that
                // far.
                const auto cut = checkText(text.substr(0, text.size() - 9));
                ASSERT_FALSE(cut);
                EXPECT_NE(cut.error().find(" declares "), std::string::npos) << cut.error();
            }
        }
    }
}

TEST_F(VtkLegacyCheckTest, DeclarationsBeyondTheFileAreRefused) {
    std::string block(1700, '\x01');
    const std::string head = "# vtk DataFile Version 3.0\nhostile\n";
    const struct {
        const char* name;
        std::string text;
        const char* error; // "" for a file that passes
    } cases[] = {
        // VTK's reader allocated for the declaration until the system stopped it.
        {"POINTS 400000000 float in 1.8 KB",
         head + "BINARY\nDATASET POLYDATA\nPOINTS 400000000 float\n" + block,
         "POINTS declares 400000000 points, 1200000000 float values (4800000000 bytes), where "
         "1700 bytes of the file are left"},
        {"the same in ASCII", head + "ASCII\nDATASET POLYDATA\nPOINTS 400000000 float\n0 0 0\n",
         "POINTS declares 400000000 points, 1200000000 values, where 6 bytes of the file are left"},
        {"ASCII values that end early",
         head + "ASCII\nDATASET POLYDATA\nPOINTS 2 float\n0 0 0 1 1 1\nPOINT_DATA 2\n"
                "SCALARS p float 1\nLOOKUP_TABLE default\n5\n                    \n",
         "SCALARS \"p\" declares 2 values; the file ends after 1"},
        {"a field array beyond the file",
         head + "BINARY\nDATASET POLYDATA\nFIELD FieldData 1\nbig 4 100000000 double\n" + block,
         "FIELD \"FieldData\" array \"big\" declares 400000000 double values (3200000000 "
         "bytes), where 1700 bytes of the file are left"},
        {"point data over the file",
         head + "BINARY\nDATASET POLYDATA\nPOINTS 1 float\n" + std::string(12, '\0') +
             "\nPOINT_DATA 100000000\nVECTORS v float\n" + block,
         "VECTORS \"v\" declares 300000000 float values (1200000000 bytes), where 1700 bytes of "
         "the file are left"},
        {"an unknown section ends the walk",
         head + "ASCII\nDATASET POLYDATA\nSOMETHING 400000000\n", ""},
    };
    for (const auto& c : cases) {
        const auto checked = checkText(c.text);
        if (*c.error == '\0') {
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.error) << c.name;
        }
    }
}

} // namespace
} // namespace flowlens::data
