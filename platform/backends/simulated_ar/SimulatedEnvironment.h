#pragma once
// The room the simulated AR service pretends to see: marker images, detected planes, boxes,
// feature points, the camera and when tracking starts. Read from a JSON file (see
// docs/simulated-world.md for the format) or taken from the built-in default, which is the same
// text as examples/environments/default.json.
//
// Units: metres and seconds; angles in degrees. Poses use the engine's frame (y up, z forward,
// left-handed) and its Euler convention.
//
// Failure: parsing never throws; a result carries a message that names the source and the
// field ("markers[1].width: expected a number greater than 0").
#include "platform/backends/simulated_ar/MarkerPattern.h"
#include "platform/core/Math.h"
#include "platform/core/Result.h"
#include "platform/services/ArService.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

enum class SurfaceLook { Plain, Checker };

struct EnvironmentMarker {
    int databaseIndex = 0;
    std::string name;
    // Physical width in metres (extent along the marker's x axis); the height follows from the
    // picture's aspect.
    float width = 0.2f;
    // The centre of the printed picture; its normal (the side it is seen from) is the pose's up.
    // The picture's top edge points along the pose's +z.
    Pose pose;
    MarkerPicture picture;

    float height() const {
        return picture.width > 0
                   ? width * static_cast<float>(picture.height) / static_cast<float>(picture.width)
                   : width;
    }
};

struct EnvironmentPlane {
    std::string name;
    // The plane's normal is the centre pose's up; the polygon lies in its x/z coordinates.
    Pose center;
    float extentX = 1.0f;
    float extentZ = 1.0f;
    std::vector<Vec2> polygon;
    // How the camera image draws it.
    SurfaceLook look = SurfaceLook::Plain;
    Color color{0.55f, 0.40f, 0.28f, 1.0f};
    Color color2{0.35f, 0.35f, 0.38f, 1.0f};
    float checkerSize = 0.25f;
};

// An axis-aligned box of the room (furniture): drawn in the camera image.
struct EnvironmentBox {
    Vec3 center{0.0f};
    Vec3 size{0.1f};
    Color color{0.25f, 0.45f, 0.70f, 1.0f};
};

struct CameraKeyframe {
    float time = 0.0f;
    Vec3 position{0.0f};
    Vec3 lookAt{0.0f, 0.0f, 1.0f};
};

struct EnvironmentCamera {
    float fieldOfView = 60.0f; // vertical, degrees (a phone in portrait)
    float nearClip = 0.03f;
    float farClip = 100.0f;
    // Interpolated linearly (position) and by slerp (rotation); held before the first and after
    // the last keyframe, or repeated when `loop` is set.
    std::vector<CameraKeyframe> path;
    bool loop = false;
};

struct EnvironmentTracking {
    // Seconds after the session starts (see SimulatedArWorld) before the service tracks.
    float startTime = 0.5f;
    float markerMaxDistance = 3.0f;
    // A marker is seen only while the angle between its normal and the direction to the camera
    // is at most this.
    float markerMaxAngle = 75.0f;
    float pointMaxDistance = 5.0f;
};

struct EnvironmentImageSettings {
    int width = 270;
    int height = 480;
    Color skyTop{0.80f, 0.82f, 0.86f, 1.0f};
    Color skyBottom{0.62f, 0.60f, 0.57f, 1.0f};
};

struct SimulatedEnvironment {
    std::vector<EnvironmentMarker> markers;
    std::vector<EnvironmentPlane> planes;
    std::vector<EnvironmentBox> boxes;
    // Listed and sampled points, in the order the file gives them.
    std::vector<Vec3> featurePoints;
    EnvironmentCamera camera;
    EnvironmentTracking tracking;
    EnvironmentImageSettings image;
};

// Parses an environment text. `source` names it in messages; relative picture paths are read
// from `baseFolder`. A failure names the source and what is wrong.
Result<SimulatedEnvironment> parseEnvironment(std::string_view json, std::string_view source,
                                              const std::filesystem::path& baseFolder);
// Reads and parses a file (pictures relative to the file's folder).
Result<SimulatedEnvironment> loadEnvironmentFile(const std::filesystem::path& path);
// The built-in room (compiled in from examples/environments/default.json).
SimulatedEnvironment defaultEnvironment();
std::string_view defaultEnvironmentText();

// Which printed markers a run's marker database holds: the environment's own pictures (the
// built-in room's are the generated block patterns, which the demo's frames and the tests show)
// or the textured phone markers (PhoneMarker, seeded by each marker's database index), which a
// phone's tracking needs. Names and widths stay the environment's either way.
enum class MarkerSet { Room, Phone };
// "room" or "phone"; nothing for any other name.
std::optional<MarkerSet> markerSetNamed(std::string_view name);
// The environment with its markers' pictures those of `set`.
void useMarkerSet(SimulatedEnvironment& environment, MarkerSet set);

} // namespace flowlens
