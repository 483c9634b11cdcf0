#pragma once
// The page's input for the next frame, turned into what the app takes as a desktop window feeds
// it: the UI pointer's samples and the Input service's touches, primary button, "Mouse X"/"Mouse
// Y" movement and Escape. From the canvas's mouse and touch events and the keyboard, and in an
// AR session from the screen's fingers of each XR frame (WebXrArService's touches).
//
//   - Every change is kept in order until the next frame, so that a tap or a key press shorter
//     than a frame still counts; the first finger down is the UI's pointer until it is lifted, and
//     several fingers make the scenes' pinch.
//   - Positions arrive in the canvas's CSS pixels (or the XR view's normalized coordinates) and
//     are mapped into the frame, which is shown letterboxed in the canvas (or the session layer).
//   - A scripted run's own input stays as long as nobody touches the screen: apply() hands the
//     page's input over only once it has something to say (an event since the last frame, or a
//     button, finger or key held), or always in an interactive run.
//
// The web program (app/web/WebSession) feeds it from the browser's events; natively the tests
// feed it by hand. Thread: the page's one thread.
#include "platform/backends/webxr/WebXrArService.h"
#include "platform/services/Input.h"
#include "render/ui/UiPointer.h"

#include <vector>

namespace flowlens::web {

class PageInput {
public:
    enum class MouseEvent { Down, Up, Move };
    enum class TouchEvent { Start, Move, End, Cancel };
    // A finger of a touch event, in the canvas's CSS pixels; `changed` marks the fingers the
    // event is about (those that went down, moved or were lifted).
    struct Finger {
        int id = 0;
        double x = 0;
        double y = 0;
        bool changed = false;
    };

    // The frame's size in pixels (the screen the UI lays out on).
    void setFrameSize(int width, int height);
    // The canvas's size on the page in CSS pixels, for the events that follow.
    void setCanvasSize(double width, double height);

    void mouse(MouseEvent type, int button, double x, double y);
    // A touch event with every finger now on the canvas (the lifted ones of an End or Cancel
    // marked changed).
    void touch(TouchEvent type, const std::vector<Finger>& fingers);
    // The Escape key (the back key) went down or up; a press and a release before the next frame
    // still count as a press.
    void escape(bool down);
    // The browser's back (the history's back, Android's back gesture): a press of the back key.
    void pressBack();
    // The AR session's fingers of the last XR frame: its presses and lifts, and the fingers on
    // the screen, in the view's normalized coordinates; `view` is the layer's size in pixels
    // ((0, 0): the frame's).
    void xrTouches(const std::vector<WebXrArService::ScreenTouch>& events,
                   const std::vector<WebXrArService::ScreenTouch>& touches, Vec2 view);

    // Hands what the page's input says to the UI pointer (on `scene`) and to `input`, for the next
    // frame; a run that is not interactive keeps its own input while the page has nothing to say.
    void apply(Scene& scene, render::ui::UiPointer& pointer, Input& input, bool interactive);

private:
    render::ui::PointerSample current() const;
    void addSample();
    // A point of the canvas (CSS pixels) in the frame's pixels (origin top-left).
    Vec2 framePixel(double x, double y) const;
    Vec2 xrFramePixel(Vec2 ndc, Vec2 view) const;

    Vec2 m_frame{540.0f, 960.0f};
    Vec2 m_canvas{0.0f};
    // What the events left for the next frame, in frame pixels.
    std::vector<Touch> m_touches;
    std::vector<render::ui::PointerSample> m_samples;
    Vec2 m_position{-1.0f};
    bool m_down = false;
    bool m_escape = false;
    // The back key's changes since the last frame, in order (true: pressed).
    std::vector<bool> m_escapeChanges;
    bool m_active = false;
    int m_primaryTouch = 0; // the finger that is the pointer while m_down by touch
    // The XR session's fingers in frame pixels, and the one that is the UI's pointer (-1: none).
    std::vector<Touch> m_xrTouches;
    int m_xrPrimary = -1;
    // The pointer's last position in screen pixels, for its movement ((-1, -1): none).
    Vec2 m_lastCursor{-1.0f};
};

} // namespace flowlens::web
