#pragma once
// Finds the markers of a database in camera pictures and follows them from picture to picture.
//
// Each picture: every marker found in the previous one is followed by optical flow on points
// of its surface (a tracked frame, about a millisecond); the others are searched for by a full
// detection (its frame's outline, local features, a robust homography, checks against the
// reference; in the picture's halvings too, for a marker held close) while none is tracked, or
// every `searchInterval` pictures while one is. A found marker's homography is refined to
// sub-pixel by aligning the reference with the picture (a followed one by the part a cover
// left seen, when its detection found one, and always without what lies on it); its pose comes
// from its four corners by planar PnP with the camera's intrinsics (their focal length
// estimated from the markers when it is a guess), and is smoothed by a PoseFilter in the world
// frame (the camera pose given with the picture). Of the two poses a planar marker's corners
// allow, the last pose picks when they fit alike; a marker found afresh whose pose is in doubt
// (both fit alike) and a detection that neither fits well count as not found, and say why
// (MarkerObservation::reason, the log).
//
// States, per marker, as the AR service reports them (the simulated room's rule, with "seen"
// meaning found in the picture): never found reads as Stopped and is not reported; found →
// Tracking; not found after Tracking → Paused, the last pose kept; stop() makes it Stopped, and
// it stays so while it is still found and tracks again once it has been lost and is found anew.
// With `stopAfter` > 0, a marker paused for that many seconds becomes Stopped as well.
//
// Thread: one thread at a time; the tracker keeps the previous picture.
#include "platform/backends/vision/CameraIntrinsics.h"
#include "platform/backends/vision/FocalEstimator.h"
#include "platform/backends/vision/MarkerModel.h"
#include "platform/backends/vision/PoseFilter.h"
#include "platform/services/ArService.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

struct TrackerSettings {
    // Features of a full detection's picture.
    int queryFeatures = 800;
    // While a marker is tracked, the others are searched for in every n-th picture only.
    int searchInterval = 5;
    // Seconds after which a paused marker becomes Stopped; 0 keeps it paused.
    double stopAfter = 0.0;
    bool filterPose = true;
    PoseFilterSettings filter;
    // Sub-pixel refinement of every found homography.
    bool refine = true;
};

struct MarkerObservation {
    int databaseIndex = 0;
    TrackingState state = TrackingState::Stopped;
    // The state changed with this picture.
    bool changed = false;
    // Found in this picture, by a detection or by tracking.
    bool found = false;
    // Whether `pose` holds an estimate (from the last picture the marker was found in).
    bool hasPose = false;
    // The marker's centre in the world: the camera pose given with the picture composed with the
    // estimate (engine axes: the marker's printed side is its +y, its picture's top edge +z).
    Pose pose;
    // The same estimate relative to the camera (the camera looks along +z, +y up).
    Pose cameraPose;
    // Width and height in metres.
    Vec2 extent{0.0f};
    // The picture's corners in the image (pixels, y down) when found: top-left, top-right,
    // bottom-right, bottom-left.
    std::vector<cv::Point2f> corners;
    // Why it was not taken in the last attempt to find or follow it (DetectionReport::text());
    // empty while it is found.
    std::string reason;
};

// Where the focal length the poses are estimated with comes from.
enum class FocalSource {
    Given,     // the intrinsics given with the pictures (a calibration, the AR runtime)
    Guessed,   // a guess, while no marker has told the lens yet
    Estimated, // estimated from the markers seen
};

class MarkerTracker {
public:
    // Throws std::invalid_argument for a reference that cannot be used (see MarkerModel) or two
    // with the same database index.
    explicit MarkerTracker(const std::vector<MarkerReference>& references,
                           TrackerSettings settings = {});
    ~MarkerTracker();
    MarkerTracker(const MarkerTracker&) = delete;
    MarkerTracker& operator=(const MarkerTracker&) = delete;

    // Processes one picture (8-bit gray, rows top to bottom) taken at `time` seconds by a camera
    // with `intrinsics` at world pose `camera` (the engine's axes). Throws std::invalid_argument
    // for a picture that is not 8-bit gray or whose size differs from the intrinsics'. When the
    // intrinsics are a guess (`guessed`), the focal length is estimated from the markers found
    // (FocalEstimator; its principal point the given one, no distortion), refined picture by
    // picture, and used for their poses and their fit; no marker is refused for the guess.
    const std::vector<MarkerObservation>& process(const cv::Mat& gray,
                                                  const CameraIntrinsics& intrinsics, double time,
                                                  const Pose& camera = {});
    // A moment without a picture to look at (the device is not tracking): no marker is found,
    // so tracked ones pause; the next picture is searched afresh.
    const std::vector<MarkerObservation>& miss(double time);
    // The same picture again: what was found stays found, and no state change is reported but
    // that of a stop.
    void hold(double time);
    const std::vector<MarkerObservation>& observations() const { return m_observations; }

    // Stops the marker with this database index at the next picture; false if there is none.
    bool stop(int databaseIndex);
    // Where the reasons go why a marker was not taken (one line each, without a full stop),
    // per marker at most once a second and the same refusal again at most every ten seconds.
    // Called from process() on its thread.
    void setLog(std::function<void(const std::string&)> log) { m_log = std::move(log); }
    // Forgets everything: every marker is never found again.
    void reset();

    // What the pictures so far cost: full detections run, and markers followed by tracking.
    long detections() const { return m_detections; }
    long trackedFrames() const { return m_trackedFrames; }
    // The focal length (pixels) the last picture's poses were estimated with, and whence.
    double focalLength() const { return m_focalLength; }
    FocalSource focalSource() const { return m_focalSource; }

private:
    struct Track;
    struct Look;

    bool follow(Track& track, const cv::Mat& gray);
    void logReason(Track& track, double time);
    // How well each focal length explains the marker's view by `homography`: FocalEstimator.
    std::vector<double> lensMisfit(const Track& track, const cv::Matx33d& homography,
                                   const CameraIntrinsics& intrinsics) const;
    void logFocalLength(const CameraIntrinsics& lens, double time);
    // A homography of the marker in the full picture `gray`, found in `look` (its picture
    // halved `level` times) by its outline or its features, aligned and fitted by a rigid
    // marker; or nothing, and `report` says what was seen and why it was not taken.
    std::optional<cv::Matx33d> search(Track& track, Look& look, int level, const cv::Mat& gray,
                                      const CameraIntrinsics& intrinsics,
                                      std::optional<cv::Rect2f>& visible, DetectionReport& report);
    // The features of `region` of the picture seen closer, in the picture's pixels.
    FeatureSet closerFeatures(const cv::Mat& gray, const cv::Rect& region);
    void seed(Track& track, const cv::Mat& gray);
    void estimatePose(Track& track, MarkerObservation& o, const CameraIntrinsics& intrinsics,
                      const Pose& camera, double time);
    void updateState(Track& track, MarkerObservation& o, double time);

    TrackerSettings m_settings;
    std::vector<std::unique_ptr<Track>> m_tracks;
    std::vector<MarkerObservation> m_observations;
    cv::Ptr<cv::ORB> m_orb;
    cv::Ptr<cv::ORB> m_halvingOrb;
    cv::Ptr<cv::ORB> m_closerOrb;
    // Optical-flow pyramids of the previous picture (empty when nothing was found in it) and of
    // the current one (built when first needed).
    std::vector<cv::Mat> m_previousPyramid;
    std::vector<cv::Mat> m_pyramid;
    cv::Size m_previousSize;
    long m_frame = 0;
    long m_detections = 0;
    // Whether the next full detection also searches the picture evened out (every other one).
    bool m_evenedSearch = true;
    long m_trackedFrames = 0;
    double m_focalLength = 0.0;
    FocalSource m_focalSource = FocalSource::Given;
    // The lens the markers tell, when the one given is a guess; what the log was last told.
    FocalEstimator m_focal;
    double m_loggedFocal = 0.0;
    double m_loggedFocalAt = 0.0;
    std::function<void(const std::string&)> m_log;
};

} // namespace flowlens
