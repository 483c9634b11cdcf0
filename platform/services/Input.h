#pragma once
// Input as the components see it in one frame: touches, the primary mouse button, the named
// axes "Mouse X", "Mouse Y" and "Mouse ScrollWheel", the Escape key, and what the device offers
// (its capabilities: a back key, which the platform reports as Escape).
//
// Feeding: a backend (the desktop window, a script, a test) sets the live state at any time
// between frames; the engine calls beginFrame() once per frame (step 1), which turns the live
// state into the frame's snapshot. Positions are in pixels with the origin at the bottom-left.
// Axes accumulate between snapshots and read 0 in a frame without movement.
//
// Thread: frame thread only.
#include "platform/core/Errors.h"
#include "platform/core/Math.h"

#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

enum class Key { Escape };

// What the device's input offers, as the components ask for it (never which system it runs).
struct InputCapabilities {
    // A back key (a phone's back button or gesture, Escape in a browser that runs as a phone).
    // Without one, as in a desktop preview, Escape is no back key and the scenes ignore it.
    bool backKey = false;
};

struct Touch {
    int fingerId = 0;
    Vec2 position{0.0f};
    // Movement since the previous frame, in pixels (0 in the frame a finger goes down).
    Vec2 deltaPosition{0.0f};
};

class Input {
public:
    // --- the frame's snapshot (components) ---
    int touchCount() const { return static_cast<int>(m_touches.size()); }
    const Touch& touch(int index) const {
        if (index < 0 || index >= touchCount()) {
            throw IndexError("Touch index " + std::to_string(index) + " is out of range (" +
                             std::to_string(touchCount()) + " touches)");
        }
        return m_touches[static_cast<std::size_t>(index)];
    }
    // Whether the primary mouse button is held.
    bool mouseButton() const { return m_mouseHeld; }
    // "Mouse X", "Mouse Y" (pointer movement this frame) and "Mouse ScrollWheel" (scroll
    // this frame). Any other name is a MissingObjectError.
    float axis(std::string_view name) const {
        if (name == "Mouse X") {
            return m_axes[0];
        }
        if (name == "Mouse Y") {
            return m_axes[1];
        }
        if (name == "Mouse ScrollWheel") {
            return m_axes[2];
        }
        throw MissingObjectError("Input axis \"" + std::string(name) + "\" is not set up");
    }
    // Went down in this frame / is held.
    bool keyDown(Key) const { return m_escapeDown; }
    bool key(Key) const { return m_escapeHeld; }
    const InputCapabilities& capabilities() const { return m_capabilities; }
    // The back key as an action: went down in this frame / is held, on a device that has one.
    bool backKeyDown() const { return m_capabilities.backKey && m_escapeDown; }
    bool backKeyHeld() const { return m_capabilities.backKey && m_escapeHeld; }

    // --- feeding (backends) ---
    void setCapabilities(const InputCapabilities& capabilities) { m_capabilities = capabilities; }
    // The fingers now on the screen, by id; deltas are worked out at the snapshot.
    void setLiveTouches(std::vector<Touch> touches) { m_liveTouches = std::move(touches); }
    void setMouseButton(bool held) { m_liveMouseHeld = held; }
    void addMouseMovement(float x, float y) {
        m_liveAxes[0] += x;
        m_liveAxes[1] += y;
    }
    void addScroll(float amount) { m_liveAxes[2] += amount; }
    void setKey(Key, bool held) {
        if (held && !m_liveEscapeHeld) {
            m_escapePressed = true;
        }
        m_liveEscapeHeld = held;
    }

    void beginFrame() {
        std::vector<Touch> next;
        next.reserve(m_liveTouches.size());
        for (const Touch& live : m_liveTouches) {
            Touch t = live;
            t.deltaPosition = Vec2(0.0f);
            for (const Touch& previous : m_touches) {
                if (previous.fingerId == live.fingerId) {
                    t.deltaPosition = live.position - previous.position;
                }
            }
            next.push_back(t);
        }
        m_touches.swap(next);
        m_mouseHeld = m_liveMouseHeld;
        for (int i = 0; i < 3; ++i) {
            m_axes[i] = m_liveAxes[i];
            m_liveAxes[i] = 0.0f;
        }
        m_escapeDown = m_escapePressed;
        m_escapePressed = false;
        m_escapeHeld = m_liveEscapeHeld || m_escapeDown;
    }

private:
    InputCapabilities m_capabilities;
    std::vector<Touch> m_touches;
    std::vector<Touch> m_liveTouches;
    bool m_mouseHeld = false;
    bool m_liveMouseHeld = false;
    float m_axes[3] = {0, 0, 0};
    float m_liveAxes[3] = {0, 0, 0};
    bool m_escapeDown = false;
    bool m_escapeHeld = false;
    bool m_escapePressed = false;
    bool m_liveEscapeHeld = false;
};

} // namespace flowlens
