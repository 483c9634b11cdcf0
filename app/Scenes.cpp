/*
 * Registers a builder for each of the three scenes and builds the main menu here. The menu is two
 * canvases, the main page and the information page, with one controller whose operations the main
 * page's buttons call. The controller is made first so that the buttons can be bound to it, and
 * gets its handles to the two pages at the end, once both exist. Without a back key, the
 * information page also gets a button that does that key's work.
 */
#include "app/Scenes.h"

#include "app/MainMenuController.h"
#include "app/ModeScenes.h"
#include "app/OnScreenBack.h"
#include "app/SceneAuthoring.h"
#include "platform/engine/Engine.h"

namespace flowlens {

namespace {

using namespace authoring;

// A note of the information page, with the blank line after it; "" for none.
std::string note(const std::function<std::string()>& text) {
    // Calling an empty std::function throws, so it is tested first. An empty text stays empty,
    // without the blank line, so a missing note leaves no gap in the page.
    const std::string shown = text ? text() : std::string();
    return shown.empty() ? shown : shown + "\n\n";
}

void buildMainMenu(Scene& scene, const AppSettings& settings) {
    camera(scene);
    SceneObject& menu = scene.createObject("MenuController");
    auto& controller = menu.addComponent<MainMenuController>();

    SceneObject& main = canvas(scene, "main");
    backdrop(main, "Background", kFill, Color{0.05f, 0.07f, 0.11f, 1.0f});
    // Turned, the title and the buttons stand closer together.
    inLandscape(
        text(main, "Title", "flowlens", Place{{0.5f, 1.0f}, {0, -260}, {1000, 160}}, 110.0f),
        Place{{0.5f, 1.0f}, {0, -120}, {1000, 160}});
    inLandscape(text(main, "Subtitle", "Fluid-flow simulations in augmented reality",
                     Place{{0.5f, 1.0f}, {0, -400}, {1000, 80}}, 40.0f),
                Place{{0.5f, 1.0f}, {0, -235}, {1000, 80}});
    Button& toMarker =
        button(main, "switchToQR", "Marker mode", Place{{0.5f, 0.5f}, {0, 160}, {760, 150}});
    // The three buttons are 150 high. In portrait their centres are 190 apart, which leaves gaps
    // of 40; turned they are 180 apart, which leaves 30.
    inLandscape(toMarker, Place{{0.5f, 0.5f}, {0, 120}, {760, 150}});
    bind(toMarker, controller, &MainMenuController::switchToQR);
    Button& toOverlap = button(main, "switchToGeometry", "Geometry overlap",
                               Place{{0.5f, 0.5f}, {0, -30}, {760, 150}});
    inLandscape(toOverlap, Place{{0.5f, 0.5f}, {0, -60}, {760, 150}});
    bind(toOverlap, controller, &MainMenuController::switchToGeometry);
    Button& toInfo =
        button(main, "switchToInfo", "Information", Place{{0.5f, 0.5f}, {0, -220}, {760, 150}});
    inLandscape(toInfo, Place{{0.5f, 0.5f}, {0, -240}, {760, 150}});
    bind(toInfo, controller, &MainMenuController::switchToInfo);

    SceneObject& info = canvas(scene, "info");
    backdrop(info, "Background", kFill, Color{0.05f, 0.07f, 0.11f, 1.0f});
    inLandscape(
        text(info, "Title", "About flowlens", Place{{0.5f, 1.0f}, {0, -220}, {1000, 120}}, 80.0f),
        Place{{0.5f, 1.0f}, {0, -110}, {1000, 120}});
    Text& body =
        text(info, "Body",
             "Marker mode shows a dataset on a printed marker image. Geometry overlap places it "
             "between two points you pick in the room.\n\n"
             "Pick a dataset from the list; save it on the device or view it once. Slide to change "
             "the animation speed, pause it with the button beside the slider, pinch to zoom, and "
             "open the cutting-plane controls to look inside the flow.\n\n" +
                 note(settings.trackingNote) + note(settings.storeNote) +
                 "Press back to return to the menu.",
             Place{{0.5f, 0.5f}, {0, 100}, {1000, 900}}, 38.0f);
    // This landscape place is for a page without a "Back" button; the branch below replaces it
    // when there is one.
    inLandscape(body, Place{{0.5f, 0.5f}, {0, -60}, {1700, 760}});
    if (!hasBackKey(scene)) {
        // No back key: a button does its work, under the text.
        auto& back = info.addComponent<OnScreenBack>();
        back.info = Handle<SceneObject>(info);
        back.main = Handle<SceneObject>(main);
        // The variable hides the builder of the same name, even in its own initialiser, so the
        // call has to be qualified.
        Button& button =
            authoring::button(info, "back", "Back", Place{{0.5f, 0.0f}, {0, 200}, {460, 120}});
        inLandscape(button, Place{{0.5f, 0.0f}, {0, 110}, {460, 110}});
        bind(button, back, &OnScreenBack::back);
        // Makes room for the button. On a canvas 1080 high, the button's top is 375 below the
        // middle. At 760 high the text would reach down to 440 and run into it; now it ends at
        // 350.
        inLandscape(body, Place{{0.5f, 0.5f}, {0, -30}, {1700, 640}});
    }
    // Just the main page shows at the start.
    info.setActive(false);

    controller.info = Handle<SceneObject>(info);
    controller.main = Handle<SceneObject>(main);
}

} // namespace

// Each lambda holds its own copy of the settings, because a scene is built later and possibly more
// than once. The caller's object may go away after this call, and changes made to it later do not
// reach the scenes.
void registerScenes(Engine& engine, const AppSettings& settings) {
    engine.registerScene(kMainMenuScene,
                         [settings](Scene& scene) { buildMainMenu(scene, settings); });
    engine.registerScene(kSimulationsScene,
                         [settings](Scene& scene) { buildSimulations(scene, settings); });
    engine.registerScene(kOverlapScene,
                         [settings](Scene& scene) { buildOverlap(scene, settings); });
}

} // namespace flowlens
