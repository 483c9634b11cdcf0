#pragma once
// The screen: its size in pixels, the part of it that nothing of the device covers (the safe
// area), its density, and the screen-sleep setting.
//
// Thread: frame thread only.
#include <algorithm>

namespace flowlens {

enum class SleepTimeout { SystemSetting, NeverSleep };

// What the device covers at each edge of the screen (a notch, rounded corners, the system's
// gesture bar), in pixels.
struct ScreenInsets {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const ScreenInsets&) const = default;
};

class Screen {
public:
    // The width of a typical phone's short side in density-independent pixels (Android's dp, a
    // phone browser's CSS pixels): a screen whose density nobody gave is taken to be a phone's.
    static constexpr float kPhoneShortSideDp = 412.0f;
    // Android's guideline counts 48 dp as about 9 mm, the least a finger hits reliably.
    static constexpr float kDpPerMillimetre = 48.0f / 9.0f;

    Screen(int width = 1080, int height = 1920) : m_width(width), m_height(height) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    void setSize(int width, int height) {
        m_width = width;
        m_height = height;
    }

    // The safe area's insets; they never leave less than one pixel of the screen (insets larger
    // than the screen, as a page may report while it turns, are cut down).
    ScreenInsets safeInsets() const {
        ScreenInsets i = m_insets;
        i.left = std::clamp(i.left, 0, std::max(0, m_width - 1));
        i.right = std::clamp(i.right, 0, std::max(0, m_width - 1 - i.left));
        i.bottom = std::clamp(i.bottom, 0, std::max(0, m_height - 1));
        i.top = std::clamp(i.top, 0, std::max(0, m_height - 1 - i.bottom));
        return i;
    }
    void setSafeInsets(ScreenInsets insets) { m_insets = insets; }

    // Pixels per millimetre on the screen. Unless set, the screen is taken to be a phone whose
    // short side is kPhoneShortSideDp wide.
    float pixelsPerMillimetre() const {
        if (m_pixelsPerMillimetre > 0.0f) {
            return m_pixelsPerMillimetre;
        }
        const float shortSide = static_cast<float>(std::max(1, std::min(m_width, m_height)));
        return shortSide / kPhoneShortSideDp * kDpPerMillimetre;
    }
    // 0 goes back to the phone's density.
    void setPixelsPerMillimetre(float value) {
        m_pixelsPerMillimetre = value > 0.0f ? value : 0.0f;
    }

    SleepTimeout sleepTimeout() const { return m_sleep; }
    void setSleepTimeout(SleepTimeout timeout) { m_sleep = timeout; }

private:
    int m_width;
    int m_height;
    ScreenInsets m_insets;
    float m_pixelsPerMillimetre = 0.0f;
    SleepTimeout m_sleep = SleepTimeout::SystemSetting;
};

} // namespace flowlens
