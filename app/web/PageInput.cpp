/*
 * Browser events arrive here in page or session coordinates, are mapped to frame pixels at once
 * and wait in queues until apply() drains them once a frame. mouse() and touch() update the held
 * state and queue a snapshot of it, while xrTouches() queues its own samples and then overwrites
 * that same state. Because mapping happens on arrival, the frame and canvas sizes must be current
 * before an event is fed in. apply() converts to screen pixels and empties the queues, but keeps
 * the position, button, fingers and Escape, which stay held without new events.
 */
#include "app/web/PageInput.h"

#include <algorithm>

namespace flowlens::web {

using render::ui::PointerButtonState;
using render::ui::PointerSample;

void PageInput::setFrameSize(int width, int height) {
    m_frame = Vec2(static_cast<float>(width), static_cast<float>(height));
}

void PageInput::setCanvasSize(double width, double height) {
    m_canvas = Vec2(static_cast<float>(width), static_cast<float>(height));
}

PointerSample PageInput::current() const {
    return PointerSample{m_position, m_down ? PointerButtonState::Down : PointerButtonState::Up};
}

void PageInput::addSample() {
    m_samples.push_back(current());
    m_active = true;
}

// Undoes the letterboxing. With a 540x960 frame in a 1080x960 canvas the scale is min(2, 1) = 1
// and the left bar is 270 wide, so x = 300 becomes 30. Points on the bars are not clamped: x = 200
// becomes -70.
Vec2 PageInput::framePixel(double x, double y) const {
    const double width = m_canvas.x;
    const double height = m_canvas.y;
    const double scale = std::min(width / m_frame.x, height / m_frame.y);
    // The negated test also catches NaN from 0/0. A canvas not measured yet (0 by 0) gives scale 0
    // and ends here, before the divisions below.
    if (!(scale > 0.0)) {
        return Vec2(-1.0f);
    }
    const double left = (width - m_frame.x * scale) / 2.0;
    const double top = (height - m_frame.y * scale) / 2.0;
    return Vec2(static_cast<float>((x - left) / scale), static_cast<float>((y - top) / scale));
}

void PageInput::mouse(MouseEvent type, int button, double x, double y) {
    m_position = framePixel(x, y);
    // Other buttons leave the held state alone, but their events still move the pointer and queue
    // a sample.
    if (type == MouseEvent::Down && button == 0) {
        m_down = true;
    } else if (type == MouseEvent::Up && button == 0) {
        m_down = false;
    }
    addSample();
}

void PageInput::touch(TouchEvent type, const std::vector<Finger>& fingers) {
    m_touches.clear();
    // The first finger down is also the UI's pointer, until it is lifted.
    bool primaryDown = false;
    for (const Finger& finger : fingers) {
        const bool lifted =
            finger.changed && (type == TouchEvent::End || type == TouchEvent::Cancel);
        const Vec2 at = framePixel(finger.x, finger.y);
        if (!lifted) {
            m_touches.push_back(Touch{finger.id, at, Vec2(0.0f)});
        }
        // Requiring !m_down keeps a second finger from taking over the pointer; of several fingers
        // starting in one event, the first listed wins.
        if (!m_down && !lifted && finger.changed && type == TouchEvent::Start) {
            m_primaryTouch = finger.id;
            m_down = true;
        }
        // Runs after the claim above, so a new primary finger sets the position in the same pass.
        // A lifted one sets it too, which puts the release where the finger left.
        if (m_down && finger.id == m_primaryTouch) {
            m_position = at;
            primaryDown = !lifted;
        }
    }
    // A primary finger that was lifted or is missing from the event releases the pointer. Fingers
    // still down do not inherit it; that takes a new Start.
    m_down = m_down && primaryDown;
    addSample();
}

void PageInput::escape(bool down) {
    // A held key repeats its key-down: that is no new press.
    if (down != m_escape) {
        m_escapeChanges.push_back(down);
    }
    m_escape = down;
    m_active = true;
}

void PageInput::pressBack() {
    m_escapeChanges.push_back(true);
    // Ends on the real key's state: normally press then release, but with Escape physically held
    // the second entry is true, so the hold is not broken.
    m_escapeChanges.push_back(m_escape);
    m_active = true;
}

// Normalized y points up and frame y down, hence the flip. For a 1080x2160 view and a 540x960
// frame the scale is 2 and the offset (0, 120), so (0, 0) maps to layer (540, 1080) and then to
// (270, 480), the frame's centre.
Vec2 PageInput::xrFramePixel(Vec2 ndc, Vec2 view) const {
    if (view.x <= 0.0f || view.y <= 0.0f) {
        view = m_frame;
    }
    // The frame is shown letterboxed in the layer's viewport (WebCanvasSurface::present).
    const float scale = std::min(view.x / m_frame.x, view.y / m_frame.y);
    const Vec2 offset = (view - m_frame * scale) * 0.5f;
    const Vec2 layer((ndc.x + 1.0f) * 0.5f * view.x, (1.0f - ndc.y) * 0.5f * view.y);
    return (layer - offset) / scale;
}

void PageInput::xrTouches(const std::vector<WebXrArService::ScreenTouch>& events,
                          const std::vector<WebXrArService::ScreenTouch>& touches, Vec2 view) {
    // Leaves mouse and page-touch state untouched while the session has no fingers. The
    // m_xrPrimary test lets a pointer whose finger vanished still reach the release below.
    if (events.empty() && touches.empty() && m_xrTouches.empty() && m_xrPrimary < 0) {
        return;
    }
    // The first finger down is the UI's pointer, as on the page.
    const int primaryBefore = m_xrPrimary;
    std::vector<int> lifted;
    for (const WebXrArService::ScreenTouch& event : events) {
        const Vec2 at = xrFramePixel(event.point, view);
        if (event.down && m_xrPrimary < 0) {
            m_xrPrimary = event.id;
            m_samples.push_back({at, PointerButtonState::Down});
        } else if (!event.down) {
            lifted.push_back(event.id);
            if (event.id == m_xrPrimary) {
                m_xrPrimary = -1;
                m_samples.push_back({at, PointerButtonState::Up});
            }
        }
    }
    const std::vector<Touch> before = std::move(m_xrTouches);
    m_xrTouches.clear();
    bool primaryDown = false;
    for (const WebXrArService::ScreenTouch& touch : touches) {
        // A finger lifted in this batch may still be listed; without the skip it could be taken
        // for a new press.
        if (std::find(lifted.begin(), lifted.end(), touch.id) != lifted.end()) {
            continue;
        }
        const Vec2 at = xrFramePixel(touch.point, view);
        m_xrTouches.push_back(Touch{touch.id, at, Vec2(0.0f)});
        // A finger already down last time must not become the pointer just because the primary was
        // lifted.
        const bool known = std::any_of(before.begin(), before.end(),
                                       [&](const Touch& t) { return t.fingerId == touch.id; });
        if (m_xrPrimary < 0 && !known) {
            // A new finger without a press reported (its event came without a pose).
            m_xrPrimary = touch.id;
            m_samples.push_back({at, PointerButtonState::Down});
        }
        if (touch.id == m_xrPrimary) {
            primaryDown = true;
            m_samples.push_back({at, PointerButtonState::Down});
        }
    }
    // Comparing with primaryBefore spares a finger pressed in this very call but not listed yet;
    // if it is still absent next time, it is released then.
    if (m_xrPrimary >= 0 && !primaryDown && m_xrPrimary == primaryBefore) {
        // Gone without a lift reported: the session lost it.
        m_xrPrimary = -1;
        m_samples.push_back(
            {m_samples.empty() ? m_position : m_samples.back().position, PointerButtonState::Up});
    }
    if (!m_samples.empty()) {
        m_position = m_samples.back().position;
    }
    m_touches = m_xrTouches;
    m_down = m_xrPrimary >= 0;
    m_active = true;
}

void PageInput::apply(Scene& scene, render::ui::UiPointer& pointer, Input& input,
                      bool interactive) {
    const bool held = m_down || !m_touches.empty() || m_escape;
    // A scripted run's own input stays as long as nobody touches the screen.
    if (!interactive && !m_active && !held) {
        return;
    }
    m_active = false;
    const render::Viewport frame{static_cast<int>(m_frame.x), static_cast<int>(m_frame.y)};
    auto toScreen = [&](Vec2 p) { return render::ui::toScreenPixels(p, frame, m_frame); };
    // With no events the current state is sent once, so a held pointer is still updated.
    if (m_samples.empty()) {
        m_samples.push_back(current());
    }
    for (PointerSample sample : m_samples) {
        sample.position = toScreen(sample.position);
        pointer.update(scene, sample);
    }
    m_samples.clear();
    const Vec2 cursor = toScreen(m_position);
    std::vector<Touch> touches;
    if (!m_touches.empty()) {
        for (Touch t : m_touches) {
            t.position = toScreen(t.position);
            touches.push_back(t);
        }
    } else if (m_down) {
        touches.push_back(Touch{0, cursor, Vec2(0.0f)});
    }
    input.setLiveTouches(std::move(touches));
    input.setMouseButton(m_down);
    // As the desktop window does: the pointer's movement as the "Mouse X" and "Mouse Y" axes.
    if (m_lastCursor.x >= 0.0f && m_position.x >= 0.0f) {
        input.addMouseMovement((cursor.x - m_lastCursor.x) * 0.05f,
                               (cursor.y - m_lastCursor.y) * 0.05f);
    }
    m_lastCursor = m_position.x >= 0.0f ? cursor : Vec2(-1.0f);
    // Replaying the changes before setting the final state lets a tap within one frame reach the
    // input as down, then up.
    for (bool down : m_escapeChanges) {
        input.setKey(Key::Escape, down);
    }
    m_escapeChanges.clear();
    input.setKey(Key::Escape, m_escape);
}

} // namespace flowlens::web
