// The lattice-Boltzmann solver behind `flowlens sample`, and the samples it makes.
#include "platform/assets/data/FlowSolver.h"
#include "platform/assets/data/Sample.h"
#include "platform/assets/gltf/DatasetLayout.h"
#include "platform/assets/gltf/GlbReader.h"

#include <gtest/gtest.h>

#include <cmath>

#include <unistd.h>

namespace flowlens::data {
namespace {

namespace fs = std::filesystem;

// A square box with walls one cell thick, so the fluid between them is n - 2 cells wide: 22 for n
// = 24. That inner width, not n, is the length given to tauFor, and the speed given to it is the
// lid's own 0.1, so both must change together.
FlowSolver cavity(int n) {
    FlowSolver solver(n, n, FlowSolver::tauFor(0.1f, static_cast<float>(n - 2), 100.0f));
    for (int i = 0; i < n; ++i) {
        solver.setCell(i, 0, CellKind::Wall);
        solver.setCell(0, i, CellKind::Wall);
        solver.setCell(n - 1, i, CellKind::Wall);
        solver.setCell(i, n - 1, CellKind::MovingWall, {0.1f, 0.0f});
    }
    return solver;
}

// Sums the density of every cell, walls included, so two sums can be compared only for the same
// solver and the same cells.
float totalMass(const FlowSolver& solver) {
    float mass = 0;
    for (int y = 0; y < solver.height(); ++y) {
        for (int x = 0; x < solver.width(); ++x) {
            mass += solver.density(x, y);
        }
    }
    return mass;
}

TEST(FlowSolver, LidDrivesACavityFlowThatKeepsItsMass) {
    FlowSolver solver = cavity(24);
    const float mass = totalMass(solver);
    solver.step(200);
    ASSERT_TRUE(solver.isFinite());
    // Copied by value, so the later comparison is with the flow as it was after 200 steps.
    const glm::vec2 early = solver.velocity(12, 12);
    // Under the lid the fluid moves with it; lower down it comes back the other way.
    EXPECT_GT(solver.velocity(12, 21).x, 0.02f);
    // Steps add up: these 800 follow the first 200, which is what the count of 1000 at the end
    // checks.
    solver.step(800);
    ASSERT_TRUE(solver.isFinite());
    EXPECT_LT(solver.velocity(12, 6).x, 0.0f);
    EXPECT_NE(solver.velocity(12, 12), early); // the flow develops over time
    // The tolerance is relative, a thousandth of the starting mass, so it holds for another grid
    // size too.
    EXPECT_NEAR(totalMass(solver), mass, 1e-3f * mass);
    // The main vortex turns clockwise (lid to the right): negative vorticity in the middle.
    EXPECT_LT(solver.vorticity(12, 14), 0.0f);
    EXPECT_EQ(solver.steps(), 1000u);
}

TEST(FlowSolver, CylinderLeavesAWakeAndStaysFinite) {
    const int nx = 80, ny = 32;
    FlowSolver solver(nx, ny, FlowSolver::tauFor(0.1f, 8.0f, 80.0f));
    for (int y = 0; y < ny; ++y) {
        for (int x = 0; x < nx; ++x) {
            const float dx = static_cast<float>(x - 20), dy = static_cast<float>(y - 16);
            // A disc of radius 4 about (20, 16): its diameter of 8 is the length given to tauFor
            // above.
            if (dx * dx + dy * dy <= 16.0f) {
                solver.setCell(x, y, CellKind::Wall);
            } else {
                solver.setVelocity(x, y, {0.1f, 0.0f});
            }
        }
        // Set after the row's inner loop, so that the first and last columns end as inflow and
        // outflow whatever the loop did to them.
        solver.setCell(0, y, CellKind::Inflow, {0.1f, 0.0f});
        solver.setCell(nx - 1, y, CellKind::Outflow);
    }
    solver.step(600);
    ASSERT_TRUE(solver.isFinite());
    EXPECT_NEAR(solver.velocity(1, 2).x, 0.1f, 0.02f);                     // free stream upstream
    // Both probes are in column 27, three cells behind the disc's edge at x = 24; only the row
    // differs, 16 in its shadow and 2 far above or below it.
    EXPECT_LT(solver.velocity(27, 16).x, 0.5f * solver.velocity(27, 2).x); // slower in the wake
    EXPECT_EQ(solver.velocity(20, 16), glm::vec2(0.0f));                   // inside the cylinder
}

TEST(Sample, BothSamplesPackIntoDatasets) {
    // The process id keeps test runs that go on at the same time out of each other's folder.
    const fs::path out =
        fs::temp_directory_path() / ("flowlens-sample-test-" + std::to_string(::getpid()));
    for (const std::string& name : sampleNames()) {
        std::vector<std::string> lines;
        auto result = makeSample({name, out, SampleSize::Small, {}},
                                 [&](const std::string& l) { lines.push_back(l); });
        ASSERT_TRUE(result) << name << ": " << result.error();
        EXPECT_EQ(result.value().steps, 3u);
        EXPECT_LT(result.value().scalarMin, result.value().scalarMax) << name;
        EXPECT_TRUE(fs::exists(out / (name + ".json")));
        auto doc = gltf::GlbReader::readFile(out / name);
        ASSERT_TRUE(doc) << doc.error();
        auto layout = gltf::findDatasetLayout(doc.value(), 0);
        ASSERT_TRUE(layout) << layout.error();
        EXPECT_EQ(layout.value().steps.size(), 3u);
        EXPECT_EQ(layout.value().totalPoints, result.value().points);
        // The steps differ: the flow moved on between them.
        const auto& meshes = doc.value().meshes;
        const auto& first = doc.value().accessors[*meshes[0].primitives[0].attribute("COLOR_0")];
        const auto& last = doc.value().accessors[*meshes[2].primitives[0].attribute("COLOR_0")];
        bool differs = false;
        // One differing point is enough, so the loop stops there. It indexes both steps by the
        // first one's count, which needs steps of equal size.
        for (std::size_t i = 0; i < first.count() && !differs; ++i) {
            differs = first.vec4(i) != last.vec4(i);
        }
        EXPECT_TRUE(differs) << name;
        EXPECT_FALSE(lines.empty());
    }
    EXPECT_EQ(gltf::GlbReader::readFile(out / "flow_past_cylinder").value().nodes[0].name,
              "Cylinder");
    // An unknown name must fail with a message that lists the names that would work.
    auto unknown = makeSample({"hurricane", out, SampleSize::Small, {}});
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("flow_past_cylinder, lid_driven_cavity"), std::string::npos);
    fs::remove_all(out);
}

} // namespace
} // namespace flowlens::data
