#pragma once
// Frame clocks. The engine samples its clock once per frame; every component sees that frame
// time for the whole frame.
#include <chrono>

namespace flowlens {

class Clock {
public:
    virtual ~Clock() = default;
    // The time of the frame that is starting, in seconds since the first frame.
    virtual double sampleFrameTime() = 0;
};

// Deterministic time for tests and headless runs: frame n has time n × step, computed from the
// whole tick count (no running sum, so no drift).
class SimulatedClock final : public Clock {
public:
    explicit SimulatedClock(double step = 1.0 / 60.0) : m_step(step) {}
    double sampleFrameTime() override { return static_cast<double>(m_ticks++) * m_step; }
    double step() const { return m_step; }
    // Skips whole ticks (a `wait` in a script that should not render every frame).
    void skipTicks(unsigned long long ticks) { m_ticks += ticks; }

private:
    double m_step;
    unsigned long long m_ticks = 0;
};

// Wall-clock time for the desktop window.
class RealClock final : public Clock {
public:
    double sampleFrameTime() override {
        const auto now = std::chrono::steady_clock::now();
        if (!m_started) {
            m_start = now;
            m_started = true;
        }
        return std::chrono::duration<double>(now - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start;
    bool m_started = false;
};

} // namespace flowlens
