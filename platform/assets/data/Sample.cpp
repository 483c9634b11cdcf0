#include "platform/assets/data/Sample.h"

#include "platform/assets/data/BuiltinColorMaps.h"
#include "platform/assets/data/FlowSolver.h"
#include "platform/assets/data/PlyWriter.h"
#include "platform/assets/gltf/AtomicFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <unistd.h>

namespace flowlens::data {

namespace {

// A folder of its own under the system's temporary folder, removed with everything in it when
// the sample is done, whatever the outcome. Made afresh under an unpredictable name (mkdtemp):
// a folder or link that another user put in the shared temporary folder is never written into.
class TemporaryFolder {
public:
    TemporaryFolder() {
        std::error_code error;
        std::string name =
            (std::filesystem::temp_directory_path(error) / "flowlens-sample-XXXXXX").string();
        if (error) {
            m_error = error;
        } else if (::mkdtemp(name.data()) == nullptr) {
            m_error = std::error_code(errno, std::generic_category());
        } else {
            m_path = name;
        }
    }
    ~TemporaryFolder() {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_path, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    const std::error_code& error() const { return m_error; }

private:
    std::filesystem::path m_path;
    std::error_code m_error;
};

struct Frame {
    std::vector<glm::vec3> points;
    std::vector<float> speed;
    std::vector<float> vorticity;
};

// How a sample runs and how its lattice becomes points.
struct Setup {
    std::string rootName;
    std::string scalar;
    std::string preset;
    int warmup = 0;
    int samples = 0;
    int interval = 0;
    float pointSize = 0.01f;
};

std::string framePath(const std::filesystem::path& dir, int index) {
    std::string number = std::to_string(index);
    number.insert(0, number.size() < 3 ? 3 - number.size() : 0, '0');
    return (dir / ("step" + number + ".ply")).string();
}

// ---- Flow past a cylinder ----

struct Cylinder {
    int nx, ny;
    float radius, cx, cy, speed;
};

FlowSolver makeCylinder(const Cylinder& c, float reynolds) {
    FlowSolver solver(c.nx, c.ny, FlowSolver::tauFor(c.speed, 2.0f * c.radius, reynolds));
    for (int y = 0; y < c.ny; ++y) {
        for (int x = 0; x < c.nx; ++x) {
            const float dx = static_cast<float>(x) - c.cx, dy = static_cast<float>(y) - c.cy;
            if (dx * dx + dy * dy <= c.radius * c.radius) {
                solver.setCell(x, y, CellKind::Wall);
            } else {
                // A slight sideways push behind the cylinder breaks the symmetry, so that the
                // vortex street starts after a few thousand steps instead of tens of thousands.
                const bool wake =
                    dx > c.radius && dx < 4.0f * c.radius && dy > 0.0f && dy < c.radius;
                solver.setVelocity(x, y, {c.speed, wake ? 0.2f * c.speed : 0.0f});
            }
        }
        solver.setCell(0, y, CellKind::Inflow, {c.speed, 0.0f});
        solver.setCell(c.nx - 1, y, CellKind::Outflow);
    }
    return solver;
}

Frame cylinderFrame(const FlowSolver& solver, const Cylinder& c) {
    Frame frame;
    const float scale = 1.0f / static_cast<float>(c.nx);
    // Vorticity is clipped to a few times U/D: at the cylinder's surface it is far larger than
    // in the wake, and a colour map over the full range would show the wake as one colour.
    const float clip = 3.0f * c.speed / (2.0f * c.radius);
    for (int y = 0; y < c.ny; ++y) {
        for (int x = 1; x < c.nx - 1; ++x) {
            if (solver.cell(x, y) == CellKind::Wall) {
                continue;
            }
            const float speed = glm::length(solver.velocity(x, y));
            // The flow plane lies flat: lattice x to the right, lattice y away from the viewer
            // (-z in the right-handed PLY frame, seen from above), speed as height.
            frame.points.push_back(
                {(static_cast<float>(x) - 0.5f * static_cast<float>(c.nx)) * scale,
                 0.06f * speed / c.speed,
                 -(static_cast<float>(y) - 0.5f * static_cast<float>(c.ny)) * scale});
            // Speeds in m/s for an inflow of 1 m/s, so that the legend's unit reads true.
            frame.speed.push_back(speed / c.speed);
            frame.vorticity.push_back(std::clamp(solver.vorticity(x, y), -clip, clip));
        }
    }
    return frame;
}

// ---- Lid-driven cavity ----

FlowSolver makeCavity(int n, float speed, float reynolds) {
    FlowSolver solver(n, n, FlowSolver::tauFor(speed, static_cast<float>(n - 2), reynolds));
    for (int i = 0; i < n; ++i) {
        solver.setCell(i, 0, CellKind::Wall);
        solver.setCell(0, i, CellKind::Wall);
        solver.setCell(n - 1, i, CellKind::Wall);
        solver.setCell(i, n - 1, CellKind::MovingWall, {speed, 0.0f});
    }
    return solver;
}

Frame cavityFrame(const FlowSolver& solver, int n, float lidSpeed) {
    Frame frame;
    // Speed is clipped at half the lid's: the thin layer under the lid moves far faster than
    // the vortex, and a colour map over the full range would show the vortex as one colour.
    const float clip = 0.5f * lidSpeed;
    const float scale = 1.0f / static_cast<float>(n);
    constexpr float kLayers[] = {-0.03f, 0.0f, 0.03f};
    for (int y = 1; y < n - 1; ++y) {
        for (int x = 1; x < n - 1; ++x) {
            const float speed = std::min(glm::length(solver.velocity(x, y)), clip);
            const float vorticity = solver.vorticity(x, y);
            for (float z : kLayers) {
                // An upright slab: lattice x to the right, lattice y up.
                frame.points.push_back(
                    {(static_cast<float>(x) - 0.5f * static_cast<float>(n)) * scale,
                     static_cast<float>(y) * scale, z});
                // Speeds in m/s for a lid moving at 1 m/s.
                frame.speed.push_back(speed / lidSpeed);
                frame.vorticity.push_back(vorticity);
            }
        }
    }
    return frame;
}

} // namespace

const std::vector<std::string>& sampleNames() {
    static const std::vector<std::string> kNames = {"flow_past_cylinder", "lid_driven_cavity"};
    return kNames;
}

Result<PackResult> makeSample(const SampleOptions& options, const PackProgress& progress) {
    const auto report = [&](const std::string& line) {
        if (progress) {
            progress(line);
        }
    };
    const bool small = options.size == SampleSize::Small;
    const bool cylinder = options.name == "flow_past_cylinder";
    if (!cylinder && options.name != "lid_driven_cavity") {
        std::string names;
        for (const std::string& n : sampleNames()) {
            names += (names.empty() ? "" : ", ") + n;
        }
        return failure("unknown sample \"" + options.name + "\" (the samples are " + names + ")");
    }
    TemporaryFolder temp;
    if (temp.error()) {
        return failure("cannot create a temporary folder: " + temp.error().message());
    }

    Setup setup;
    Cylinder shape{};
    int cavitySize = 0;
    std::optional<FlowSolver> solver;
    if (cylinder) {
        shape = small ? Cylinder{60, 24, 3.0f, 15.0f, 12.0f, 0.1f}
                      : Cylinder{200, 80, 8.0f, 50.0f, 40.0f, 0.1f};
        solver.emplace(makeCylinder(shape, small ? 60.0f : 120.0f));
        setup = {
            "Cylinder",     "speed",         std::string(kCoolToWarmPreset),     small ? 200 : 6000,
            small ? 3 : 40, small ? 20 : 50, 1.2f / static_cast<float>(shape.nx)};
    } else {
        cavitySize = small ? 24 : 100;
        solver.emplace(makeCavity(cavitySize, 0.1f, small ? 100.0f : 400.0f));
        setup = {"Cavity",
                 "speed",
                 std::string(kBlueGreenYellowPreset),
                 small ? 20 : 100,
                 small ? 3 : 30,
                 small ? 20 : 150,
                 1.2f / static_cast<float>(cavitySize)};
    }
    report(options.name + ": " + std::to_string(solver->width()) + " x " +
           std::to_string(solver->height()) + " lattice, tau " + std::to_string(solver->tau()) +
           ", " + std::to_string(setup.warmup) + " steps to settle");
    solver->step(setup.warmup);

    PackOptions pack;
    for (int s = 0; s < setup.samples; ++s) {
        if (s > 0) {
            solver->step(setup.interval);
        }
        if (!solver->isFinite()) {
            return failure("the flow solver became unstable after " +
                           std::to_string(solver->steps()) + " steps");
        }
        const Frame frame =
            cylinder ? cylinderFrame(*solver, shape) : cavityFrame(*solver, cavitySize, 0.1f);
        const std::string path = framePath(temp.path(), s);
        TRY(writePly(path, frame.points, {{"speed", frame.speed}, {"vorticity", frame.vorticity}}));
        pack.inputs.push_back(path);
        report("time step " + std::to_string(s + 1) + " of " + std::to_string(setup.samples) +
               " at lattice step " + std::to_string(solver->steps()) + ": " +
               std::to_string(frame.points.size()) + " points");
    }

    pack.colorMapFile = options.colorMapFile;
    if (pack.colorMapFile.empty()) {
        pack.colorMapFile = temp.path() / "colormaps.json";
        TRY(gltf::writeFileAtomically(pack.colorMapFile, builtinColorMapPresets()));
    }
    pack.colorMapName = options.colorMapFile.empty() ? setup.preset : "";
    pack.scalarProperty = setup.scalar;
    pack.pointSize = setup.pointSize;
    pack.plyScale = 1.0f;
    pack.unit = "m/s"; // both samples are coloured by speed
    pack.datasetName = options.name;
    pack.rootName = setup.rootName;
    pack.outputFolder = options.outputFolder;
    return data::pack(pack, progress);
}

} // namespace flowlens::data
