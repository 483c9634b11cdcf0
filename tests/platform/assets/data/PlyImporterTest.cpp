// PLY files through their importer, as pack meets them: one step a file, found by extension or
// by the "ply" line when the name says nothing; the vertex's number properties as its arrays.
#include "platform/assets/data/PlyImporter.h"
#include "platform/assets/data/Pack.h"
#include "platform/assets/data/SimulationInput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

// Drives one file through expand, read, arrays, scalarRange, describe and pack, so the importer's
// answers are checked on their own and again as pack uses them.
TEST(PlyImporter, AFileWithoutExtensionIsOneStepWithItsArraysListedAndPacks) {
    // The process id keeps two runs at the same time out of each other's folder, and the folder is
    // emptied first in case an earlier run left it behind.
    const fs::path dir =
        fs::temp_directory_path() / ("flowlens-ply-importer-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = dir / "step0001";
    // The stream is a temporary, so the file is flushed and closed before expand opens it. In the
    // first row the list has length 1 and item 7, then pressure 0.5; in the second it has length
    // 0, so -1.5 follows at once.
    std::ofstream(file) << "ply\nformat ascii 1.0\nelement vertex 2\n"
                           "property float x\nproperty float y\nproperty float z\n"
                           "property list uchar int neighbours\nproperty double pressure\n"
                           "end_header\n0 0 0 1 7 0.5\n1 2 3 0 -1.5\n";

    auto steps = SimulationInput::expand({file});
    ASSERT_TRUE(steps) << steps.error();
    ASSERT_EQ(steps.value().size(), 1u);
    const InputStep& step = steps.value()[0];
    EXPECT_EQ(step.importer, "PLY");
    EXPECT_EQ(step.file, file);

    // Pressure stands after a list of varying length, so it is found only if the reader steps over
    // each row's own number of items.
    auto points = SimulationInput::read(step, {"pressure", "", PointColors::Ignore});
    ASSERT_TRUE(points) << points.error();
    EXPECT_EQ(points.value().positions.size(), 2u);
    EXPECT_EQ(points.value().scalar, (std::vector<float>{0.5f, -1.5f}));

    // The list is no array: --scalar cannot take it.
    const PlyImporter importer;
    auto arrays = importer.arrays(step, {});
    ASSERT_TRUE(arrays) << arrays.error();
    std::vector<std::string> names;
    for (const ArrayInfo& array : arrays.value()) {
        names.push_back(array.name);
        EXPECT_EQ(array.association, ArrayInfo::Association::Point);
        EXPECT_EQ(array.components, 1);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"x", "y", "z", "pressure"}));
    auto range = importer.scalarRange(step, {"pressure", "", PointColors::Ignore});
    ASSERT_TRUE(range) << range.error();
    // Both values are exact in binary, so comparing the floats with == holds.
    EXPECT_EQ(range.value(), (std::array<float, 2>{-1.5f, 0.5f}));

    auto listing = SimulationInput::describe({file}, "");
    ASSERT_TRUE(listing) << listing.error();
    EXPECT_EQ(listing.value(), "1 time step(s):\n  0: " + file.string() +
                                   "\nstep 0: 2 points; vertex properties: x y z pressure\n");

    PackOptions o;
    o.inputs = {file};
    o.scalarProperty = "pressure";
    o.datasetName = "probed";
    o.outputFolder = dir / "out";
    auto packed = pack(o);
    ASSERT_TRUE(packed) << packed.error();
    EXPECT_EQ(packed.value().points, 2u);
    // The minimum comes from the second vertex, so it also shows that pack read past the first
    // row's list.
    EXPECT_EQ(packed.value().scalarMin, -1.5f);
    fs::remove_all(dir);
}

} // namespace
} // namespace flowlens::data
