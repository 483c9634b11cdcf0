#pragma once
// Small VTK data sets of each kind pack reads, for tests that write them with VTK's own writers:
// every point carries scalars with a lookup table, colours, vectors, normals, texture
// coordinates, tensors and a 2-component array; every cell an integer scalar; the data set a
// field array.
#include <vtkImageData.h>
#include <vtkPolyData.h>
#include <vtkRectilinearGrid.h>
#include <vtkSmartPointer.h>
#include <vtkStructuredGrid.h>
#include <vtkUnstructuredGrid.h>

namespace flowlens::data::testing {

vtkSmartPointer<vtkUnstructuredGrid> testUnstructuredGrid(); // a tetrahedron and a hexahedron
vtkSmartPointer<vtkPolyData> testPolyData();                 // six vertices and a line
vtkSmartPointer<vtkImageData> testImage();                   // extent 0..3, 1..2, 0..1
vtkSmartPointer<vtkRectilinearGrid> testRectilinearGrid();   // 3 x 2 x 2 points
vtkSmartPointer<vtkStructuredGrid> testStructuredGrid();     // 2 x 3 x 1 points

} // namespace flowlens::data::testing
