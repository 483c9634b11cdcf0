#include "render/ui/TouchTargets.h"

#include "platform/ui/Canvas.h"
#include "platform/ui/Image.h"
#include "platform/ui/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace flowlens::render::ui {
namespace {

constexpr float kSlack = 0.5f;

bool spansOverlap(float a0, float a1, float b0, float b1) {
    return std::min(a1, b1) - std::max(a0, b0) > kSlack;
}

// How far an axis span [lo, hi] may grow towards lower and higher values before it meets one of
// the blockers' spans (given on the same axis; each blocker lies beside the span on the other
// axis).
struct Room {
    float below = std::numeric_limits<float>::infinity();
    float above = std::numeric_limits<float>::infinity();
};

// Grows [lo, hi] to `side`: evenly where there is room, else as far as the room goes on one
// side and the rest on the other.
void grow(float& lo, float& hi, float side, const Room& room) {
    const float need = side - (hi - lo);
    if (need <= 0.0f) {
        return;
    }
    float down = std::min(0.5f * need, room.below);
    float up = std::min(need - down, room.above);
    down = std::min(need - up, room.below);
    lo -= down;
    hi += up;
}

float distanceTo(const Rect& r, Vec2 p) {
    const float dx = std::max({r.x - p.x, 0.0f, p.x - (r.x + r.width)});
    const float dy = std::max({r.y - p.y, 0.0f, p.y - (r.y + r.height)});
    return std::hypot(dx, dy);
}

} // namespace

bool TouchTargets::shown(const UiElement& e) {
    const bool text = e.text && !e.text->text.empty();
    const bool image = e.image && e.image->color.a > 0.0f;
    return e.alpha > 0.0f && (e.interactive() || text || image);
}

bool TouchTargets::coversScreen(const UiElement& e, Vec2 screen) {
    const Rect& r = e.rect;
    return e.image && e.image->color.a > 0.0f && !e.image->outline && !e.interactive() &&
           e.alpha > 0.0f && r.x <= kSlack && r.y <= kSlack && r.x + r.width >= screen.x - kSlack &&
           r.y + r.height >= screen.y - kSlack;
}

bool TouchTargets::movedUnder(const UiElement& moved, const UiElement& page) {
    return moved.dragHandler && page.canvas->sortingOrder > moved.canvas->sortingOrder;
}

void TouchTargets::build(const UiLayout& layout, float side) {
    m_layout = &layout;
    const auto& elements = layout.elements();
    m_targets.assign(elements.size(), Rect{});
    m_layers.assign(elements.size(), 0);
    int layer = 0;
    std::vector<std::size_t> controls;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const UiElement& e = elements[i];
        if (coversScreen(e, layout.screen())) {
            ++layer;
        }
        m_layers[i] = layer;
        if (e.interactive() && shown(e)) {
            controls.push_back(i);
        }
    }
    for (std::size_t i : controls) {
        const Rect r = elements[i].rect;
        // The room on one axis (its span lo..hi) before the controls beside it on that axis
        // whose span on the other axis meets [across0, across1].
        auto room = [&](float lo, float hi, float across0, float across1, bool xAxis) {
            Room found;
            for (std::size_t j : controls) {
                const Rect o = elements[j].rect;
                const float oLo = xAxis ? o.x : o.y;
                const float oHi = oLo + (xAxis ? o.width : o.height);
                const float oAcross0 = xAxis ? o.y : o.x;
                const float oAcross1 = oAcross0 + (xAxis ? o.height : o.width);
                if (j == i || m_layers[j] != m_layers[i] || movedUnder(elements[j], elements[i]) ||
                    !spansOverlap(across0, across1, oAcross0, oAcross1)) {
                    continue;
                }
                if (oHi <= lo + kSlack) {
                    found.below = std::min(found.below, lo - oHi);
                } else if (oLo >= hi - kSlack) {
                    found.above = std::min(found.above, oLo - hi);
                }
            }
            return found;
        };
        // Across, against the controls beside it (sharing some of its height); then up and
        // down, against those above and below the grown width.
        float x0 = r.x, x1 = r.x + r.width;
        grow(x0, x1, side, room(x0, x1, r.y, r.y + r.height, true));
        float y0 = r.y, y1 = r.y + r.height;
        grow(y0, y1, side, room(y0, y1, x0, x1, false));
        m_targets[i] = Rect{x0, y0, x1 - x0, y1 - y0};
    }
}

int TouchTargets::nearest(Vec2 p, int above) const {
    if (!m_layout) {
        return -1;
    }
    const auto& elements = m_layout->elements();
    int best = -1;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (std::size_t i = above < 0 ? 0 : std::size_t(above) + 1; i < elements.size(); ++i) {
        const Rect& t = m_targets[i];
        if (t.width <= 0.0f || p.x < t.x || p.y < t.y || p.x > t.x + t.width ||
            p.y > t.y + t.height) {
            continue;
        }
        const float d = distanceTo(elements[i].rect, p);
        // The later drawn (the upper) wins a tie.
        if (d <= bestDistance) {
            best = int(i);
            bestDistance = d;
        }
    }
    return best;
}

} // namespace flowlens::render::ui
