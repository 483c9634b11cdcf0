/*
 * Connects the C++ side to the page's functions through one replaceable WebXrJs pointer. In an
 * Emscripten build PageXrJs forwards each call to an extern "C" function and is in place from the
 * start; in other builds the pointer begins null, and setWebXrJs() has to come before the first
 * webXrJs(). The pointer is a plain global without a lock.
 */
#include "platform/backends/webxr/WebXrJs.h"

#include <cstdlib>
#include <stdexcept>

#ifdef __EMSCRIPTEN__
extern "C" {
void flowlens_xr_add_image(int index, const unsigned char* rgba, int width, int height,
                           float widthInMeters);
void flowlens_xr_offer();
int flowlens_xr_wait_session();
int flowlens_xr_image_tracking();
int flowlens_xr_image_untrackable(int index);
int flowlens_xr_camera_access();
void flowlens_xr_set_tracker(int on);
void flowlens_cam_reset();
void flowlens_cam_add_marker(int index, const unsigned char* rgba, int width, int height,
                             float widthMetres);
int flowlens_xr_sessions_ended();
char* flowlens_xr_frame_data();
// The id crosses as a double, which holds whole numbers exactly up to 2^53.
void flowlens_xr_create_anchor(double id, float px, float py, float pz, float qx, float qy,
                               float qz, float qw);
void flowlens_xr_destroy_anchor(double id);
}
#endif

namespace flowlens::web {
namespace {

#ifdef __EMSCRIPTEN__
// The page's own functions (flowlens_webxr.js).
class PageXrJs final : public WebXrJs {
public:
    void addImage(int index, const unsigned char* rgba, int width, int height,
                  float widthMetres) override {
        flowlens_xr_add_image(index, rgba, width, height, widthMetres);
    }
    void offer() override { flowlens_xr_offer(); }
    bool waitSession() override { return flowlens_xr_wait_session() != 0; }
    bool imageTracking() override { return flowlens_xr_image_tracking() != 0; }
    bool imageUntrackable(int index) override { return flowlens_xr_image_untrackable(index) != 0; }
    bool cameraAccess() override { return flowlens_xr_camera_access() != 0; }
    void setTracker(bool on) override { flowlens_xr_set_tracker(on ? 1 : 0); }
    void trackerAddMarker(int index, const unsigned char* rgba, int width, int height,
                          float widthMetres) override {
        flowlens_cam_add_marker(index, rgba, width, height, widthMetres);
    }
    void trackerReset() override { flowlens_cam_reset(); }
    int sessionsEnded() override { return flowlens_xr_sessions_ended(); }
    std::string frameData() override {
        // The text is a heap block that this side owns: it is copied into the string first and
        // then freed. A null result becomes an empty string, and free() accepts null.
        char* text = flowlens_xr_frame_data();
        std::string result = text ? text : "";
        std::free(text);
        return result;
    }
    void createAnchor(double id, float px, float py, float pz, float qx, float qy, float qz,
                      float qw) override {
        flowlens_xr_create_anchor(id, px, py, pz, qx, qy, qz, qw);
    }
    void destroyAnchor(double id) override { flowlens_xr_destroy_anchor(id); }
};

PageXrJs g_page;
WebXrJs* g_js = &g_page;
#else
WebXrJs* g_js = nullptr;
#endif

} // namespace

// Gives the object set at the time of the call; a reference kept from earlier does not follow a
// later setWebXrJs().
WebXrJs& webXrJs() {
    if (g_js == nullptr) {
        throw std::logic_error("The WebXR service calls the page's functions, and no page is "
                               "here: give it a fake session with web::setWebXrJs()");
    }
    return *g_js;
}

// Stores the pointer without taking ownership, so the object must outlive its use here. Null
// brings back the page's own functions in an Emscripten build; elsewhere it makes webXrJs() throw
// again.
void setWebXrJs(WebXrJs* page) {
#ifdef __EMSCRIPTEN__
    g_js = page ? page : &g_page;
#else
    g_js = page;
#endif
}

} // namespace flowlens::web
