// A bundle read a time step at a time: the meshes of its steps filled as the steps arrive, a
// bounded window of steps around the shown one held in memory under a scripted scrub, and a step
// that cannot be read failed once without holding the others up.
#include "platform/assets/StepStream.h"
#include "platform/assets/AssetBundle.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/TimeStepData.h"
#include "platform/assets/gltf/GlbWriter.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using namespace flowlens;
namespace fixtures = flowlens::gltf::testing;

namespace {

constexpr std::size_t kSteps = 30;

std::vector<std::byte> indexedBundle(std::size_t steps, bool meshopt) {
    gltf::GlbWriteOptions options;
    options.meshopt = meshopt;
    options.stepContainer = 1;
    return gltf::GlbWriter::write(fixtures::makeDataset({.steps = steps,
                                                         .pointsPerStep = 7,
                                                         .pointSize = 0.01f,
                                                         .withAnimation = false}),
                                  options)
        .value();
}

// Runs every job at once on the calling thread: the test decides when the stream moves.
std::shared_ptr<AsyncOperation> runAtOnce(std::function<void()> work) {
    struct Done : AsyncOperation {
        bool isDone() const override { return true; }
    };
    work();
    return std::make_shared<Done>();
}

// A source over a file in memory that gives damaged bytes for one range.
class DamagingSource final : public RangeSource {
public:
    DamagingSource(gltf::SharedBytes bytes, std::uint64_t damagedAt)
        : m_inner(std::move(bytes), "the test bundle"), m_damagedAt(damagedAt) {}
    std::uint64_t size() const override { return m_inner.size(); }
    const std::string& name() const override { return m_inner.name(); }
    bool readsAnywhere() const override { return true; }
    std::optional<RangePieces> readNow(const std::vector<gltf::ByteRange>& ranges) const override {
        RangePieces pieces = *m_inner.readNow(ranges);
        for (gltf::FilePiece& piece : pieces.value()) {
            if (piece.offset == m_damagedAt) {
                auto copy = std::make_shared<gltf::ByteBuffer>(piece.bytes->size());
                std::fill(copy->data(), copy->data() + copy->size(), std::byte{0xee});
                piece.bytes = copy;
            }
        }
        return pieces;
    }
    std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) override {
        return std::make_shared<FinishedRangeRead>(*readNow(ranges));
    }

private:
    MemoryRangeSource m_inner;
    std::uint64_t m_damagedAt;
};

struct SteppedBundle {
    std::unique_ptr<AssetBundle> bundle;
    std::vector<SceneObject*> steps; // the template's time steps
};

SteppedBundle openStepped(std::shared_ptr<RangeSource> source, std::size_t budgetSteps) {
    RangePieces whole = *source->readNow({{0, source->size()}});
    const gltf::SharedBytes all = whole.value().at(0).bytes;
    const std::uint64_t headLength = gltf::GlbHead::headLength(all->span(), all->size()).value();
    const auto index = gltf::GlbHead::readIndex(all, all->size()).value();
    std::vector<gltf::FilePiece> pieces{
        {0, gltf::copyBytes(all->span().first(static_cast<std::size_t>(headLength)))}};
    RangePieces common = *source->readNow(gltf::GlbHead::toFileRanges(index.common, headLength));
    for (const gltf::FilePiece& piece : common.value()) {
        pieces.push_back(piece);
    }
    auto head = std::make_shared<gltf::GlbHead>(
        gltf::GlbHead::read(std::move(pieces), all->size()).value());
    BundleLimits limits;
    limits.stepWindow.budgetBytes = budgetSteps * head->stepBytes(0);
    limits.stepWindow.readsAtOnce = 2;
    SteppedBundle out;
    auto made = AssetBundle::createStepped(head, std::move(source), runAtOnce, {}, limits);
    EXPECT_TRUE(made) << made.error();
    out.bundle = std::move(made).value();
    const auto assets = out.bundle->loadAllAssets();
    SceneObject& container = assets.at(0).object->child(0);
    for (int k = 0; k < container.childCount(); ++k) {
        out.steps.push_back(&container.child(k));
    }
    return out;
}

bool hasData(const SceneObject& step) {
    return step.getComponent<MeshRenderer>()->mesh->hasVertexData();
}

TEST(StepStream, TheWindowStaysBoundedAroundTheShownStepUnderAScriptedScrub) {
    const auto bytes = gltf::copyBytes(indexedBundle(kSteps, true));
    // Room for six steps: the shown one, three ahead and two behind.
    SteppedBundle opened = openStepped(std::make_shared<MemoryRangeSource>(bytes, "bundle"), 6);
    ASSERT_TRUE(opened.bundle);
    StepStream& steps = *opened.bundle->steps();
    ASSERT_EQ(steps.stepCount(), kSteps);
    const std::size_t budget = steps.settings().budgetBytes;

    // Until a step is read its meshes hold nothing; its TimeStepData says so.
    for (SceneObject* step : opened.steps) {
        EXPECT_FALSE(hasData(*step));
        ASSERT_NE(step->getComponent<TimeStepData>(), nullptr);
        EXPECT_FALSE(step->getComponent<TimeStepData>()->ready());
    }

    // Play 0 .. 12, jump to 25, play on over the end to 3, jump back to 10: at every frame the
    // steps held fit the budget and lie in the window around the shown step; the shown step
    // is there within a few frames of asking.
    std::vector<std::size_t> script;
    for (std::size_t k = 0; k <= 12; ++k) {
        script.push_back(k);
    }
    for (std::size_t k = 25; k != 4; k = (k + 1) % kSteps) {
        script.push_back(k);
    }
    script.push_back(10);
    std::size_t frames = 0;
    for (std::size_t shown : script) {
        int waited = 0;
        while (!steps.stepReady(shown)) {
            steps.stepWanted(shown);
            steps.pump();
            ASSERT_LT(++waited, 4) << "step " << shown << " did not arrive";
        }
        for (int f = 0; f < 3; ++f, ++frames) {
            steps.stepShown(shown);
            steps.pump();
            const auto held = steps.heldSteps();
            EXPECT_LE(steps.heldBytes(), budget) << "frame " << frames;
            for (std::size_t k : held) {
                const std::size_t ahead = (k + kSteps - shown) % kSteps;
                const std::size_t behind = (shown + kSteps - k) % kSteps;
                EXPECT_TRUE(ahead <= 3 || behind <= 2)
                    << "step " << k << " held while " << shown << " is shown";
            }
            EXPECT_NE(std::find(held.begin(), held.end(), shown), held.end());
            // The meshes hold data exactly for the steps held.
            for (std::size_t k = 0; k < kSteps; ++k) {
                EXPECT_EQ(hasData(*opened.steps[k]),
                          std::find(held.begin(), held.end(), k) != held.end())
                    << k;
            }
        }
    }
    EXPECT_LE(steps.peakHeldBytes(), budget);
    // Each step was read about once per visit: steps are not read again while they stay.
    EXPECT_LT(steps.readsStarted(), 2 * script.size());
    EXPECT_TRUE(steps.takeErrors().empty());

    // Unloading stops the stream: nothing more is read, and the steps count as there.
    opened.bundle->unload();
    steps.pump();
    EXPECT_TRUE(steps.stepReady(20));
}

// A source whose reads finish only when the test lets them, as a network's do.
class HeldSource final : public RangeSource {
public:
    explicit HeldSource(gltf::SharedBytes bytes) : m_inner(std::move(bytes), "the test bundle") {}
    std::uint64_t size() const override { return m_inner.size(); }
    const std::string& name() const override { return m_inner.name(); }
    bool readsAnywhere() const override { return false; }
    std::optional<RangePieces> readNow(const std::vector<gltf::ByteRange>& ranges) const override {
        return m_inner.readNow(ranges);
    }
    std::shared_ptr<RangeRead> read(std::vector<gltf::ByteRange> ranges) override {
        auto read = std::make_shared<Held>(*m_inner.readNow(ranges));
        m_reads.push_back(read);
        return read;
    }
    std::size_t underWay() const {
        return static_cast<std::size_t>(std::count_if(
            m_reads.begin(), m_reads.end(), [](const auto& read) { return !read->done; }));
    }
    void finishAll() {
        for (const auto& read : m_reads) {
            read->done = true;
        }
    }

private:
    struct Held final : RangeRead {
        explicit Held(RangePieces p) : pieces(std::move(p)) {}
        bool isDone() const override { return done; }
        RangePieces take() override { return std::move(pieces); }
        RangePieces pieces;
        bool done = false;
    };
    MemoryRangeSource m_inner;
    std::vector<std::shared_ptr<Held>> m_reads;
};

TEST(StepStream, AStepShownOrWaitedForThatIsMissingHasTheSourceToItself) {
    // Over a link, a read beside the missing step would share the link and hold it up.
    auto source = std::make_shared<HeldSource>(gltf::copyBytes(indexedBundle(kSteps, true)));
    SteppedBundle stepped = openStepped(source, 8);
    const std::shared_ptr<StepStream> stream = stepped.bundle->steps();
    ASSERT_TRUE(stream);
    stream->stepShown(0);
    stream->pump();
    EXPECT_EQ(source->underWay(), 1u) << "the first step alone";
    source->finishAll();
    stream->pump();
    EXPECT_TRUE(stream->stepReady(0));
    EXPECT_EQ(source->underWay(), 2u) << "then the steps ahead, two at a time";
    // A scrub to step 21 (the animation says every frame that it waits for it): once the reads
    // under way are in, step 21 alone.
    source->finishAll();
    stream->stepWanted(20);
    stream->pump();
    EXPECT_EQ(source->underWay(), 1u);
    source->finishAll();
    stream->stepWanted(20);
    stream->pump();
    EXPECT_TRUE(stream->stepReady(20));
    EXPECT_EQ(source->underWay(), 2u);
}

TEST(StepStream, AStepThatCannotBeReadFailsOnceAndTheOthersGoOn) {
    const auto bytes = gltf::copyBytes(indexedBundle(8, true));
    // The whole file as the head: only to know where step 2's range lies.
    const gltf::GlbHead head = gltf::GlbHead::read({{0, bytes}}, bytes->size()).value();
    const std::uint64_t damaged = head.stepFileRanges(2).at(0).offset;
    SteppedBundle opened = openStepped(std::make_shared<DamagingSource>(bytes, damaged), 8);
    ASSERT_TRUE(opened.bundle);
    StepStream& steps = *opened.bundle->steps();
    for (int frame = 0; frame < 6; ++frame) {
        steps.stepShown(1);
        steps.pump();
    }
    const std::vector<std::string> errors = steps.takeErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("Time step 3 of the test bundle could not be read"), std::string::npos)
        << errors[0];
    EXPECT_NE(errors[0].find("damaged or cut short"), std::string::npos) << errors[0];
    // Failed, it counts as there (it shows nothing) so that the animation does not wait for it.
    EXPECT_TRUE(steps.stepReady(2));
    EXPECT_FALSE(hasData(*opened.steps[2]));
    EXPECT_TRUE(hasData(*opened.steps[3]));
    for (int frame = 0; frame < 6; ++frame) {
        steps.pump();
    }
    EXPECT_TRUE(steps.takeErrors().empty()) << "the failed step was read again";
}

} // namespace
