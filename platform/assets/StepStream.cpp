#include "platform/assets/StepStream.h"

#include <algorithm>

namespace flowlens {

// One step on its way in: its bytes being read (a source without reads on the worker), then
// read and decoded on the worker. The result lands in `decoded`, which the job shares with the
// worker, never the stream.
struct StepStream::Job {
    std::size_t step = 0;
    std::shared_ptr<RangeRead> read;
    std::shared_ptr<AsyncOperation> work;
    std::shared_ptr<Result<gltf::DecodedStep>> decoded;
};

StepStream::StepStream(std::shared_ptr<const gltf::GlbHead> head,
                       std::shared_ptr<RangeSource> source, PostJob post,
                       StepWindowSettings settings)
    : m_head(std::move(head)), m_source(std::move(source)), m_post(std::move(post)),
      m_settings(settings), m_states(m_head->stepCount(), State::Absent) {
    m_settings.readsAtOnce = std::max<std::size_t>(1, m_settings.readsAtOnce);
}

StepStream::~StepStream() {
    stop();
}

void StepStream::connect(Bind bind, Release release) {
    m_bind = std::move(bind);
    m_release = std::move(release);
}

bool StepStream::stepReady(std::size_t step) const {
    return step >= m_states.size() || m_states[step] == State::Held ||
           m_states[step] == State::Failed || m_stopped || m_readingStopped;
}

void StepStream::stepShown(std::size_t step) {
    if (step < m_states.size()) {
        m_shownNow.push_back(step);
    }
}

void StepStream::stepWanted(std::size_t step) {
    if (step < m_states.size()) {
        m_wantedNow.push_back(step);
    }
}

std::vector<std::string> StepStream::takeErrors() {
    return std::move(m_errors);
}

std::vector<std::size_t> StepStream::heldSteps() const {
    std::vector<std::size_t> held;
    for (std::size_t k = 0; k < m_states.size(); ++k) {
        if (m_states[k] == State::Held) {
            held.push_back(k);
        }
    }
    return held;
}

std::vector<std::size_t> StepStream::window() const {
    const std::size_t n = m_states.size();
    std::vector<std::size_t> steps;
    std::vector<char> taken(n, 0);
    std::size_t bytes = 0;
    const auto take = [&](std::size_t k) {
        if (!taken[k]) {
            taken[k] = 1;
            steps.push_back(k);
            bytes += m_head->stepBytes(k);
        }
    };
    // What an animation waits for or shows, and the step after the one shown, whatever the
    // budget: without them nothing could play.
    for (std::size_t k : m_wantedNow) {
        take(k);
    }
    for (std::size_t k : m_shownNow) {
        take(k);
    }
    take(m_shown);
    take((m_shown + 1) % n);
    const std::size_t budget = m_settings.budgetBytes;
    const std::size_t ahead = budget / 4 * 3;
    for (std::size_t d = 2; d < n && bytes + m_head->stepBytes((m_shown + d) % n) <= ahead; ++d) {
        take((m_shown + d) % n);
    }
    for (std::size_t d = 1; d < n; ++d) {
        const std::size_t k = (m_shown + n - d) % n;
        if (taken[k]) {
            break; // went round: every step is in
        }
        if (bytes + m_head->stepBytes(k) > budget) {
            break;
        }
        take(k);
    }
    return steps;
}

void StepStream::fail(std::size_t step, const std::string& error) {
    m_states[step] = State::Failed;
    m_errors.push_back("Time step " + std::to_string(step + 1) + " of " + m_source->name() +
                       " could not be read: " + error);
}

void StepStream::finishJobs() {
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
        Job& job = **it;
        if (job.read) {
            if (!job.read->isDone()) {
                ++it;
                continue;
            }
            RangePieces pieces = job.read->take();
            job.read.reset();
            if (!pieces) {
                fail(job.step, pieces.error());
                it = m_jobs.erase(it);
                continue;
            }
            // The bytes are here: decode them on the worker.
            const std::size_t step = job.step;
            job.work = m_post([head = m_head, decoded = job.decoded, step,
                               got = std::make_shared<std::vector<gltf::FilePiece>>(
                                   std::move(pieces).value())]() mutable {
                *decoded = head->decodeStep(step, *got);
                got.reset();
            });
        }
        if (!job.work->isDone()) {
            ++it;
            continue;
        }
        Result<gltf::DecodedStep>& result = *job.decoded;
        if (!result) {
            fail(job.step, result.error());
        } else {
            if (m_bind && !m_bind(result.value())) {
                ++it; // the bundle cannot take it yet (its templates are still being made)
                continue;
            }
            m_states[job.step] = State::Held;
            m_heldBytes += m_head->stepBytes(job.step);
            m_peakHeldBytes = std::max(m_peakHeldBytes, m_heldBytes);
        }
        it = m_jobs.erase(it);
    }
}

void StepStream::startJob(std::size_t step) {
    auto job = std::make_unique<Job>();
    job->step = step;
    job->decoded = std::make_shared<Result<gltf::DecodedStep>>(failure("the step was not decoded"));
    const std::vector<gltf::ByteRange> ranges = m_head->stepFileRanges(step);
    if (m_source->readsAnywhere()) {
        // The source reads on any thread: read and decode on the worker in one go.
        job->work =
            m_post([head = m_head, source = m_source, decoded = job->decoded, step, ranges] {
                RangePieces pieces = *source->readNow(ranges);
                if (!pieces) {
                    *decoded = failure(pieces.error());
                    return;
                }
                *decoded = head->decodeStep(step, pieces.value());
            });
    } else {
        job->read = m_source->read(ranges);
    }
    m_states[step] = State::Loading;
    ++m_readsStarted;
    m_jobs.push_back(std::move(job));
}

void StepStream::pump() {
    if (m_stopped || m_readingStopped || m_states.empty()) {
        return;
    }
    m_source->pump();
    if (!m_shownNow.empty()) {
        m_shown = m_shownNow.back();
    }
    finishJobs();
    const std::vector<std::size_t> wanted = window();
    std::vector<char> inWindow(m_states.size(), 0);
    for (std::size_t k : wanted) {
        inWindow[k] = 1;
    }
    for (std::size_t k = 0; k < m_states.size(); ++k) {
        if (m_states[k] == State::Held && !inWindow[k]) {
            m_states[k] = State::Absent;
            m_heldBytes -= m_head->stepBytes(k);
            if (m_release) {
                m_release(k);
            }
        }
    }
    // A step that was read for a window that has moved on since is dropped when it arrives
    // (finishJobs binds it; the next pump releases it), so reads already under way count.
    // While the step an animation waits for (or shows) is not in, it has the source to itself:
    // over a network link a read beside it would share the link and hold it up (the first step
    // of a dataset viewed while it arrives, a step scrubbed to).
    const std::size_t first = wanted.front();
    const bool missing = m_states[first] == State::Absent || m_states[first] == State::Loading;
    for (std::size_t k : wanted) {
        if (m_jobs.size() >= m_settings.readsAtOnce || (missing && k != first)) {
            break;
        }
        if (m_states[k] == State::Absent) {
            startJob(k);
        }
    }
    m_shownNow.clear();
    m_wantedNow.clear();
}

namespace {

// Whether the steps of two heads can be drawn by the same meshes: the same nodes, meshes and
// accessors, each of the same layout.
bool sameLayout(const gltf::GlbHead& a, const gltf::GlbHead& b) {
    const gltf::GltfDocument& x = a.document();
    const gltf::GltfDocument& y = b.document();
    if (a.stepCount() != b.stepCount() || x.nodes.size() != y.nodes.size() ||
        x.meshes.size() != y.meshes.size() || x.accessors.size() != y.accessors.size()) {
        return false;
    }
    for (std::size_t i = 0; i < x.accessors.size(); ++i) {
        const gltf::AccessorView& p = x.accessors[i];
        const gltf::AccessorView& q = y.accessors[i];
        if (p.count() != q.count() || p.stride() != q.stride() ||
            p.componentType() != q.componentType() || p.elementType() != q.elementType() ||
            p.normalization() != q.normalization() || p.bound() != q.bound()) {
            return false;
        }
    }
    return true;
}

} // namespace

bool StepStream::restart(std::shared_ptr<const gltf::GlbHead> head,
                         std::shared_ptr<RangeSource> source) {
    if (m_stopped || !head || !source || !sameLayout(*m_head, *head)) {
        return false;
    }
    for (const auto& job : m_jobs) {
        if (job->read) {
            job->read->cancel();
        }
    }
    m_jobs.clear();
    for (std::size_t k = 0; k < m_states.size(); ++k) {
        if (m_states[k] == State::Held && m_release) {
            m_release(k);
        }
        m_states[k] = State::Absent;
    }
    m_heldBytes = 0;
    m_head = std::move(head);
    m_source = std::move(source);
    m_readingStopped = false;
    return true;
}

void StepStream::stopReading() {
    m_readingStopped = true;
    for (const auto& job : m_jobs) {
        if (job->read) {
            job->read->cancel();
        }
    }
    m_jobs.clear();
}

void StepStream::stop() {
    if (m_stopped) {
        return;
    }
    m_stopped = true;
    for (const auto& job : m_jobs) {
        if (job->read) {
            job->read->cancel();
        }
    }
    m_jobs.clear();
    m_bind = nullptr;
    m_release = nullptr;
}

} // namespace flowlens
