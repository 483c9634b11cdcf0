#pragma once
// The AR service of a browser's WebXR "immersive-ar" session (platform/backends/webxr/
// flowlens_webxr.js is its browser side): the viewer's pose and projection from each XR frame,
// the marker images of the image database tracked by the browser, the detected planes, the
// results of a hit test along the view (planes and feature points) as the point cloud and as
// feature points, and anchors: on a marker image they follow the image; elsewhere the browser's
// own anchors where it offers them.
//
// Poses arrive in WebXR's right-handed frame (-z forward) and are turned into the engine's
// left-handed one by mirroring z. The camera picture is composed by the browser behind the
// frame; cameraImage() gives none.
//
// Feature points: every hit of the hit tests (along the view, and under a finger on the
// screen) becomes a feature point, and the point cloud of a frame is the feature points in the
// camera's view, as the simulated world reports its points. A finger's hit moves with the
// finger and stays where it was lifted; where the browser has no hit test for touches, the
// finger's ray is tested against the detected planes instead.
//
// Touches: the fingers on the screen (the session's "screen" input sources) as points of the
// view in normalized device coordinates (x right, y up, -1 to 1), and the presses and lifts
// since the last frame; the program feeds them to the UI and the Input service.
//
// Sessions: when a session ends, what it tracked is forgotten at the next update (its anchors
// read empty, images are Stopped again, planes and points are dropped).
//
// Images: index i of the database is the i-th image registered with addImage() before the
// session starts. With camera access ("camera-access") the app's own tracker finds them in the
// session's camera picture (flowlens_camera.js's worker) while marker mode wants it; its states
// are the tracker's, and a scene switch starts it afresh (as a new session does). A browser without
// image tracking never reports an image; imageTracking() says so, and an image the browser scored
// "untrackable" is never reported either (untrackable()); tracksImages() is false when no image can
// be found, for the hints of the page.
//
// The page's side is behind WebXrJs (natively: a fake session in the tests), and each frame's
// description is read whole before anything of it is taken (WebXrFrame).
//
// Thread: the page's one thread.
#include "platform/backends/webxr/WebXrFrame.h"
#include "platform/services/ArService.h"

#include <memory>
#include <string>
#include <vector>

namespace flowlens::web {

class WebXrArService final : public ArService {
public:
    WebXrArService();
    ~WebXrArService() override;

    // Registers a marker image (RGBA8, rows top to bottom) of `widthMetres` physical width.
    void addImage(int width, int height, const std::vector<unsigned char>& rgba, float widthMetres);
    // Offers the session to the page (its button) and sleeps until it runs; false when it
    // ended or never started.
    bool waitForSession();
    // Offers the session to the page (its "Start AR" button) without waiting: the app runs on
    // the page meanwhile, tracking nothing, and the session's frames take over once it starts.
    void offerSession();
    bool imageTracking() const;
    // Whether the session's image tracking scored the image of database index `index`
    // "untrackable": it will never report it (a picture too plain, too small or too
    // repetitive for the browser).
    bool untrackable(int index) const;
    int imageCount() const { return m_imageCount; }
    // Whether the session gives its camera picture ("camera-access"): the app's own tracker
    // then finds the marker images in it, instead of the browser's image tracking.
    bool cameraAccess() const;
    // Marker mode wants the tracker (with camera access): its worker loads the first time, and
    // the camera pictures go to it while on.
    void setTrackerActive(bool on);
    // Camera access, or image tracking that can find at least one of the images.
    bool tracksImages() const override;

    void update(const ArFrameContext& frame) override;
    std::optional<ArCameraState> camera() const override { return m_camera; }
    bool isTracking() const override { return m_tracking; }
    void getUpdatedImages(std::vector<Handle<ArImage>>& out) const override;
    using ArService::createAnchor;
    ArAnchorId createAnchor(const Handle<ArTrackable>& trackable, const Pose& pose) override;
    std::optional<ArAnchorState> anchorState(ArAnchorId id) const override;
    void destroyAnchor(ArAnchorId id) override;
    void getPlanes(std::vector<Handle<ArPlane>>& out) const override;
    void getFeaturePoints(std::vector<Handle<ArFeaturePoint>>& out) const override;
    int pointCloudCount() const override { return static_cast<int>(m_pointCloud.size()); }
    Vec3 pointCloudPoint(int index) const override;
    std::optional<ArHit> hitTestPlanes(const Ray& ray) const override;

    struct ScreenTouch {
        int id = 0;
        Vec2 point{0.0f}; // normalized device coordinates of the view
        bool down = true; // for an event: a press (true) or a lift (false)
    };
    // The fingers on the screen in the last update.
    const std::vector<ScreenTouch>& touches() const { return m_touches; }
    // The presses and lifts reported by the last update, in their order.
    const std::vector<ScreenTouch>& touchEvents() const { return m_touchEvents; }
    // The size of the session layer's viewport in pixels, (0, 0) before the first frame.
    Vec2 viewportSize() const { return m_viewport; }

    class Image;
    class Plane;
    class Point;

private:
    struct Anchor {
        ArAnchorId id;
        Pose pose;
        bool tracked = true;
        // An anchor on a marker image moves and tracks with the image (as a phone's AR does):
        // the image and the anchor's pose in the image's frame.
        const Image* image = nullptr;
        Pose inImage;
    };

    void takeFrame(const WebXrFrame& frame, const ArFrameContext& context);
    void forgetSession();
    void takeTouches(const WebXrFrame& frame);
    // The tracker's newest result on the camera picture: each marker's state, and its pose in
    // the session's space (the view's pose at that picture composed with the camera-relative
    // pose).
    void takeTrackerResult(const WebXrFrame::Tracker& result);
    // Adds a feature point at a hit unless one is that close already; the oldest of the view's
    // points gives way when there are too many.
    void addViewPoint(const Pose& pose);
    bool inView(Vec3 point, float aspect) const;

    int m_imageCount = 0;
    bool m_tracking = false;
    std::optional<ArCameraState> m_camera;
    std::vector<std::unique_ptr<Image>> m_images;
    std::vector<Handle<ArImage>> m_updatedImages;
    std::vector<std::unique_ptr<Plane>> m_planes;
    // Feature points from the hit test along the view, oldest first.
    std::vector<std::unique_ptr<Point>> m_points;
    // Feature points under fingers: the latest of each finger, oldest finger first.
    struct TouchPoint {
        int touch = 0;
        std::unique_ptr<Point> point;
    };
    std::vector<TouchPoint> m_touchPoints;
    std::vector<ScreenTouch> m_touches;
    std::vector<ScreenTouch> m_touchEvents;
    Vec2 m_viewport{0.0f};
    int m_sessionsEnded = 0;
    bool m_trackerActive = false;
    unsigned long long m_view = 0;
    bool m_viewKnown = false;
    // A session has given a frame (before one, the app runs on the page without AR).
    bool m_sessionRan = false;
    // A session ended: its images are reported as stopped in the next session's first
    // tracking frame (the scenes read updated images only while the device tracks).
    bool m_reportForgotten = false;
    std::vector<Vec3> m_pointCloud;
    std::vector<Anchor> m_anchors;
    ArAnchorId m_lastAnchor = 0;
};

} // namespace flowlens::web
