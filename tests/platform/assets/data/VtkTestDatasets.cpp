/*
 * Builds small data sets with fixed contents, so that two calls give equal but separate objects.
 * Each builder first sets the points or extent and the cells, then hands the set to one shared
 * helper that attaches the arrays. The helper sizes them by the set's point and cell counts, so it
 * has to come last. The local VTK objects drop their references on return, and the returned set
 * keeps what it uses alive.
 */
#include "tests/platform/assets/data/VtkTestDatasets.h"

#include <vtkCellArray.h>
#include <vtkCellData.h>
#include <vtkDoubleArray.h>
#include <vtkFieldData.h>
#include <vtkFloatArray.h>
#include <vtkIntArray.h>
#include <vtkLookupTable.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkPoints.h>
#include <vtkUnsignedCharArray.h>

namespace flowlens::data::testing {

namespace {

// Reads the point and cell counts as they are at the call. Points or cells added afterwards would
// have no values in these arrays.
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
        // The last component is the point's index, so point 5 has (1, 2, 5) and a shifted or
        // reordered read shows.
        u->InsertNextTuple3(1, 2, static_cast<double>(i));
        normals->InsertNextTuple3(0, 0, 1);
        tcoords->InsertNextTuple2(0.5, 0.25);
        const double s[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        tensors->InsertNextTuple(s);
        extra->InsertNextTuple2(static_cast<double>(i), 7);
    }
    // The Set calls make an array the active attribute of its kind, which VTK's legacy writer
    // gives a section of its own, such as SCALARS or VECTORS. Arrays that are merely added, like
    // colors and extra, go out as field data, so both routes are covered.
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
        // Starts at 100 to keep cell values apart from the point scalars, which count from 0.
        k->InsertNextValue(static_cast<int>(100 + i));
    }
    set.GetCellData()->SetScalars(k);
    vtkNew<vtkDoubleArray> time;
    time->SetName("TIME");
    time->InsertNextValue(0.5);
    set.GetFieldData()->AddArray(time);
}

} // namespace

vtkSmartPointer<vtkUnstructuredGrid> testUnstructuredGrid() {
    vtkNew<vtkPoints> points;
    for (int i = 0; i < 8; ++i) {
        // The bits of i are the coordinates of a unit cube's corner: 5 gives (1, 0, 1) and 6 gives
        // (0, 1, 1).
        points->InsertNextPoint(i % 2, (i / 2) % 2, i / 4);
    }
    auto grid = vtkSmartPointer<vtkUnstructuredGrid>::New();
    grid->SetPoints(points);
    // VTK wants each face of a hexahedron as a ring, so 3 comes before 2 and 7 before 6; in
    // counting order the faces would cross themselves. The tetrahedron is corner 0 with its three
    // neighbours.
    const vtkIdType tetra[4] = {0, 1, 2, 4}, hexahedron[8] = {0, 1, 3, 2, 4, 5, 7, 6};
    grid->InsertNextCell(VTK_TETRA, 4, tetra);
    grid->InsertNextCell(VTK_HEXAHEDRON, 8, hexahedron);
    addArrays(*grid);
    return grid;
}

vtkSmartPointer<vtkPolyData> testPolyData() {
    vtkNew<vtkPoints> points;
    vtkNew<vtkCellArray> verts, lines;
    for (int i = 0; i < 6; ++i) {
        const vtkIdType id = points->InsertNextPoint(i, 0, 0);
        // Each point is also a vertex cell. With the line that makes 7 cells, vertices first, so
        // the cell scalar runs from 100 to 106 and the line has 106.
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

vtkSmartPointer<vtkImageData> testImage() {
    auto image = vtkSmartPointer<vtkImageData>::New();
    // The y range starts at 1, so a reader that takes the upper bounds for sizes goes wrong. The
    // set has 4 x 2 x 2 = 16 points and 3 cells.
    image->SetExtent(0, 3, 1, 2, 0, 1);
    addArrays(*image);
    return image;
}

vtkSmartPointer<vtkRectilinearGrid> testRectilinearGrid() {
    auto grid = vtkSmartPointer<vtkRectilinearGrid>::New();
    grid->SetDimensions(3, 2, 2);
    vtkNew<vtkDoubleArray> x, y, z;
    // Each axis needs as many coordinates as its dimension says: three here, two each for y and z.
    for (const double v : {0.0, 0.5, 1.0}) {
        x->InsertNextValue(v);
    }
    for (const double v : {0.0, 0.5}) {
        y->InsertNextValue(v);
        z->InsertNextValue(v);
    }
    grid->SetXCoordinates(x);
    grid->SetYCoordinates(y);
    grid->SetZCoordinates(z);
    addArrays(*grid);
    return grid;
}

vtkSmartPointer<vtkStructuredGrid> testStructuredGrid() {
    auto grid = vtkSmartPointer<vtkStructuredGrid>::New();
    grid->SetDimensions(2, 3, 1);
    vtkNew<vtkPoints> points;
    // VTK numbers structured points with i running fastest, hence the inner loop over i: (1, 2, 0)
    // becomes point 5.
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 2; ++i) {
            points->InsertNextPoint(i, j, 0);
        }
    }
    grid->SetPoints(points);
    addArrays(*grid);
    return grid;
}

} // namespace flowlens::data::testing
