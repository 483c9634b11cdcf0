#pragma once
// StepStream: the time steps of a bundle read by ranges (GlbHead), held in memory in a window
// around the step that is shown. Steps ahead of it (and a few behind, for a step back or a
// wrap) are read from the source and decoded on a worker, and handed to the bundle's meshes on
// the frame thread; steps that leave the window give their memory back. The animation asks
// through TimeStepData whether a step is there, and says which it shows and which it waits for.
//
// The window: the step shown, the step waited for and the next step always; then the steps
// ahead of the shown one, in playing order and wrapping at the end, while they fit three
// quarters of StepWindowSettings::budgetBytes; then the steps behind it in the rest. A step
// larger than the whole budget is still held when it is shown (and the next one), alone.
// Reads: at most StepWindowSettings::readsAtOnce at a time, in that order; but while the step
// waited for (or shown) is missing, it is read alone, so that over a network link nothing else
// shares the link with it (the first step of a dataset viewed while it arrives, a scrub).
//
// A step that cannot be read or decoded (a file changed or damaged, a range the server cut
// short) is failed once, its error handed to the owner (takeErrors()), and counts as ready: it
// shows nothing, and the animation goes on past it instead of waiting for ever.
//
// Ownership: made and owned by the AssetBundle it feeds (shared so that TimeStepData can hold it
// weakly); shares the head and the source with the jobs it runs, which never refer to the
// stream itself, so a stream stopped or destroyed while a job runs is safe.
// Thread: frame thread, except for the jobs it posts.
#include "platform/assets/RangeSource.h"
#include "platform/assets/TimeStepData.h"
#include "platform/assets/gltf/GlbReader.h"
#include "platform/core/AsyncOperation.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace flowlens {

struct StepWindowSettings {
    // The memory the decoded steps may take together (about what the GPU copies of them take
    // as well).
    std::size_t budgetBytes = std::size_t(384) << 20;
    // Steps read or decoded at the same time.
    std::size_t readsAtOnce = 2;
};

// Runs `work` away from the frame thread (or in slices on it, where there is no worker); the
// operation completes once it has run.
using PostJob = std::function<std::shared_ptr<AsyncOperation>(std::function<void()> work)>;

class StepStream final : public StepWindowControl {
public:
    // False when the step cannot be taken yet; it is offered again at the next pump.
    using Bind = std::function<bool(const gltf::DecodedStep& step)>;
    using Release = std::function<void(std::size_t step)>;

    StepStream(std::shared_ptr<const gltf::GlbHead> head, std::shared_ptr<RangeSource> source,
               PostJob post, StepWindowSettings settings);
    ~StepStream() override;
    StepStream(const StepStream&) = delete;
    StepStream& operator=(const StepStream&) = delete;

    // Where decoded steps go, and where steps leaving the window go (the bundle's meshes).
    void connect(Bind bind, Release release);

    bool stepReady(std::size_t step) const override;
    void stepShown(std::size_t step) override;
    void stepWanted(std::size_t step) override;

    // Once a frame: hands over the steps decoded since, moves the window after what the
    // animations reported, releases the steps that left it and starts reading the ones that
    // entered it.
    void pump();
    // No more reads or hand-overs; jobs still running finish on their own and are dropped.
    void stop();
    // The file changed and its head was read again: every step held or on its way is dropped,
    // and the steps are read from `source` with `head` from now on, when its steps have the
    // layout of the old ones (the meshes stay as they are). False, and nothing changed, when
    // they do not.
    bool restart(std::shared_ptr<const gltf::GlbHead> head, std::shared_ptr<RangeSource> source);
    // No more reads (the file changed and cannot be followed): the steps held stay shown, the
    // others count as there and show nothing.
    void stopReading();
    bool reading() const { return !m_stopped && !m_readingStopped; }

    std::size_t stepCount() const { return m_states.size(); }
    const gltf::GlbHead& head() const { return *m_head; }
    const RangeSource& source() const { return *m_source; }
    const StepWindowSettings& settings() const { return m_settings; }
    // The errors of steps that failed since the last call, each once.
    std::vector<std::string> takeErrors();

    // For tests and benchmarks: the steps held, their memory, the most held at once, and how
    // many step reads were started.
    std::vector<std::size_t> heldSteps() const;
    std::size_t heldBytes() const { return m_heldBytes; }
    std::size_t peakHeldBytes() const { return m_peakHeldBytes; }
    std::size_t readsStarted() const { return m_readsStarted; }

private:
    enum class State { Absent, Loading, Held, Failed };
    struct Job;

    std::vector<std::size_t> window() const;
    void finishJobs();
    void startJob(std::size_t step);
    void fail(std::size_t step, const std::string& error);

    std::shared_ptr<const gltf::GlbHead> m_head;
    std::shared_ptr<RangeSource> m_source;
    PostJob m_post;
    StepWindowSettings m_settings;
    Bind m_bind;
    Release m_release;
    bool m_stopped = false;
    bool m_readingStopped = false;
    std::vector<State> m_states;
    std::vector<std::unique_ptr<Job>> m_jobs;
    // What the animations reported since the last pump, and the step shown last.
    std::vector<std::size_t> m_shownNow;
    std::vector<std::size_t> m_wantedNow;
    std::size_t m_shown = 0;
    std::vector<std::string> m_errors;
    std::size_t m_heldBytes = 0;
    std::size_t m_peakHeldBytes = 0;
    std::size_t m_readsStarted = 0;
};

} // namespace flowlens
