#pragma once
// A fake WebXR session behind WebXrArService (platform/backends/webxr/WebXrJs.h): the test sets
// the frame the page describes next (its JSON) and ends sessions; the fake records the images,
// offers and anchors asked of it. It takes the service's calls while it lives (setWebXrJs).
//
// Thread: the test's.
#include "platform/backends/webxr/WebXrJs.h"

#include <algorithm>
#include <string>
#include <vector>

namespace flowlens::web {

class FakeWebXrJs final : public WebXrJs {
public:
    struct Anchor {
        double id = 0;
        float position[3] = {0, 0, 0};
        float rotation[4] = {0, 0, 0, 1}; // x y z w
    };

    FakeWebXrJs() { setWebXrJs(this); }
    ~FakeWebXrJs() override { setWebXrJs(nullptr); }
    FakeWebXrJs(const FakeWebXrJs&) = delete;
    FakeWebXrJs& operator=(const FakeWebXrJs&) = delete;

    void addImage(int index, const unsigned char*, int width, int height,
                  float widthMetres) override {
        images.push_back({index, width, height, widthMetres});
    }
    void offer() override { ++offers; }
    bool waitSession() override { return sessionStarts; }
    bool imageTracking() override { return tracksImages; }
    bool imageUntrackable(int index) override {
        return std::find(untrackable.begin(), untrackable.end(), index) != untrackable.end();
    }
    bool cameraAccess() override { return hasCameraAccess; }
    void setTracker(bool on) override { trackerOn = on; }
    void trackerAddMarker(int index, const unsigned char*, int width, int height,
                          float widthMetres) override {
        trackerMarkers.push_back({index, width, height, widthMetres});
    }
    void trackerReset() override { ++trackerResets; }
    int sessionsEnded() override { return ended; }
    std::string frameData() override { return frame; }
    void createAnchor(double id, float px, float py, float pz, float qx, float qy, float qz,
                      float qw) override {
        createdAnchors.push_back(Anchor{id, {px, py, pz}, {qx, qy, qz, qw}});
    }
    void destroyAnchor(double id) override { destroyedAnchors.push_back(id); }

    struct Image {
        int index;
        int width;
        int height;
        float widthMetres;
    };
    std::vector<Image> images;
    int offers = 0;
    bool sessionStarts = true;
    bool tracksImages = true;
    std::vector<int> untrackable;
    int ended = 0;
    bool hasCameraAccess = false;
    bool trackerOn = false;
    std::vector<Image> trackerMarkers;
    int trackerResets = 0;
    std::string frame;
    std::vector<Anchor> createdAnchors;
    std::vector<double> destroyedAnchors;
};

} // namespace flowlens::web
