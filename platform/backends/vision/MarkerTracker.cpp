#include "platform/backends/vision/MarkerTracker.h"

#include "platform/backends/vision/OutlineFinder.h"
#include "platform/backends/vision/PartialOutline.h"
#include "platform/backends/vision/SurfaceAligner.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <stdexcept>

namespace flowlens {

namespace {

constexpr int kMinTrackPoints = 8;
constexpr double kForwardBackward = 1.0; // pixels a point may miss its start by, flowing back
constexpr double kTrackThreshold = 3.0;  // pixels, for the tracked homography's RANSAC
constexpr double kMinTrackedSimilarity = 0.5;
// The alignment with the reference is kept when the two correlate by at least this much. The
// fast alignment (SurfaceAligner, on the reference's gradients) serves a picture that correlates
// with the reference by kMinFastAlignment before it; a worse one of a marker seen whole gets the
// enhanced correlation of the full detection, with kTrackedRefineIterations steps.
constexpr double kMinAlignment = 0.6;
constexpr double kMinFastAlignment = 0.8;
constexpr int kTrackedRefineIterations = 5;
// The least share of the marker an alignment must find covered for something to lie on it.
constexpr double kMinLyingOn = 0.08;
// Steps of the alignment that leaves out what lies on a marker found afresh.
constexpr int kUncoveredSteps = 6;
// The alignment after the flow brings the homography to sub-pixel, so the flow only has to come
// within its reach: an 11-pixel window does, for less than a 15-pixel one.
const cv::Size kFlowWindow(11, 11);
// Steps of the tracked picture's alignment: the flow brings it within a pixel or two, and two
// steps settle it.
constexpr int kTrackedAlignSteps = 2;
constexpr int kTrackPoints = 80;
// The largest size of the reference the tracked alignment compares at (pixels on its longer
// side).
constexpr int kMaxAlignSide = 220;
constexpr int kSeedSide = 200;
constexpr int kFlowLevels = 3;
// The flow pyramids hold each level's derivatives too (computed once per picture, used by the
// flow back to the previous picture and again by the next picture's flow); the pictures are
// every second entry.
constexpr bool kWithDerivatives = true;
constexpr int kPyramidStep = kWithDerivatives ? 2 : 1;
// A closer look at a place where matches crowd: enlarged this much, with this many features
// (the enlarged region has few strong corners, and a marker seen small and steep shows only a
// few tens of them: the weaker ones count).
constexpr double kCloserScale = 2.0;
constexpr int kCloserFeatures = 800;
// While tracking, the last pose decides between the two planar poses unless the worse one's
// reprojection error is this many times the better one's.
constexpr double kPriorRatio = 2.0;
// Found afresh, a marker's pose is refused when the better solution's reprojection error exceeds
// this share of the marker's width in the picture (no rigid marker fits the corners: the
// homography is wrong), or when the worse one fits within this factor of it while the two are
// more than these degrees apart.
constexpr double kMaxFitError = 0.015;
constexpr double kFreshRatio = 1.2;
constexpr double kApartDegrees = 3.0;
// A frame completed beyond the picture is only roughly right: it is taken when it looks like
// the marker by this much, aligned with corners free to move by this share of its width, and
// taken when it looks like it by this much afterwards.
constexpr double kMinCompletedSimilarity = 0.5;
constexpr double kCompletedReach = 0.3;
constexpr double kMinCompletedAligned = 0.7;
// A full detection searches the picture's halvings too, down to this many pixels on the
// shorter side: a marker that fills the picture is as large as the model's views there.
constexpr int kMinSearchSide = 120;
// Seconds for which the last pose still decides between the two.
constexpr double kPriorPoseAge = 0.5;
// The log says why a marker was not taken at most this often (seconds), and the same refusal
// again only after the longer time: a marker out of view would otherwise fill it.
constexpr double kReasonInterval = 1.0;
constexpr double kSameReasonInterval = 10.0;
// The estimated focal length is logged again when it has moved by this share.
constexpr double kFocalChange = 0.05;

double projectedWidth(const std::vector<cv::Point2f>& q) {
    return 0.5 * (cv::norm(q[1] - q[0]) + cv::norm(q[2] - q[3]));
}

// Degrees between two rotations.
double solutionsApart(const Quat& a, const Quat& b) {
    const double d = std::min(1.0, std::abs(static_cast<double>(glm::dot(a, b))));
    return glm::degrees(2.0 * std::acos(d));
}

cv::Point2f apply(const cv::Matx33d& h, cv::Point2f p) {
    const cv::Vec3d q = h * cv::Vec3d(p.x, p.y, 1.0);
    return {static_cast<float>(q[0] / q[2]), static_cast<float>(q[1] / q[2])};
}

// Whether an alignment found something lying on the marker: enough of it covered to be a thing
// rather than the scattered blocks a blurred picture's edges give.
bool lies(const cv::Mat& cover) {
    return !cover.empty() &&
           cv::countNonZero(cover) >= kMinLyingOn * static_cast<int>(cover.total());
}

// Whether the aligned homography keeps every corner near the flow's: an alignment that moves a
// corner far has jumped to something else.
bool staysNear(const cv::Matx33d& aligned, const cv::Matx33d& followed,
               const std::vector<cv::Point2f>& corners) {
    std::vector<cv::Point2f> q;
    q.reserve(corners.size());
    for (const cv::Point2f& c : corners) {
        q.push_back(apply(followed, c));
    }
    const double limit = std::max(4.0, 0.08 * projectedWidth(q));
    for (std::size_t i = 0; i < corners.size(); ++i) {
        if (cv::norm(apply(aligned, corners[i]) - q[i]) > limit) {
            return false;
        }
    }
    return true;
}

// Whether a rigid marker seen through the lens of `intrinsics` fits the homography's corners:
// the better of the two planar poses misses them by at most kMaxFitError of the marker's width
// in the picture (`error` and `limit`, in pixels).
bool rigidFit(const MarkerModel& model, const cv::Matx33d& homography,
              const CameraIntrinsics& intrinsics, double& error, double& limit) {
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const cv::Point2f& c : model.corners()) {
        object.push_back(model.markerPoint(c));
        image.push_back(apply(homography, c));
    }
    limit = kMaxFitError * projectedWidth(image);
    std::vector<cv::Mat> rvecs, tvecs;
    cv::Mat errors;
    const int solutions = cv::solvePnPGeneric(
        object, image, intrinsics.matrix(), intrinsics.distortionCoefficients(), rvecs, tvecs,
        false, cv::SOLVEPNP_IPPE, cv::noArray(), cv::noArray(), errors);
    if (solutions < 1) {
        error = NAN;
        return false;
    }
    errors.convertTo(errors, CV_64F);
    error = errors.at<double>(0);
    return error <= limit;
}

// From the pixels of a picture halved `times` times by cv::pyrDown to the full one (pyrDown's
// pixel x is centred on the larger picture's pixel 2x).
cv::Matx33d fromHalved(int times) {
    const double factor = std::ldexp(1.0, times);
    return {factor, 0.0, 0.0, 0.0, factor, 0.0, 0.0, 0.0, 1.0};
}

// With its own copy of the picture (the caller may reuse its buffer for the next one) and the
// border the flow needs around each level.
void buildPyramid(const cv::Mat& gray, std::vector<cv::Mat>& pyramid) {
    cv::buildOpticalFlowPyramid(gray, pyramid, kFlowWindow, kFlowLevels, kWithDerivatives,
                                cv::BORDER_REFLECT_101, cv::BORDER_CONSTANT, false);
}

} // namespace

// One picture of a full detection (the camera's, or a halving of it) and what was found in it,
// shared by the markers searched for.
struct MarkerTracker::Look {
    cv::Mat picture;
    bool outlinesFound = false;
    std::vector<Quad> quads;
    std::vector<Quad> partialQuads;
    std::vector<OpenFrame> open;
    bool featuresFound = false;
    FeatureSet query;
};

struct MarkerTracker::Track {
    explicit Track(const MarkerReference& r)
        : model(r), aligner(model.referenceGray(), 40, kMaxAlignSide) {}

    MarkerModel model;
    SurfaceAligner aligner;
    PoseFilter filter;
    // The parts of the marker something lying on it covered in the last alignment
    // (SurfaceAligner's grid; empty when none was known).
    cv::Mat cover;
    // Found in the previous picture: its homography and the points followed, in the previous
    // picture and on the reference.
    bool found = false;
    cv::Matx33d homography;
    std::vector<cv::Point2f> points;
    std::vector<cv::Point2f> referencePoints;
    std::size_t seededCount = 0;
    // The part of the marker (reference pixels) its detection saw, when something covered the
    // rest: the followed pictures compare and align that part only, so that the cover does not
    // pull them.
    std::optional<cv::Rect2f> visible;
    // Found by a full detection in this picture (not followed).
    bool detected = false;
    // The last pose estimated, unfiltered, in the world: it decides between the two poses a
    // marker seen small could have.
    bool hasRawPose = false;
    double rawPoseTime = 0.0;
    Quat rawRotation = math::identity();

    TrackingState state = TrackingState::Stopped;
    bool stopRequested = false;
    bool stopLatched = false;
    double lostSince = 0.0;

    // The last attempt to find or follow it in this picture, and what the log was last told.
    bool attempted = false;
    DetectionReport report;
    bool logged = false;
    double loggedAt = 0.0;
    Refusal loggedRefusal = Refusal::None;
};

MarkerTracker::MarkerTracker(const std::vector<MarkerReference>& references,
                             TrackerSettings settings)
    : m_settings(settings), m_orb(cv::ORB::create(settings.queryFeatures, 1.3f, 4, 31, 0, 2,
                                                  cv::ORB::FAST_SCORE, 31, 12)),
      m_halvingOrb(cv::ORB::create(settings.queryFeatures * 3 / 8, 1.3f, 4, 31, 0, 2,
                                   cv::ORB::FAST_SCORE, 31, 12)),
      m_closerOrb(
          cv::ORB::create(kCloserFeatures, 1.3f, 3, 31, 0, 2, cv::ORB::FAST_SCORE, 31, 12)) {
    std::set<int> indices;
    for (const MarkerReference& r : references) {
        if (!indices.insert(r.databaseIndex).second) {
            throw std::invalid_argument("marker database: index " +
                                        std::to_string(r.databaseIndex) + " appears twice");
        }
        m_tracks.push_back(std::make_unique<Track>(r));
        m_tracks.back()->filter = PoseFilter(settings.filter);
        MarkerObservation o;
        o.databaseIndex = r.databaseIndex;
        o.extent = Vec2(m_tracks.back()->model.width(), m_tracks.back()->model.height());
        m_observations.push_back(o);
    }
}

MarkerTracker::~MarkerTracker() = default;

bool MarkerTracker::stop(int databaseIndex) {
    for (auto& t : m_tracks) {
        if (t->model.databaseIndex() == databaseIndex) {
            t->stopRequested = true;
            return true;
        }
    }
    return false;
}

void MarkerTracker::reset() {
    m_previousPyramid.clear();
    m_focal = FocalEstimator();
    m_loggedFocal = 0.0;
    m_evenedSearch = true;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        Track& t = *m_tracks[i];
        t.found = false;
        t.points.clear();
        t.referencePoints.clear();
        t.visible.reset();
        t.state = TrackingState::Stopped;
        t.stopRequested = false;
        t.stopLatched = false;
        t.filter.reset();
        t.hasRawPose = false;
        t.logged = false;
        MarkerObservation& o = m_observations[i];
        o.state = TrackingState::Stopped;
        o.changed = false;
        o.found = false;
        o.hasPose = false;
        o.corners.clear();
        o.reason.clear();
    }
}

const std::vector<MarkerObservation>& MarkerTracker::process(const cv::Mat& gray,
                                                             const CameraIntrinsics& intrinsics,
                                                             double time, const Pose& camera) {
    if (gray.empty() || gray.type() != CV_8UC1) {
        throw std::invalid_argument("marker tracker: the picture must be 8-bit gray");
    }
    if (gray.cols != intrinsics.width || gray.rows != intrinsics.height) {
        throw std::invalid_argument(
            "marker tracker: the picture is " + std::to_string(gray.cols) + "x" +
            std::to_string(gray.rows) + " but the intrinsics are for " +
            std::to_string(intrinsics.width) + "x" + std::to_string(intrinsics.height));
    }
    // The camera as this picture's poses see it: as given, or with the focal length the markers
    // told so far when the one given is a guess.
    CameraIntrinsics lens = intrinsics;
    if (intrinsics.guessed) {
        if (!m_focal.started() || m_focal.height() != intrinsics.height) {
            m_focal.reset(intrinsics.fy, intrinsics.height);
        }
        lens.fx = lens.fy = m_focal.focalLength();
        lens.distortion = {};
    }
    if (m_previousSize != gray.size()) {
        m_previousPyramid.clear();
        for (auto& t : m_tracks) {
            t->found = false;
        }
    }

    bool anyFollowed = false;
    for (auto& t : m_tracks) {
        t->detected = false;
        t->attempted = false;
        if (t->found) {
            t->found = follow(*t, gray);
            anyFollowed = anyFollowed || t->found;
            m_trackedFrames += t->found ? 1 : 0;
        }
    }

    const bool searching =
        std::any_of(m_tracks.begin(), m_tracks.end(), [](const auto& t) { return !t->found; });
    if (searching && (!anyFollowed || m_frame % std::max(1, m_settings.searchInterval) == 0)) {
        ++m_detections;
        // The picture and its halvings, each searched with its outlines and features once for
        // all markers: a marker seen too large for the model's views is searched for in a
        // smaller copy, where it looks as the views do (a marker that fills the picture, or
        // reaches beyond it).
        std::vector<Look> looks;
        looks.emplace_back();
        looks[0].picture = gray;
        Look even;
        const bool evenNow = m_evenedSearch;
        m_evenedSearch = !m_evenedSearch;
        for (auto& t : m_tracks) {
            if (t->found) {
                continue;
            }
            std::optional<cv::Matx33d> h;
            // The part of the marker the refinement aligns: all of it unless it is covered.
            std::optional<cv::Rect2f> visible;
            t->attempted = true;
            for (std::size_t level = 0; !h; ++level) {
                if (level == looks.size()) {
                    const cv::Mat last = looks.back().picture;
                    if (std::min(last.cols, last.rows) / 2 < kMinSearchSide) {
                        break;
                    }
                    looks.emplace_back();
                    cv::pyrDown(last, looks.back().picture);
                }
                DetectionReport report;
                h = search(*t, looks[level], static_cast<int>(level), gray, lens, visible, report);
                // The look that came nearest to taking it tells why it was not.
                if (level == 0 || h || report.refusal > t->report.refusal) {
                    t->report = report;
                }
            }
            // A lamp to one side leaves part of the marker too dark for the features'
            // comparisons, whose threshold is one for the whole picture: the picture evened
            // out by its local brightness is searched by its features last (the candidates
            // checked and aligned in the picture as it is). Every other search only, since a
            // picture without a marker costs a third more with it.
            if (!h && evenNow) {
                if (even.picture.empty()) {
                    cv::Mat local;
                    const int side = std::max(3, std::min(gray.cols, gray.rows) / 8) | 1;
                    cv::blur(gray, local, cv::Size(side, side), cv::Point(-1, -1),
                             cv::BORDER_REFLECT);
                    cv::Mat g, l;
                    gray.convertTo(g, CV_32F);
                    local.convertTo(l, CV_32F, 1.0, 8.0);
                    const cv::Mat ratio = g / l;
                    ratio.convertTo(even.picture, CV_8U, 128.0);
                    even.outlinesFound = true;
                }
                DetectionReport report;
                h = search(*t, even, 0, gray, lens, visible, report);
                if (h || report.refusal > t->report.refusal) {
                    t->report = report;
                }
            }
            if (h) {
                t->homography = *h;
                t->found = true;
                t->detected = true;
                t->visible = visible;
                seed(*t, gray);
            }
        }
    }

    if (intrinsics.guessed) {
        // Every marker found tells the lens a little more, before any pose is taken from it.
        for (const auto& t : m_tracks) {
            if (t->found) {
                m_focal.add(lensMisfit(*t, t->homography, lens));
            }
        }
        lens.fx = lens.fy = m_focal.focalLength();
        logFocalLength(lens, time);
    }
    m_focalLength = lens.fy;
    m_focalSource = !intrinsics.guessed ? FocalSource::Given
                    : m_focal.settled() ? FocalSource::Estimated
                                        : FocalSource::Guessed;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        Track& t = *m_tracks[i];
        MarkerObservation& o = m_observations[i];
        o.corners.clear();
        if (t.found) {
            estimatePose(t, o, lens, camera, time);
        }
        if (!t.found) {
            o.corners.clear();
            t.filter.reset();
        }
        o.found = t.found;
        if (t.found) {
            o.reason.clear();
        } else if (t.attempted) {
            o.reason = t.report.text();
            logReason(t, time);
        }
        updateState(t, o, time);
    }
    // The next picture's flow starts from this one's pyramid.
    m_previousPyramid.clear();
    if (std::any_of(m_tracks.begin(), m_tracks.end(), [](const auto& t) { return t->found; })) {
        if (m_pyramid.empty()) {
            buildPyramid(gray, m_pyramid);
        }
        std::swap(m_previousPyramid, m_pyramid);
    }
    m_pyramid.clear();
    m_previousSize = gray.size();
    ++m_frame;
    return m_observations;
}

const std::vector<MarkerObservation>& MarkerTracker::miss(double time) {
    m_previousPyramid.clear();
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        Track& t = *m_tracks[i];
        t.found = false;
        t.filter.reset();
        m_observations[i].found = false;
        m_observations[i].corners.clear();
        m_observations[i].reason = "no camera picture";
        updateState(t, m_observations[i], time);
    }
    return m_observations;
}

void MarkerTracker::hold(double time) {
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
        m_observations[i].changed = false;
        // A stop still takes effect: it does not wait for a new picture.
        if (m_tracks[i]->stopRequested) {
            updateState(*m_tracks[i], m_observations[i], time);
        }
    }
}

std::vector<double> MarkerTracker::lensMisfit(const Track& t, const cv::Matx33d& homography,
                                              const CameraIntrinsics& intrinsics) const {
    std::vector<cv::Point2f> plane, picture;
    for (const cv::Point2f& c : t.model.corners()) {
        const cv::Point3f p = t.model.markerPoint(c);
        plane.emplace_back(p.x, p.z);
        picture.push_back(apply(homography, c) - cv::Point2f(static_cast<float>(intrinsics.cx),
                                                             static_cast<float>(intrinsics.cy)));
    }
    return m_focal.misfit(plane, picture);
}

void MarkerTracker::logFocalLength(const CameraIntrinsics& lens, double time) {
    if (!m_log || !m_focal.settled()) {
        return;
    }
    // Once when it is first known, and again when it has moved on by 5 %, at most every ten
    // seconds.
    const bool first = !(m_loggedFocal > 0.0);
    if (!first && (std::abs(lens.fy / m_loggedFocal - 1.0) < kFocalChange ||
                   (time >= m_loggedFocalAt && time - m_loggedFocalAt < kSameReasonInterval))) {
        return;
    }
    m_loggedFocal = lens.fy;
    m_loggedFocalAt = time;
    char text[160];
    std::snprintf(text, sizeof text,
                  "the camera's focal length, estimated from the marker: %.1f px (a vertical "
                  "field of view of %.1f deg)",
                  lens.fy, 2.0 * std::atan(lens.height / (2.0 * lens.fy)) * 180.0 / CV_PI);
    m_log(text);
}

void MarkerTracker::logReason(Track& t, double time) {
    if (!m_log || t.report.refusal == Refusal::None) {
        return;
    }
    // A time before the last line's (a new run of pictures) counts as long after it.
    const double since = time >= t.loggedAt ? time - t.loggedAt : kSameReasonInterval;
    if (t.logged && (since < kReasonInterval ||
                     (t.report.refusal == t.loggedRefusal && since < kSameReasonInterval))) {
        return;
    }
    t.logged = true;
    t.loggedAt = time;
    t.loggedRefusal = t.report.refusal;
    m_log("marker " + std::to_string(t.model.databaseIndex()) + " not taken: " + t.report.text());
}

std::optional<cv::Matx33d> MarkerTracker::search(Track& t, Look& look, int level,
                                                 const cv::Mat& full,
                                                 const CameraIntrinsics& intrinsics,
                                                 std::optional<cv::Rect2f>& visible,
                                                 DetectionReport& report) {
    const cv::Mat& gray = look.picture;
    std::optional<cv::Matx33d> taken;
    // A candidate is brought to the full picture, aligned there and kept when a rigid marker
    // fits its corners; else the next one is tried, and the report keeps the refusal that came
    // nearest to taking it.
    const auto take = [&](const cv::Matx33d& h, const std::optional<cv::Rect2f>& part,
                          bool byOutline, DetectionReport& seen, double reach = 0.08,
                          double minSimilarity = 0.0) {
        cv::Matx33d homography = fromHalved(level) * h;
        if (m_settings.refine) {
            t.cover.release();
            // A found marker's pose comes from this alignment. Against the sharp reference, a
            // framed marker's alignment drifts in a picture blurred by motion (its rotation
            // error almost trebled), so it is aligned again against the reference blurred like
            // the picture. A picture without a frame is not: its many small details hold the
            // sharp alignment, and the second one made its worst poses worse.
            t.model.refine(full, homography, part ? &*part : nullptr, 10, reach,
                           t.model.hasOutline() && !part);
            if (!part && t.model.coveredShare(full, homography) >= kMinLyingOn) {
                // Something lying on the marker drags the enhanced correlation towards it: the
                // alignment that leaves covered parts out has the last word. (Only when the
                // marker looks covered at a glance: a blurred picture's edges differ from the
                // sharp reference block by block too, and there the enhanced correlation against
                // the reference blurred alike is better.)
                if (m_pyramid.empty()) {
                    buildPyramid(full, m_pyramid);
                }
                cv::Matx33d uncovered = homography;
                cv::Mat cover;
                const std::optional<double> rho = t.aligner.align(
                    m_pyramid, kPyramidStep, uncovered, kUncoveredSteps, -1.0, nullptr, &cover);
                if (rho && *rho > kMinAlignment && lies(cover) &&
                    staysNear(uncovered, homography, t.model.corners())) {
                    homography = uncovered;
                    t.cover = cover;
                }
            }
        }
        seen.byOutline = byOutline;
        if (minSimilarity > 0.0) {
            seen.similarity = t.model.similarity(full, homography);
            seen.minSimilarity = minSimilarity;
            if (seen.similarity < minSimilarity) {
                seen.refusal = Refusal::Unlike;
                return false;
            }
        }
        // A lens that is only guessed does not refuse a marker: the fit is made with the focal
        // length that this view and those before it tell.
        CameraIntrinsics lens = intrinsics;
        if (intrinsics.guessed) {
            lens.fx = lens.fy = m_focal.focalLengthWith(lensMisfit(t, homography, intrinsics));
        }
        seen.focalLength = lens.fy;
        if (!rigidFit(t.model, homography, lens, seen.fitError, seen.fitLimit)) {
            seen.refusal = Refusal::Fit;
            return false;
        }
        seen.refusal = Refusal::None;
        taken = homography;
        visible = part;
        return true;
    };
    const auto keep = [&](const DetectionReport& seen) {
        if (seen.refusal > report.refusal) {
            report = seen;
        }
    };
    if (t.model.hasOutline()) {
        if (!look.outlinesFound) {
            look.quads = OutlineFinder::find(gray, 10, 24, &look.partialQuads, 6, &look.open);
            // A frame cut off by a straight cover is a quadrilateral itself.
            look.partialQuads.insert(look.partialQuads.begin(), look.quads.begin(),
                                     look.quads.end());
            look.outlinesFound = true;
        }
        report.outlines = static_cast<int>(look.partialQuads.size());
        DetectionReport seen = report;
        if (const auto h = t.model.detectOutline(look.quads, gray)) {
            if (take(*h, std::nullopt, true, seen)) {
                report = seen;
                return taken;
            }
            keep(seen);
        }
        // Something dark lying on the marker and touching its frame joins the frame's outline,
        // which is then no quadrilateral: its convex hull is, the frame whole.
        seen = report;
        if (const auto h = t.model.detectOutline(
                std::vector<Quad>(look.partialQuads.begin() +
                                      static_cast<std::ptrdiff_t>(look.quads.size()),
                                  look.partialQuads.end()),
                gray)) {
            if (take(*h, std::nullopt, true, seen)) {
                report = seen;
                return taken;
            }
            keep(seen);
        }
        // A frame partly covered is looked for in the full picture only (in the halvings it
        // cost a third of a marker-free picture's search and found no more).
        const auto partial =
            level == 0 ? PartialOutline::match(t.model, look.partialQuads, gray) : std::nullopt;
        if (partial) {
            seen = report;
            if (take(partial->homography, partial->visible, true, seen)) {
                report = seen;
                return taken;
            }
            keep(seen);
        }
        // A frame held so close that a side lies beyond the picture: completed as a rigid
        // rectangle through the lens; roughly, so it is aligned from farther and must look
        // like the marker afterwards.
        std::vector<Quad> completed;
        const double scale = std::ldexp(1.0, -level);
        const cv::Matx33d camera(intrinsics.fx * scale, 0.0, intrinsics.cx * scale, 0.0,
                                 intrinsics.fy * scale, intrinsics.cy * scale, 0.0, 0.0, 1.0);
        const auto& outline = *t.model.outline();
        const cv::Point3f corner0 = t.model.markerPoint(outline[0]);
        const cv::Point3f corner2 = t.model.markerPoint(outline[2]);
        for (const OpenFrame& o : look.open) {
            for (const Quad& q : o.completions(std::abs(corner2.x - corner0.x),
                                               std::abs(corner2.z - corner0.z), camera)) {
                completed.push_back(q);
            }
        }
        if (const auto h = t.model.detectOutline(completed, gray, kMinCompletedSimilarity)) {
            seen = report;
            if (take(*h, std::nullopt, true, seen, kCompletedReach, kMinCompletedAligned)) {
                report = seen;
                return taken;
            }
            keep(seen);
        }
    }
    if (!look.featuresFound) {
        if (level == 0) {
            m_orb->detectAndCompute(gray, cv::noArray(), look.query.keypoints,
                                    look.query.descriptors);
        } else {
            // A halving shows a marker that fills the picture: its features reach the
            // picture's edges, where the full picture's detector would leave them out.
            cv::Mat padded;
            constexpr int kPad = 16;
            cv::copyMakeBorder(gray, padded, kPad, kPad, kPad, kPad, cv::BORDER_REPLICATE);
            m_halvingOrb->detectAndCompute(padded, cv::noArray(), look.query.keypoints,
                                           look.query.descriptors);
            for (cv::KeyPoint& k : look.query.keypoints) {
                k.pt -= cv::Point2f(kPad, kPad);
            }
        }
        look.featuresFound = true;
    }
    cv::Rect closer;
    std::optional<cv::Rect2f> part;
    DetectionReport seen = report;
    seen.byOutline = false;
    if (const auto h = t.model.detect(look.query, gray, &closer, &part, &seen, level > 0)) {
        if (take(*h, part, false, seen)) {
            report = seen;
            return taken;
        }
    }
    keep(seen);
    // A marker seen small is looked at closer in the full picture only: in a halving it is
    // smaller still.
    if (!closer.empty() && level == 0) {
        DetectionReport seenCloser = report;
        seenCloser.byOutline = false;
        if (const auto h =
                t.model.detect(closerFeatures(gray, closer), gray, nullptr, &part, &seenCloser)) {
            if (take(*h, part, false, seenCloser)) {
                report = seenCloser;
                return taken;
            }
        }
        keep(seenCloser);
    }
    return std::nullopt;
}

FeatureSet MarkerTracker::closerFeatures(const cv::Mat& gray, const cv::Rect& region) {
    // The region enlarged, so that a marker seen small shows the features its model holds;
    // their places are mapped back to the picture's pixels.
    cv::Mat enlarged;
    cv::resize(gray(region), enlarged, cv::Size(), kCloserScale, kCloserScale, cv::INTER_LINEAR);
    FeatureSet features;
    m_closerOrb->detectAndCompute(enlarged, cv::noArray(), features.keypoints,
                                  features.descriptors);
    const float s = static_cast<float>(kCloserScale);
    for (cv::KeyPoint& k : features.keypoints) {
        k.pt = (k.pt + cv::Point2f(0.5f, 0.5f)) / s - cv::Point2f(0.5f, 0.5f) +
               cv::Point2f(static_cast<float>(region.x), static_cast<float>(region.y));
    }
    return features;
}

bool MarkerTracker::follow(Track& t, const cv::Mat& gray) {
    t.attempted = true;
    t.report = DetectionReport{};
    t.report.detection = false;
    t.report.refusal = Refusal::FewPoints;
    t.report.least = kMinTrackPoints;
    t.report.points = static_cast<int>(t.points.size());
    if (m_previousPyramid.empty() || t.points.size() < static_cast<std::size_t>(kMinTrackPoints)) {
        return false;
    }
    std::vector<cv::Point2f> next, back;
    std::vector<unsigned char> status, backStatus;
    std::vector<float> error;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 10, 0.03);
    if (m_pyramid.empty()) {
        buildPyramid(gray, m_pyramid);
    }
    cv::calcOpticalFlowPyrLK(m_previousPyramid, m_pyramid, t.points, next, status, error,
                             kFlowWindow, kFlowLevels, criteria);
    cv::calcOpticalFlowPyrLK(m_pyramid, m_previousPyramid, next, back, backStatus, error,
                             kFlowWindow, kFlowLevels, criteria);
    std::vector<cv::Point2f> from, to;
    for (std::size_t i = 0; i < t.points.size(); ++i) {
        if (status[i] && backStatus[i] && cv::norm(back[i] - t.points[i]) < kForwardBackward) {
            from.push_back(t.referencePoints[i]);
            to.push_back(next[i]);
        }
    }
    t.report.points = static_cast<int>(from.size());
    if (from.size() < static_cast<std::size_t>(kMinTrackPoints)) {
        return false;
    }
    std::vector<unsigned char> mask;
    const cv::Mat h = cv::findHomography(from, to, cv::RANSAC, kTrackThreshold, mask, 500, 0.995);
    t.report.points = h.empty() ? 0 : cv::countNonZero(mask);
    if (t.report.points < kMinTrackPoints) {
        return false;
    }
    cv::Matx33d homography(h);
    const cv::Rect2f* seen = t.visible ? &*t.visible : nullptr;
    if (!t.model.plausible(homography, gray.size())) {
        t.report.refusal = Refusal::Shape;
        return false;
    }
    t.report.similarity = t.model.similarity(gray, homography, seen, true);
    t.report.minSimilarity = kMinTrackedSimilarity;
    if (t.report.similarity < kMinTrackedSimilarity) {
        t.report.refusal = Refusal::Unlike;
        return false;
    }
    t.report.refusal = Refusal::None;
    // The flow carries each point's small error on to the next picture, and its homography
    // from points on part of the marker is loose in perspective (left so, the pose's tilt
    // wanders by degrees): every followed picture is aligned with the reference.
    if (m_settings.refine) {
        cv::Matx33d aligned = homography;
        // The enhanced correlation aligns a part seen in 30 steps at up to twice the size, tens
        // of milliseconds: a covered marker keeps the fast alignment whatever it correlates.
        // Something lying on the marker (the parts the last alignment found covered, and those
        // it finds now) is left out of the alignment, so that it does not drag the marker
        // towards it; the enhanced correlation, which it would, is not used then either.
        // (A marker followed by the part seen has its cover left out already.)
        const bool lyingOn = !seen && lies(t.cover);
        const std::optional<double> rho = t.aligner.align(
            m_pyramid, kPyramidStep, aligned, kTrackedAlignSteps,
            seen ? kMinAlignment : kMinFastAlignment, seen, seen ? nullptr : &t.cover);
        if (rho) {
            if (*rho > kMinAlignment && staysNear(aligned, homography, t.model.corners())) {
                homography = aligned;
            }
        } else if (!seen && !lyingOn) {
            // A picture that looks unlike the reference from the start (blurred or noisy): the
            // enhanced correlation, which follows the picture's own gradients, keeps it steadier
            // than the reference's.
            t.model.refine(gray, homography, nullptr, kTrackedRefineIterations);
        }
    }
    t.homography = homography;
    // Each kept point goes where the homography puts it, so that the flow's small errors do not
    // add up from picture to picture.
    std::vector<cv::Point2f> keptReference;
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (mask[i]) {
            keptReference.push_back(from[i]);
        }
    }
    t.referencePoints = std::move(keptReference);
    t.points.clear();
    for (const cv::Point2f& r : t.referencePoints) {
        t.points.push_back(apply(homography, r));
    }
    if (t.points.size() * 2 < t.seededCount) {
        seed(t, gray);
    }
    return true;
}

void MarkerTracker::seed(Track& t, const cv::Mat& gray) {
    std::vector<cv::Point2f> corners;
    for (const cv::Point2f& c : t.model.corners()) {
        corners.push_back(apply(t.homography, c));
    }
    // Corners of the picture's surface, inside its outline and off its edge (the points there
    // see the surroundings too), spread over the marker. A marker seen large is searched at a
    // smaller scale: the flow refines the points anyway, and the search costs by the pixel.
    const double width =
        0.5 * (cv::norm(corners[1] - corners[0]) + cv::norm(corners[2] - corners[3]));
    const cv::Rect box = cv::boundingRect(corners) & cv::Rect(0, 0, gray.cols, gray.rows);
    std::vector<cv::Point2f> found;
    if (box.width >= 8 && box.height >= 8) {
        cv::Mat region = gray(box);
        float factor = 1.0f;
        while (std::max(region.cols, region.rows) > kSeedSide) {
            cv::Mat half;
            cv::pyrDown(region, half);
            region = half;
            factor *= 2.0f;
        }
        const cv::Point2f offset(static_cast<float>(box.x), static_cast<float>(box.y));
        std::vector<cv::Point> outline;
        const float inset = static_cast<float>(std::max(1.5, width * 0.04));
        const cv::Point2f centre = 0.25f * (corners[0] + corners[1] + corners[2] + corners[3]);
        for (const cv::Point2f& c : corners) {
            // Pulled towards the centre by the inset.
            const cv::Point2f towards = centre - c;
            const cv::Point2f in =
                c + towards * (inset / std::max(1.0f, static_cast<float>(cv::norm(towards))));
            outline.emplace_back(cvRound((in.x - offset.x) / factor),
                                 cvRound((in.y - offset.y) / factor));
        }
        cv::Mat mask = cv::Mat::zeros(region.size(), CV_8U);
        cv::fillConvexPoly(mask, outline, cv::Scalar(255));
        std::vector<cv::Point2f> corner;
        cv::goodFeaturesToTrack(region, corner, kTrackPoints, 0.01,
                                std::max(2.0, width / factor / 14.0), mask, 3);
        for (const cv::Point2f& p : corner) {
            found.push_back((p + cv::Point2f(0.5f, 0.5f)) * factor - cv::Point2f(0.5f, 0.5f) +
                            offset);
        }
    }
    const cv::Matx33d inverse = t.homography.inv();
    t.points = found;
    t.referencePoints.clear();
    for (const cv::Point2f& p : found) {
        t.referencePoints.push_back(apply(inverse, p));
    }
    t.seededCount = t.points.size();
}

void MarkerTracker::estimatePose(Track& t, MarkerObservation& o, const CameraIntrinsics& intrinsics,
                                 const Pose& camera, double time) {
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const cv::Point2f& c : t.model.corners()) {
        object.push_back(t.model.markerPoint(c));
        image.push_back(apply(t.homography, c));
    }
    o.corners = image;
    // A planar marker has two poses that explain its corners: the true one and one tilted the
    // other way about the line of sight. Seen large they differ clearly in how well they fit;
    // seen small or face on they fit almost alike, and the one that fits better is often the
    // wrong one. Then the pose the marker had a moment ago decides; without one, the marker
    // counts as not found rather than reported flipped.
    std::vector<cv::Mat> rvecs, tvecs;
    cv::Mat fitErrors;
    int solutions = 0;
    if (t.visible && t.detected) {
        // A marker found partly covered: its homography was aligned on the part seen only and
        // is extrapolated beyond it, where its two degrees of freedom that no rigid marker has
        // bend the corners most. The pose is fitted to points spread over the part seen
        // (planar PnP, then refined by least squares on all of them: the planar solution alone
        // follows the homography's slope at the points' centre), so that the extrapolated
        // corners do not pull it; how well a rigid marker fits is still told at the corners.
        // The pictures that follow keep the corners' pose: there, on a photograph covered,
        // blurred and noisy, the part's fit turned the followed rotation worse (0.21 to 0.31°).
        const cv::Size size = t.model.referenceSize();
        const cv::Rect2f whole(-0.5f, -0.5f, static_cast<float>(size.width),
                               static_cast<float>(size.height));
        const cv::Rect2f part = *t.visible & whole;
        std::vector<cv::Point3f> partObject;
        std::vector<cv::Point2f> partImage;
        constexpr int kPartGrid = 5;
        for (int gy = 0; gy < kPartGrid; ++gy) {
            for (int gx = 0; gx < kPartGrid; ++gx) {
                const cv::Point2f r(part.x + part.width * static_cast<float>(gx) / (kPartGrid - 1),
                                    part.y +
                                        part.height * static_cast<float>(gy) / (kPartGrid - 1));
                partObject.push_back(t.model.markerPoint(r));
                partImage.push_back(apply(t.homography, r));
            }
        }
        solutions = cv::solvePnPGeneric(partObject, partImage, intrinsics.matrix(),
                                        intrinsics.distortionCoefficients(), rvecs, tvecs, false,
                                        cv::SOLVEPNP_IPPE);
        for (int i = 0; i < solutions; ++i) {
            cv::solvePnPRefineLM(
                partObject, partImage, intrinsics.matrix(), intrinsics.distortionCoefficients(),
                rvecs[static_cast<std::size_t>(i)], tvecs[static_cast<std::size_t>(i)]);
        }
        std::vector<double> errors;
        for (int i = 0; i < solutions; ++i) {
            std::vector<cv::Point2f> projected;
            cv::projectPoints(object, rvecs[static_cast<std::size_t>(i)],
                              tvecs[static_cast<std::size_t>(i)], intrinsics.matrix(),
                              intrinsics.distortionCoefficients(), projected);
            double sum = 0.0;
            for (std::size_t k = 0; k < projected.size(); ++k) {
                const cv::Point2f d = projected[k] - image[k];
                sum += static_cast<double>(d.dot(d));
            }
            errors.push_back(std::sqrt(sum / static_cast<double>(projected.size())));
        }
        if (solutions > 1 && errors[1] < errors[0]) {
            std::swap(rvecs[0], rvecs[1]);
            std::swap(tvecs[0], tvecs[1]);
            std::swap(errors[0], errors[1]);
        }
        fitErrors = cv::Mat(errors, true);
    } else {
        solutions = cv::solvePnPGeneric(object, image, intrinsics.matrix(),
                                        intrinsics.distortionCoefficients(), rvecs, tvecs, false,
                                        cv::SOLVEPNP_IPPE, cv::noArray(), cv::noArray(), fitErrors);
    }
    t.report.detection = t.detected;
    t.report.focalLength = intrinsics.fy;
    if (solutions < 1) {
        t.report.refusal = Refusal::Fit;
        t.found = false;
        return;
    }
    const auto cameraRelative = [&](int i) {
        cv::Matx33d r;
        cv::Rodrigues(rvecs[static_cast<std::size_t>(i)], r);
        // OpenCV's camera looks along +z with y down; the engine's has y up. The marker's
        // points all have y = 0, so flipping the marker's y as well keeps the rotation proper.
        const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, 1);
        const cv::Matx33d m = flip * r * flip;
        const glm::mat3 columns(Vec3(m(0, 0), m(1, 0), m(2, 0)), Vec3(m(0, 1), m(1, 1), m(2, 1)),
                                Vec3(m(0, 2), m(1, 2), m(2, 2)));
        const cv::Vec3d tv(tvecs[static_cast<std::size_t>(i)]);
        return Pose{Vec3(tv[0], -tv[1], tv[2]), glm::normalize(glm::quat_cast(columns))};
    };
    fitErrors.convertTo(fitErrors, CV_64F);
    const double best = fitErrors.at<double>(0);
    const double other = solutions > 1 ? fitErrors.at<double>(1) : 1e9;
    const bool prior = t.hasRawPose && time - t.rawPoseTime <= kPriorPoseAge;
    // A detection whose corners no rigid marker fits has a wrong homography (a part of the
    // picture that looks like a piece of the marker), whether or not the marker was seen a
    // moment ago; its pose would be wrong, and as the last pose it would then pick the wrong
    // one of the two from the next pictures on.
    t.report.fitError = best;
    t.report.fitLimit = kMaxFitError * projectedWidth(image);
    if (t.detected && best > t.report.fitLimit) {
        t.report.refusal = Refusal::Fit;
        t.found = false;
        return;
    }
    int chosen = 0;
    if (prior && other < kPriorRatio * best) {
        // The solution nearer the last pose in the world.
        double nearest = 10.0;
        for (int i = 0; i < 2; ++i) {
            const Quat world = glm::normalize(camera.rotation * cameraRelative(i).rotation);
            const double d = 1.0 - std::abs(static_cast<double>(glm::dot(world, t.rawRotation)));
            if (d < nearest) {
                nearest = d;
                chosen = i;
            }
        }
    } else if (!prior) {
        // Found afresh, either the fit cannot tell the two apart or no rigid marker fits the
        // corners well: the homography is not to be trusted with a pose.
        const double apart = solutionsApart(cameraRelative(0).rotation, cameraRelative(1).rotation);
        if (best > t.report.fitLimit || (other < kFreshRatio * best && apart > kApartDegrees)) {
            t.report.refusal = best > t.report.fitLimit ? Refusal::Fit : Refusal::Ambiguous;
            t.report.ratio = best > 0.0 ? other / best : 1.0;
            t.report.apart = apart;
            t.found = false;
            return;
        }
    }
    o.cameraPose = cameraRelative(chosen);
    const Vec3 position = camera.position + camera.rotation * o.cameraPose.position;
    const Quat rotation = glm::normalize(camera.rotation * o.cameraPose.rotation);
    t.hasRawPose = true;
    t.rawPoseTime = time;
    t.rawRotation = rotation;
    if (m_settings.filterPose) {
        t.filter.add(time, position, rotation);
        o.pose.position = t.filter.position();
        o.pose.rotation = t.filter.rotation();
    } else {
        o.pose = Pose{position, rotation};
    }
    o.hasPose = true;
}

void MarkerTracker::updateState(Track& t, MarkerObservation& o, double time) {
    const TrackingState before = t.state;
    const bool seen = t.found;
    if (t.stopRequested) {
        t.stopRequested = false;
        t.state = TrackingState::Stopped;
        t.stopLatched = true;
    }
    if (t.stopLatched && !seen) {
        t.stopLatched = false;
    }
    if (seen && !t.stopLatched) {
        t.state = TrackingState::Tracking;
    } else if (!seen && t.state == TrackingState::Tracking) {
        t.state = TrackingState::Paused;
        t.lostSince = time;
    } else if (!seen && t.state == TrackingState::Paused && m_settings.stopAfter > 0.0 &&
               time - t.lostSince >= m_settings.stopAfter) {
        t.state = TrackingState::Stopped;
    }
    o.state = t.state;
    o.changed = t.state != before;
}

} // namespace flowlens
