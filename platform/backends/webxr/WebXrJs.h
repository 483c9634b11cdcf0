#pragma once
// The browser side of the WebXR service (flowlens_webxr.js), as WebXrArService calls it: the
// page's functions behind one small interface, so that the service's logic (each frame's
// description turned into poses, states, planes, points and touches) runs natively too, against
// a fake session in the tests. In the web build the table is the page's own.
//
// Thread: the page's one thread (natively: the test's).
#include <string>

namespace flowlens::web {

class WebXrJs {
public:
    virtual ~WebXrJs() = default;

    // Registers marker image `index` (RGBA8, rows top to bottom) for the next session.
    virtual void addImage(int index, const unsigned char* rgba, int width, int height,
                          float widthMetres) = 0;
    // Offers a session (the page's button); waitSession() sleeps (Asyncify) until one runs, false
    // when none started.
    virtual void offer() = 0;
    virtual bool waitSession() = 0;
    virtual bool imageTracking() = 0;
    // Whether the session's image tracking scored image `index` "untrackable".
    virtual bool imageUntrackable(int index) = 0;
    // Whether the session gives its camera picture ("camera-access"), for the app's tracker.
    virtual bool cameraAccess() = 0;
    // Marker mode wants the tracker on the session's camera pictures (its worker loads the
    // first time).
    virtual void setTracker(bool on) = 0;
    // The tracker's marker `index` (RGBA8, rows top to bottom), and a fresh start of it (what it
    // found, and results of older pictures, forgotten).
    virtual void trackerAddMarker(int index, const unsigned char* rgba, int width, int height,
                                  float widthMetres) = 0;
    virtual void trackerReset() = 0;
    // How many sessions have ended so far.
    virtual int sessionsEnded() = 0;
    // The last XR frame as the page describes it (JSON, WebXrFrame.h); "" before the first.
    virtual std::string frameData() = 0;
    // Asks the browser for an anchor at a pose in WebXR's frame (position, then x y z w).
    virtual void createAnchor(double id, float px, float py, float pz, float qx, float qy, float qz,
                              float qw) = 0;
    virtual void destroyAnchor(double id) = 0;
};

// The page's XR functions: its own in the web build; natively only what setWebXrJs() gave (a
// logic_error without one).
WebXrJs& webXrJs();
// Tests: the fake session the service calls from now on (nullptr: the page's own again).
void setWebXrJs(WebXrJs* page);

} // namespace flowlens::web
