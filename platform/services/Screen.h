#pragma once
// The screen: its size in pixels and the screen-sleep setting.
//
// Thread: frame thread only.
namespace flowlens {

enum class SleepTimeout { SystemSetting, NeverSleep };

class Screen {
public:
    Screen(int width = 1080, int height = 1920) : m_width(width), m_height(height) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    void setSize(int width, int height) {
        m_width = width;
        m_height = height;
    }

    SleepTimeout sleepTimeout() const { return m_sleep; }
    void setSleepTimeout(SleepTimeout timeout) { m_sleep = timeout; }

private:
    int m_width;
    int m_height;
    SleepTimeout m_sleep = SleepTimeout::SystemSetting;
};

} // namespace flowlens
