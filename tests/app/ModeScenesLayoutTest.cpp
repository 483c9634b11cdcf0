// What stands under the mode scenes' top bar (the overlap scene's "Cutting plane" button, the
// note under the dataset list, the download's progress) never covers another's text, whichever
// of them are shown; each alone stands where it was authored.
#include "render/ui/UiLayout.h"
#include "tests/catalogue/CatalogueFixture.h"

#include "platform/ui/Image.h"
#include "platform/ui/RectTransform.h"

#include <algorithm>

using namespace flowlens;
using namespace flowlens::test;
using render::ui::UiElement;
using render::ui::UiLayout;

namespace {

bool isWithin(const SceneObject* object, const SceneObject& root) {
    for (; object; object = object->parent()) {
        if (object == &root) {
            return true;
        }
    }
    return false;
}

bool meet(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

// Whether the element drawn as `over` covers part of `under`. A frame (an outline image) covers
// only its band, drawn as the renderer draws it: a line of 8 % of its shorter side along its
// edges, rounded by a quarter of that side in the corners.
bool covers(const UiElement& over, const Rect& under) {
    if (!over.image || !over.image->outline) {
        return meet(over.rect, under);
    }
    const Rect& o = over.rect;
    const float side = std::min(o.width, o.height);
    const float half = std::max(2.0f, 0.08f * side) / 2;
    const float round = 0.25f * side;
    if (!meet(Rect{o.x - half, o.y - half, o.width + 2 * half, o.height + 2 * half}, under)) {
        return false;
    }
    const Rect inner{o.x + half, o.y + half, o.width - 2 * half, o.height - 2 * half};
    const bool inside = under.x >= inner.x && under.y >= inner.y &&
                        under.x + under.width <= inner.x + inner.width &&
                        under.y + under.height <= inner.y + inner.height;
    if (!inside) {
        return true;
    }
    // Inside the straight edges: covered only where a rounded corner reaches in.
    for (const float x : {inner.x, inner.x + inner.width - round}) {
        for (const float y : {inner.y, inner.y + inner.height - round}) {
            if (meet(Rect{x, y, round, round}, under)) {
                return true;
            }
        }
    }
    return false;
}

// The names of the drawn elements that come after `name` in the drawing order and cover part
// of its rectangle (its own children aside).
std::vector<std::string> drawnOver(const UiLayout& layout, const std::string& name) {
    const auto& elements = layout.elements();
    const auto at = std::find_if(elements.begin(), elements.end(),
                                 [&](const UiElement& e) { return e.object->name() == name; });
    if (at == elements.end()) {
        return {"(" + name + " is not shown)"};
    }
    std::vector<std::string> over;
    for (auto e = at + 1; e != elements.end(); ++e) {
        const bool drawn = e->image || e->text || e->interactive();
        if (drawn && !isWithin(e->object, *at->object) && covers(*e, at->rect)) {
            over.push_back(e->object->name());
        }
    }
    return over;
}

class ModeScenesLayoutTest : public CatalogueFixture {
protected:
    // The store a link to elsewhere: its note stands under the list for the scene's life.
    void linkTheStore() {
        std::filesystem::create_directories(m_elsewhere);
        std::filesystem::create_directory_symlink(m_elsewhere, dataFolder() / "assetbundles");
    }
    // A view once whose transfer takes a few seconds, until its progress is shown.
    bool viewOnceSlowly() {
        select(1);
        click("downloadNoButton");
        return runUntil([&] { return active("downloadProgress"); });
    }
    UiLayout layout() {
        UiLayout l;
        l.build(engine->scene());
        return l;
    }
    void TearDown() override {
        CatalogueFixture::TearDown();
        std::filesystem::remove_all(m_elsewhere);
    }

private:
    std::filesystem::path m_elsewhere = dataFolder().string() + "-elsewhere";
};

} // namespace

TEST_F(ModeScenesLayoutTest, TheNoteTheProgressAndTheCuttingPlaneButtonNeverCoverAText) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    server.slow("cavity", std::chrono::seconds(1));
    linkTheStore();
    struct Screen {
        int width, height;
    };
    for (const char* scene : {kSimulationsScene, kOverlapScene}) {
        for (const Screen size : {Screen{1080, 1920}, Screen{1080, 2340}, Screen{540, 960}}) {
            SCOPED_TRACE(std::string(scene) + " at " + std::to_string(size.width) + "x" +
                         std::to_string(size.height));
            engine->screen().setSize(size.width, size.height);
            enter(scene);
            ASSERT_TRUE(active("listingStatusText"));
            ASSERT_TRUE(viewOnceSlowly());
            engine->runFrame();
            const UiLayout shown = layout();
            for (const char* label : {"statusText", "listingStatusText", "downloadProgressText",
                                      "cuttingPlaneButton", "Spinner"}) {
                if (label == std::string("cuttingPlaneButton") && scene == kSimulationsScene) {
                    continue;
                }
                EXPECT_EQ(drawnOver(shown, label), std::vector<std::string>{}) << label;
            }
            ASSERT_TRUE(waitForStatus("Downloading successful"));
        }
    }
}

TEST_F(ModeScenesLayoutTest, EachAloneStandsWhereItWasAuthored) {
    server.put("cavity", datasetBundle());
    server.put("cavity.json", kDescription);
    server.slow("cavity", std::chrono::seconds(1));
    // The top of each, in canvas units below the canvas's top edge, when it is the only one of
    // the stack shown (the overlap scene's button is always there, and comes first).
    const auto topOf = [&](const std::string& name) {
        const RectTransform& rect = element<RectTransform>(name);
        return -rect.anchoredPosition.y - rect.size.y / 2;
    };
    enter(kSimulationsScene);
    ASSERT_TRUE(viewOnceSlowly());
    engine->runFrame();
    EXPECT_EQ(topOf("downloadProgress"), 345.0f);
    ASSERT_TRUE(waitForStatus("Downloading successful"));

    enter(kOverlapScene);
    engine->runFrame();
    EXPECT_EQ(topOf("cuttingPlaneButton"), 345.0f);
    ASSERT_TRUE(viewOnceSlowly());
    engine->runFrame();
    EXPECT_EQ(topOf("cuttingPlaneButton"), 345.0f);
    EXPECT_EQ(topOf("downloadProgress"), 445.0f);
    ASSERT_TRUE(waitForStatus("Downloading successful"));
}
