/*
 * Turns a JSON description of a room into a SimulatedEnvironment, checking each field on the way.
 * loadEnvironmentFile() reads the text, parseEnvironment() parses it, and environment() hands each
 * top-level section to the function that knows its format. These functions pass the path of the
 * current field down, so that an error can name the exact place; fail() throws it as a FieldError,
 * which parseEnvironment() turns into a failed result. Optional fields that are absent keep the
 * defaults of the structs being filled. useMarkerSet() can afterwards replace the markers'
 * pictures.
 */
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include "platform/backends/simulated_ar/FeaturePointSampler.h"
#include "platform/backends/simulated_ar/PhoneMarker.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <stdexcept>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace flowlens {

// Without extern, a const pointer at namespace scope would have internal linkage and would need
// its value right here.
extern const char* const kDefaultEnvironmentJson;

namespace {

using Json = nlohmann::json;

// Thrown inside the parser only; parseEnvironment turns it into a result.
struct FieldError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Words a value's type for the "found ..." part of a message. The default case takes in the
// library's signed, unsigned and floating-point kinds, which are all just numbers to the reader.
std::string kindOf(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    case Json::value_t::binary:
        return "binary data";
    case Json::value_t::discarded:
        return "nothing";
    default:
        return "a number";
    }
}

// Callers rely on this not returning: after a null check that ends in fail() they use the pointer
// without an else branch.
[[noreturn]] void fail(const std::string& path, const std::string& what) {
    throw FieldError(path + ": " + what);
}

[[noreturn]] void failKind(const std::string& path, const std::string& expected, const Json& v) {
    fail(path, "expected " + expected + ", found " + kindOf(v));
}

// An empty path stands for the root, so "near" inside "camera" gives "camera.near" while a
// top-level key stays bare.
std::string child(const std::string& path, const std::string& key) {
    return path.empty() ? key : path + "." + key;
}

// Together with child() this builds paths such as "planes[0].polygon[2]".
std::string item(const std::string& path, std::size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

// Refuses keys the format does not know, so that a misspelt field is reported instead of being
// silently replaced by its default.
void requireObject(const Json& v, const std::string& path,
                   std::initializer_list<const char*> keys) {
    // Checks the type and the key names only. Whether a required key is present is up to the
    // caller, who looks it up with find().
    if (!v.is_object()) {
        failKind(path.empty() ? "environment" : path, "an object", v);
    }
    for (const auto& [key, value] : v.items()) {
        bool known = false;
        std::string list;
        for (const char* k : keys) {
            known = known || key == k;
            list += (list.empty() ? "" : ", ") + std::string(k);
        }
        // The list of known keys is complete at this point because the loop above does not stop at
        // a match.
        if (!known) {
            fail(child(path, key), "unknown field (known here: " + list + ")");
        }
    }
}

// Null means the key is absent. A key written with the value null is found, and the type check of
// its reader then refuses it. The pointer refers into the parsed document and is valid as long as
// that is.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

float number(const Json& v, const std::string& path) {
    if (!v.is_number()) {
        failKind(path, "a number", v);
    }
    return v.get<float>();
}

float positiveNumber(const Json& v, const std::string& path) {
    const float f = number(v, path);
    // Tested after the conversion to float, so 1e-50, which becomes 0 as a float, is refused too.
    // The negated form would also refuse a NaN.
    if (!(f > 0.0f)) {
        fail(path, "expected a number greater than 0, found " + v.dump());
    }
    return f;
}

int integer(const Json& v, const std::string& path, int minimum) {
    // A number written as 3.0 is stored as floating point and is refused here, even though its
    // value is whole.
    if (!v.is_number_integer()) {
        failKind(path, "a whole number", v);
    }
    // Read as long long so that the range is checked before the value is narrowed to int. An
    // unsigned value too large for long long comes out negative, and since callers pass a minimum
    // of 0 or 1, it fails the same check.
    const long long i = v.get<long long>();
    if (i < minimum || i > 1000000000ll) {
        fail(path, "expected a whole number from " + std::to_string(minimum) +
                       " to 1000000000, found " + v.dump());
    }
    return static_cast<int>(i);
}

bool boolean(const Json& v, const std::string& path) {
    if (!v.is_boolean()) {
        failKind(path, "true or false", v);
    }
    return v.get<bool>();
}

std::string text(const Json& v, const std::string& path) {
    if (!v.is_string()) {
        failKind(path, "a string", v);
    }
    return v.get<std::string>();
}

std::vector<float> numbers(const Json& v, const std::string& path, std::size_t count,
                           const char* what) {
    // The vector and colour readers test the length themselves first, for a clearer message; this
    // check keeps the indexing below valid for any other caller.
    if (!v.is_array() || v.size() != count) {
        failKind(path, what, v);
    }
    std::vector<float> out;
    for (std::size_t i = 0; i < count; ++i) {
        // Each element gets its own path, so a wrong second coordinate is reported as
        // "position[1]".
        out.push_back(number(v[i], item(path, i)));
    }
    return out;
}

Vec3 vec3(const Json& v, const std::string& path) {
    // Tested here because kindOf() would say only "an array"; this way the message can tell that
    // it had, say, 2 elements.
    if (!v.is_array() || v.size() != 3) {
        fail(path, "expected an array of 3 numbers [x, y, z], found " +
                       (v.is_array() ? "an array of " + std::to_string(v.size()) : kindOf(v)));
    }
    const auto n = numbers(v, path, 3, "an array of 3 numbers");
    return Vec3(n[0], n[1], n[2]);
}

Vec2 vec2(const Json& v, const std::string& path) {
    if (!v.is_array() || v.size() != 2) {
        fail(path, "expected an array of 2 numbers, found " +
                       (v.is_array() ? "an array of " + std::to_string(v.size()) : kindOf(v)));
    }
    const auto n = numbers(v, path, 2, "an array of 2 numbers");
    return Vec2(n[0], n[1]);
}

Color color(const Json& v, const std::string& path) {
    if (!v.is_array() || (v.size() != 3 && v.size() != 4)) {
        fail(path, "expected a colour [r, g, b] or [r, g, b, a] with components from 0 to 1");
    }
    // The length is already known to be 3 or 4, so passing the value's own size covers both forms.
    const auto n = numbers(v, path, v.size(), "a colour");
    for (std::size_t i = 0; i < n.size(); ++i) {
        // Components on a scale of 0 to 255 are refused rather than clamped, so [255, 0, 0] is
        // reported at its first element.
        if (n[i] < 0.0f || n[i] > 1.0f) {
            fail(item(path, i), "expected a colour component from 0 to 1, found " + v[i].dump());
        }
    }
    // A colour without a fourth component is opaque.
    return Color{n[0], n[1], n[2], n.size() == 4 ? n[3] : 1.0f};
}

// Both parts are optional, and an empty object gives the default pose. The rotation is written as
// three Euler angles and stored as a quaternion.
Pose pose(const Json& v, const std::string& path) {
    requireObject(v, path, {"position", "rotation"});
    Pose p;
    if (const Json* position = find(v, "position")) {
        p.position = vec3(*position, child(path, "position"));
    }
    if (const Json* rotation = find(v, "rotation")) {
        p.rotation = math::fromEuler(vec3(*rotation, child(path, "rotation")));
    }
    return p;
}

MarkerPicture picture(const Json& v, const std::string& path, const std::filesystem::path& base) {
    requireObject(v, path, {"pattern", "cellPixels", "png"});
    const Json* pattern = find(v, "pattern");
    const Json* png = find(v, "png");
    // The two tests are equal when both keys are given and also when neither is, so one comparison
    // refuses both cases.
    if ((pattern != nullptr) == (png != nullptr)) {
        fail(path, "expected exactly one of \"pattern\" (a seed) or \"png\" (a file path)");
    }
    if (pattern) {
        const int seed = integer(*pattern, child(path, "pattern"), 0);
        int cellPixels = 16;
        if (const Json* cells = find(v, "cellPixels")) {
            cellPixels = integer(*cells, child(path, "cellPixels"), 1);
            // The general limit of integer() is far too high for a cell's size, hence this tighter
            // one; the smallest size of 1 is enforced by integer().
            if (cellPixels > 256) {
                fail(child(path, "cellPixels"), "expected at most 256, found " + cells->dump());
            }
        }
        return MarkerPattern::generate(static_cast<std::uint64_t>(seed), cellPixels);
    }
    const std::string file = text(*png, child(path, "png"));
    // A relative name is looked up from the base folder, which for an environment file is the
    // folder that file lies in. With an empty base it is relative to the working directory.
    const std::filesystem::path full =
        std::filesystem::path(file).is_absolute() ? std::filesystem::path(file) : base / file;
    // Binary mode matters: a text-mode read on Windows would change line-end bytes inside the PNG
    // data.
    std::ifstream in(full, std::ios::binary);
    if (!in) {
        fail(child(path, "png"), "cannot open " + full.string());
    }
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int w = 0;
    int h = 0;
    int channels = 0;
    // Loaded from memory because STBI_NO_STDIO leaves out the library's file functions. The final
    // 4 asks for RGBA whatever the file holds; channels receives the file's own count and is not
    // needed further.
    unsigned char* pixels =
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) {
        fail(child(path, "png"),
             "cannot read " + full.string() + " as a PNG picture (" + stbi_failure_reason() + ")");
    }
    if (w > 4096 || h > 4096) {
        // Must come before fail(), which throws and would leave the decoder's buffer allocated.
        stbi_image_free(pixels);
        fail(child(path, "png"), full.string() + " is " + std::to_string(w) + " × " +
                                     std::to_string(h) + " pixels; at most 4096 on a side");
    }
    MarkerPicture out;
    out.width = w;
    out.height = h;
    // Copies four bytes per pixel, so a picture of 64 × 64 takes 16384 bytes. The decoder's buffer
    // can then be released.
    out.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return out;
}

EnvironmentMarker marker(const Json& v, const std::string& path,
                         const std::filesystem::path& base) {
    requireObject(v, path, {"index", "name", "width", "pose", "picture"});
    EnvironmentMarker m;
    const Json* index = find(v, "index");
    // The index is the one field without a default: scripts and stopMarker() address a marker by
    // it, and it seeds the default picture.
    if (!index) {
        fail(child(path, "index"), "missing (the marker's index in the image database)");
    }
    m.databaseIndex = integer(*index, child(path, "index"), 0);
    // Set before the optional name is read, so a marker with index 3 and no name is called
    // "marker3".
    m.name = "marker" + std::to_string(m.databaseIndex);
    if (const Json* name = find(v, "name")) {
        m.name = text(*name, child(path, "name"));
    }
    if (const Json* width = find(v, "width")) {
        m.width = positiveNumber(*width, child(path, "width"));
    }
    if (const Json* p = find(v, "pose")) {
        m.pose = pose(*p, child(path, "pose"));
    }
    if (const Json* p = find(v, "picture")) {
        m.picture = picture(*p, child(path, "picture"), base);
    } else {
        // The index as seed gives markers with different indices their own seeds, and the same
        // marker the same seed on every load.
        m.picture = MarkerPattern::generate(static_cast<std::uint64_t>(m.databaseIndex));
    }
    return m;
}

// Only "extents" is required. The polygon's points are [x, z] in the plane's own axes, relative to
// its centre.
EnvironmentPlane plane(const Json& v, const std::string& path) {
    requireObject(
        v, path,
        {"name", "center", "extents", "polygon", "look", "color", "color2", "checkerSize"});
    EnvironmentPlane p;
    if (const Json* name = find(v, "name")) {
        p.name = text(*name, child(path, "name"));
    }
    if (const Json* center = find(v, "center")) {
        p.center = pose(*center, child(path, "center"));
    }
    const Json* extents = find(v, "extents");
    if (!extents) {
        fail(child(path, "extents"), "missing (the plane's size [along x, along z] in metres)");
    }
    const Vec2 e = vec2(*extents, child(path, "extents"));
    // vec2() names its second component y, but here it is the size along z.
    if (!(e.x > 0.0f) || !(e.y > 0.0f)) {
        fail(child(path, "extents"), "expected two sizes greater than 0, found " + extents->dump());
    }
    p.extentX = e.x;
    p.extentZ = e.y;
    if (const Json* polygon = find(v, "polygon")) {
        const std::string pp = child(path, "polygon");
        if (!polygon->is_array() || polygon->size() < 3) {
            fail(pp, "expected an array of at least 3 points [x, z]");
        }
        for (std::size_t i = 0; i < polygon->size(); ++i) {
            p.polygon.push_back(vec2((*polygon)[i], item(pp, i)));
        }
    } else {
        const float hx = p.extentX * 0.5f;
        const float hz = p.extentZ * 0.5f;
        // Without a polygon the plane is the full rectangle around its centre: extents of [4, 2]
        // give corners at x = ±2 and z = ±1.
        p.polygon = {{-hx, -hz}, {hx, -hz}, {hx, hz}, {-hx, hz}};
    }
    if (const Json* look = find(v, "look")) {
        const std::string l = text(*look, child(path, "look"));
        if (l == "plain") {
            p.look = SurfaceLook::Plain;
        } else if (l == "checker") {
            p.look = SurfaceLook::Checker;
        } else {
            // An unknown look is refused like an unknown key, so a misspelt one does not quietly
            // fall back to the default.
            fail(child(path, "look"), "expected \"plain\" or \"checker\", found \"" + l + "\"");
        }
    }
    if (const Json* c = find(v, "color")) {
        p.color = color(*c, child(path, "color"));
    }
    if (const Json* c = find(v, "color2")) {
        p.color2 = color(*c, child(path, "color2"));
    }
    if (const Json* c = find(v, "checkerSize")) {
        p.checkerSize = positiveNumber(*c, child(path, "checkerSize"));
    }
    return p;
}

// Serves the room's own boxes and the boxes listed for sampling. The latter are never drawn, so
// withColor is false for them and a "color" key counts as an unknown field.
EnvironmentBox box(const Json& v, const std::string& path, bool withColor) {
    if (withColor) {
        requireObject(v, path, {"center", "size", "color"});
    } else {
        requireObject(v, path, {"center", "size"});
    }
    EnvironmentBox b;
    const Json* center = find(v, "center");
    const Json* size = find(v, "size");
    if (!center) {
        fail(child(path, "center"), "missing");
    }
    if (!size) {
        fail(child(path, "size"), "missing");
    }
    b.center = vec3(*center, child(path, "center"));
    b.size = vec3(*size, child(path, "size"));
    if (!(b.size.x > 0.0f) || !(b.size.y > 0.0f) || !(b.size.z > 0.0f)) {
        fail(child(path, "size"), "expected three sizes greater than 0, found " + size->dump());
    }
    if (withColor) {
        if (const Json* c = find(v, "color")) {
            b.color = color(*c, child(path, "color"));
        }
    }
    return b;
}

void sample(const Json& v, const std::string& path, const SimulatedEnvironment& env,
            std::vector<Vec3>& out) {
    requireObject(v, path, {"planes", "boxes", "count", "seed"});
    SampleRequest request;
    if (const Json* planes = find(v, "planes")) {
        const std::string pp = child(path, "planes");
        if (planes->is_boolean()) {
            // True takes all planes of the room; false takes none, the same as leaving the key
            // out.
            if (planes->get<bool>()) {
                for (std::size_t i = 0; i < env.planes.size(); ++i) {
                    // The request holds pointers into env.planes, so that vector must not grow or
                    // shrink until the sampler below has run.
                    request.planes.push_back(&env.planes[i]);
                }
            }
        } else if (planes->is_array()) {
            for (std::size_t i = 0; i < planes->size(); ++i) {
                const int index = integer((*planes)[i], item(pp, i), 0);
                // Indices count from 0 in the order of the "planes" array: with 3 planes, 2 is the
                // last valid one and 3 is reported.
                if (index >= static_cast<int>(env.planes.size())) {
                    fail(item(pp, i), "there is no plane " + std::to_string(index) + " (" +
                                          std::to_string(env.planes.size()) + " planes)");
                }
                request.planes.push_back(&env.planes[static_cast<std::size_t>(index)]);
            }
        } else {
            failKind(pp, "true, false or an array of plane indices", *planes);
        }
    }
    std::vector<EnvironmentBox> boxes;
    if (const Json* b = find(v, "boxes")) {
        const std::string bp = child(path, "boxes");
        if (b->is_boolean()) {
            if (b->get<bool>()) {
                boxes = env.boxes;
            }
        } else if (b->is_array()) {
            // Unlike planes, boxes are not chosen by index: an array here describes new boxes that
            // need not exist in the room.
            for (std::size_t i = 0; i < b->size(); ++i) {
                boxes.push_back(box((*b)[i], item(bp, i), false));
            }
        } else {
            failKind(bp, "true, false or an array of boxes {\"center\", \"size\"}", *b);
        }
    }
    for (const auto& b : boxes) {
        request.boxes.push_back(b);
    }
    const Json* count = find(v, "count");
    if (!count) {
        fail(child(path, "count"), "missing (how many points to sample)");
    }
    // A count of 0 is allowed and needs no surface; the check further down asks for planes or
    // boxes only when there are points to place.
    request.count = integer(*count, child(path, "count"), 0);
    if (request.count > 100000) {
        fail(child(path, "count"), "expected at most 100000, found " + count->dump());
    }
    if (const Json* seed = find(v, "seed")) {
        request.seed = static_cast<std::uint64_t>(integer(*seed, child(path, "seed"), 0));
    }
    if (request.count > 0 && request.planes.empty() && request.boxes.empty()) {
        fail(path, "nothing to sample on: give \"planes\" or \"boxes\"");
    }
    const auto points = FeaturePointSampler::sample(request);
    // Appends, so points listed earlier keep their place. The caller passes env.featurePoints as
    // out, which is fine because only the planes and boxes of env are read here.
    out.insert(out.end(), points.begin(), points.end());
}

void featurePoints(const Json& v, const std::string& path, SimulatedEnvironment& env) {
    // One entry is either a point written as an array or an object that asks for sampled points.
    auto entry = [&](const Json& e, const std::string& p) {
        if (e.is_array()) {
            env.featurePoints.push_back(vec3(e, p));
        } else if (e.is_object()) {
            requireObject(e, p, {"sample"});
            const Json* s = find(e, "sample");
            if (!s) {
                fail(child(p, "sample"), "missing");
            }
            sample(*s, child(p, "sample"), env, env.featurePoints);
        } else {
            failKind(p, "a point [x, y, z] or {\"sample\": {...}}", e);
        }
    };
    // An array at this level is a list of entries. A single point therefore needs double brackets,
    // [[0, 1, 2]]; written as [0, 1, 2] it is read as three entries, and the first is refused as a
    // number.
    if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) {
            entry(v[i], item(path, i));
        }
    } else {
        entry(v, path);
    }
}

void camera(const Json& v, const std::string& path, EnvironmentCamera& cam) {
    requireObject(v, path, {"fieldOfView", "near", "far", "path", "loop"});
    if (const Json* f = find(v, "fieldOfView")) {
        cam.fieldOfView = positiveNumber(*f, child(path, "fieldOfView"));
        // The view's size grows with the tangent of half this angle, which runs to infinity at 180
        // degrees; at 179 it is already about 115.
        if (cam.fieldOfView >= 179.0f) {
            fail(child(path, "fieldOfView"), "expected less than 179 degrees, found " + f->dump());
        }
    }
    if (const Json* n = find(v, "near")) {
        cam.nearClip = positiveNumber(*n, child(path, "near"));
    }
    if (const Json* f = find(v, "far")) {
        cam.farClip = positiveNumber(*f, child(path, "far"));
    }
    // Compared after both have been read, whether or not they were given, so setting just one of
    // them is checked against the other's default.
    if (cam.farClip <= cam.nearClip) {
        fail(child(path, "far"), "must be greater than near");
    }
    if (const Json* l = find(v, "loop")) {
        cam.loop = boolean(*l, child(path, "loop"));
    }
    if (const Json* p = find(v, "path")) {
        const std::string pp = child(path, "path");
        if (!p->is_array()) {
            failKind(pp, "an array of keyframes", *p);
        }
        for (std::size_t i = 0; i < p->size(); ++i) {
            const std::string kp = item(pp, i);
            const Json& k = (*p)[i];
            requireObject(k, kp, {"time", "position", "lookAt"});
            CameraKeyframe key;
            if (const Json* t = find(k, "time")) {
                key.time = number(*t, child(kp, "time"));
            }
            const Json* position = find(k, "position");
            const Json* lookAt = find(k, "lookAt");
            if (!position) {
                fail(child(kp, "position"), "missing");
            }
            if (!lookAt) {
                fail(child(kp, "lookAt"), "missing");
            }
            key.position = vec3(*position, child(kp, "position"));
            key.lookAt = vec3(*lookAt, child(kp, "lookAt"));
            // Position and target must be apart, since the camera's direction is taken from one to
            // the other and would be undefined.
            if (glm::length(key.lookAt - key.position) < 1e-6f) {
                fail(child(kp, "lookAt"), "must differ from the position");
            }
            // Compares with the keyframe before it, so the path ends up sorted by time. Equal
            // times are accepted.
            if (!cam.path.empty() && key.time < cam.path.back().time) {
                fail(child(kp, "time"), "keyframe times must not decrease");
            }
            cam.path.push_back(key);
        }
    }
}

void tracking(const Json& v, const std::string& path, EnvironmentTracking& t) {
    requireObject(v, path, {"start", "markerMaxDistance", "markerMaxAngle", "pointMaxDistance"});
    if (const Json* s = find(v, "start")) {
        t.startTime = number(*s, child(path, "start"));
        // Zero is allowed, unlike for the distances and the angle, and means that tracking begins
        // with the session.
        if (t.startTime < 0.0f) {
            fail(child(path, "start"), "expected a time of 0 or more, found " + s->dump());
        }
    }
    if (const Json* d = find(v, "markerMaxDistance")) {
        t.markerMaxDistance = positiveNumber(*d, child(path, "markerMaxDistance"));
    }
    if (const Json* a = find(v, "markerMaxAngle")) {
        t.markerMaxAngle = positiveNumber(*a, child(path, "markerMaxAngle"));
        // At 90 degrees a marker is seen from anywhere in front of its printed side. Beyond that
        // the cosine markerSeen() compares with would turn negative, and the marker would count as
        // seen from behind.
        if (t.markerMaxAngle > 90.0f) {
            fail(child(path, "markerMaxAngle"), "expected at most 90 degrees, found " + a->dump());
        }
    }
    if (const Json* d = find(v, "pointMaxDistance")) {
        t.pointMaxDistance = positiveNumber(*d, child(path, "pointMaxDistance"));
    }
}

void image(const Json& v, const std::string& path, EnvironmentImageSettings& s) {
    requireObject(v, path, {"width", "height", "skyTop", "skyBottom"});
    if (const Json* w = find(v, "width")) {
        s.width = integer(*w, child(path, "width"), 1);
    }
    if (const Json* h = find(v, "height")) {
        s.height = integer(*h, child(path, "height"), 1);
    }
    // Checked on the final values, given or default. At the limit a picture takes 2048 × 2048 × 4
    // bytes, about 16.8 million, and a ray for each pixel.
    if (s.width > 2048 || s.height > 2048) {
        fail(path, "the camera image may be at most 2048 pixels on a side");
    }
    if (const Json* c = find(v, "skyTop")) {
        s.skyTop = color(*c, child(path, "skyTop"));
    }
    if (const Json* c = find(v, "skyBottom")) {
        s.skyBottom = color(*c, child(path, "skyBottom"));
    }
}

SimulatedEnvironment environment(const Json& root, const std::filesystem::path& base) {
    requireObject(root, "",
                  {"markers", "planes", "boxes", "featurePoints", "camera", "tracking", "image"});
    SimulatedEnvironment env;
    // Removes whatever keyframes the struct starts with, so that the path holds just those of the
    // text and the check on rising times starts with an empty list.
    env.camera.path.clear();
    if (const Json* markers = find(root, "markers")) {
        if (!markers->is_array()) {
            failKind("markers", "an array", *markers);
        }
        std::set<int> indices;
        for (std::size_t i = 0; i < markers->size(); ++i) {
            env.markers.push_back(marker((*markers)[i], item("markers", i), base));
            // insert() reports false in .second when the index is already there. Indices must be
            // unique because SimulatedArWorld looks markers up by index and stops at the first
            // match, so a second one could not be reached.
            if (!indices.insert(env.markers.back().databaseIndex).second) {
                fail(item("markers", i) + ".index",
                     "database index " + std::to_string(env.markers.back().databaseIndex) +
                         " is used by an earlier marker");
            }
        }
    }
    if (const Json* planes = find(root, "planes")) {
        if (!planes->is_array()) {
            failKind("planes", "an array", *planes);
        }
        for (std::size_t i = 0; i < planes->size(); ++i) {
            env.planes.push_back(plane((*planes)[i], item("planes", i)));
        }
    }
    if (const Json* boxes = find(root, "boxes")) {
        if (!boxes->is_array()) {
            failKind("boxes", "an array", *boxes);
        }
        for (std::size_t i = 0; i < boxes->size(); ++i) {
            env.boxes.push_back(box((*boxes)[i], item("boxes", i), true));
        }
    }
    // Sampling refers to the planes and boxes, so it comes after them whatever the key order.
    if (const Json* points = find(root, "featurePoints")) {
        // Passes the whole environment because a sample entry reads its planes and boxes and the
        // points are added to it.
        featurePoints(*points, "featurePoints", env);
    }
    if (const Json* c = find(root, "camera")) {
        camera(*c, "camera", env.camera);
    }
    if (const Json* t = find(root, "tracking")) {
        tracking(*t, "tracking", env.tracking);
    }
    if (const Json* i = find(root, "image")) {
        image(*i, "image", env.image);
    }
    return env;
}

} // namespace

// Works in two steps with an error handler each: the text must first be valid JSON, then fit the
// format. `source` goes in front of each message and `baseFolder` is where relative picture paths
// start.
Result<SimulatedEnvironment> parseEnvironment(std::string_view json, std::string_view source,
                                              const std::filesystem::path& baseFolder) {
    const std::string name(source);
    Json root;
    try {
        root = Json::parse(json.begin(), json.end());
    } catch (const Json::parse_error& e) {
        // nlohmann's text already names the line and column.
        std::string what = e.what();
        // The library's text opens with a tag in brackets that spells parse_error with an
        // underscore, so searching for the words with a space finds the readable part after it. If
        // they are not found, the whole text is kept.
        const auto colon = what.find("parse error");
        return failure(
            name + ": not valid JSON: " + (colon == std::string::npos ? what : what.substr(colon)));
    }
    try {
        return environment(root, baseFolder);
    } catch (const FieldError& e) {
        return failure(name + ": " + e.what());
    } catch (const Json::exception& e) {
        // Covers errors the JSON library itself raises while the fields are being read, so they
        // reach the caller as a result as well.
        return failure(name + ": " + e.what());
    }
}

Result<SimulatedEnvironment> loadEnvironmentFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return failure("cannot open the environment file " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    // Tells a read error from the normal end of the file. An empty file passes this check and is
    // then refused as invalid JSON.
    if (in.bad()) {
        return failure("cannot read the environment file " + path.string());
    }
    // The file's own folder becomes the base, so an environment and its PNG pictures can be moved
    // together.
    return parseEnvironment(text.str(), path.string(), path.parent_path());
}

std::string_view defaultEnvironmentText() {
    return kDefaultEnvironmentJson;
}

SimulatedEnvironment defaultEnvironment() {
    Result<SimulatedEnvironment> result = parseEnvironment(
        defaultEnvironmentText(), "the built-in environment", std::filesystem::path());
    if (!result) {
        // The text is compiled in and covered by a test; failing here is a build mistake.
        throw std::logic_error(result.error());
    }
    return std::move(result).value();
}

// The names must match exactly, including case. An unknown name gives no value, leaving it to the
// caller how to report it.
std::optional<MarkerSet> markerSetNamed(std::string_view name) {
    if (name == "room") {
        return MarkerSet::Room;
    }
    if (name == "phone") {
        return MarkerSet::Phone;
    }
    return std::nullopt;
}

void useMarkerSet(SimulatedEnvironment& environment, MarkerSet set) {
    // The room set is whatever pictures the environment already has, so there is nothing to do; it
    // does not bring back pictures replaced by an earlier call with the phone set.
    if (set == MarkerSet::Room) {
        return;
    }
    for (EnvironmentMarker& marker : environment.markers) {
        // Replaces the picture of every marker, those loaded from a PNG too, while index, width
        // and pose stay. Call this before handing the environment to SimulatedArWorld, which takes
        // its own copy and offers only const access to it.
        marker.picture = PhoneMarker::generate(static_cast<std::uint64_t>(marker.databaseIndex));
    }
}

} // namespace flowlens
