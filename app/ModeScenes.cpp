#include "app/ModeScenes.h"
#include "app/ModeSceneParts.h"

#include "animation/CustomAnimation.h"
#include "app/HideBehindPrompts.h"
#include "app/OnScreenBack.h"
#include "app/SceneAuthoring.h"
#include "app/StatusNotice.h"
#include "app/UIManager.h"
#include "app/VerticalStack.h"
#include "catalogue/DownloadProgressView.h"
#include "catalogue/DropdownSelection.h"
#include "controls/FieldControls.h"
#include "description/Colorlegendscript.h"
#include "marker/Controller.h"
#include "marker/SliderValue.h"
#include "marker/TimeStepControls.h"
#include "marker/Vorix_Visualizer.h"
#include "platform/assets/Material.h"
#include "platform/assets/MeshRenderer.h"
#include "platform/assets/Primitives.h"
#include "platform/engine/Engine.h"
#include "platform/ui/CanvasGroup.h"

namespace flowlens {

namespace {

using namespace authoring;

// The top bar: the status line, the dataset list and the delete button.
constexpr float kTopBarHeight = 340.0f;

// What the mode scenes share, as the scene builders wire it.
struct CommonScene {
    SceneObject* scripts = nullptr;
    DropdownSelection* catalogue = nullptr;
    SceneObject* mainCanvas = nullptr;
    // The main canvas's first child: what hangs from it is drawn under everything else there.
    SceneObject* underlay = nullptr;
    // What may appear under the top bar, from the top down (see VerticalStack).
    std::vector<Handle<RectTransform>> underTopBar;
    SceneObject* cuttingPlaneControls = nullptr;
    SceneObject* cuttingPlane = nullptr;
    Slider* speedSlider = nullptr;
    Text* statusText = nullptr;
};

SceneObject& promptCanvas(Scene& scene, const std::string& name, int order) {
    SceneObject& c = canvas(scene, name, order);
    backdrop(c, "Shade", kFill, Color{0, 0, 0, 0.45f});
    c.setActive(false);
    return c;
}

CommonScene buildCommon(Scene& scene, const AppSettings& settings) {
    CommonScene common;
    camera(scene);

    // The plane the datasets' plane-clipping components cut along; its surface is a
    // translucent plane. It must be active whenever a dataset is shown (the visualizers find it
    // by name), so it starts facing down: it removes what lies below the dataset's origin,
    // which for a dataset standing on its marker or table is nothing, until the user moves it.
    // Its surface starts hidden ("Show plane" in the controls).
    SceneObject& plane = createPrimitive(scene, PrimitiveType::Plane);
    plane.setName("CuttingPlane");
    plane.transform().setRotation(math::fromEuler(Vec3(180.0f, 0.0f, 0.0f)));
    plane.transform().setLocalScale(Vec3(0.3f));
    auto& planeMaterial = scene.addAsset(std::make_unique<Material>("CuttingPlaneSurface"));
    planeMaterial.setColor(Color{0.55f, 0.8f, 1.0f, 0.25f});
    auto& planeRenderer = *plane.getComponent<MeshRenderer>();
    planeRenderer.sharedMaterial = Handle<Material>(planeMaterial);
    planeRenderer.enabled = false;
    common.cuttingPlane = &plane;

    SceneObject& scripts = scene.createObject("Scripts");
    auto& catalogue = scripts.addComponent<DropdownSelection>();
    catalogue.setDirectoryURL(settings.directoryURL);
    catalogue.researchGroupURL = settings.researchGroupURL;
    catalogue.institutionURL = settings.institutionURL;
    catalogue.limits = settings.limits;
    common.scripts = &scripts;
    common.catalogue = &catalogue;

    // The main canvas.
    SceneObject& main = canvas(scene, "mainCanvas", 0);
    catalogue.mainCanvas = Handle<SceneObject>(main);
    common.mainCanvas = &main;
    SceneObject& underlay = main.createChild("underlay");
    underlay.addComponent<RectTransform>();
    common.underlay = &underlay;
    // Turned, the top bar is lower: the catalogue's controls on the left, what it says on the
    // right.
    inLandscape(backdrop(main, "TopBar",
                         Place{{0.5f, 1.0f}, {0, -kTopBarHeight / 2}, {0, kTopBarHeight}, {1, 0}}),
                Place{{0.5f, 1.0f}, {0, -125}, {0, 250}, {1, 0}});
    // Without a back key, a "Back" button at the top left does its work; the status line
    // gives it room, and turned, the catalogue's controls move right and its notes narrow.
    const bool back = !hasBackKey(scene);
    const float shift = back ? 190.0f : 0.0f;
    Text& status = text(main, "statusText", "",
                        back ? Place{{0.5f, 1.0f}, {90, -70}, {860, 90}}
                             : Place{{0.5f, 1.0f}, {0, -70}, {1000, 90}},
                        46.0f);
    inLandscape(status, back ? Place{{1.0f, 1.0f}, {-350, -70}, {620, 90}}
                             : Place{{1.0f, 1.0f}, {-440, -70}, {800, 90}});
    catalogue.statusText = Handle<Text>(status);
    common.statusText = &status;
    Dropdown& list = dropdown(main, "dropdownObject", Place{{0.5f, 1.0f}, {0, -210}, {780, 110}});
    inLandscape(list, Place{{0.0f, 1.0f}, {550 + shift, -70}, {780, 110}});
    catalogue.dropdownObject = Handle<SceneObject>(list.sceneObject());
    Button& symbol =
        button(main, "reconnectSymbol", "\u21bb", Place{{1.0f, 1.0f}, {-70, -210}, {110, 110}});
    inLandscape(symbol, Place{{0.0f, 1.0f}, {1010 + shift, -70}, {110, 110}});
    symbol.sceneObject().setActive(false);
    catalogue.reconnectSymbol = Handle<Button>(symbol);
    Button& deleteButton = button(main, "deleteFromDeviceButton", "Delete from device",
                                  Place{{0.5f, 1.0f}, {0, -300}, {600, 70}});
    inLandscape(deleteButton, Place{{0.0f, 1.0f}, {550 + shift, -170}, {600, 70}});
    deleteButton.sceneObject().setActive(false);
    catalogue.deleteFromDeviceButton = Handle<Button>(deleteButton);
    Text& listingNote =
        text(main, "listingStatusText", "", Place{{0.5f, 1.0f}, {0, -400}, {1000, 110}}, 32.0f);
    inLandscape(listingNote, back ? Place{{1.0f, 1.0f}, {-440, -185}, {800, 110}}
                                  : Place{{1.0f, 1.0f}, {-540, -185}, {1000, 110}});
    // Its own backing (an element draws its image under its text): it stands over the camera.
    listingNote.sceneObject().addComponent<Image>().color = kPanel;
    listingNote.sceneObject().setActive(false);
    catalogue.listingStatusText = Handle<Text>(listingNote);
    common.underTopBar.emplace_back(*listingNote.sceneObject().getComponent<RectTransform>());

    // The download's progress under the top bar, shown while a bundle is transferred.
    SceneObject& progressView = main.createChild("downloadProgressView");
    progressView.addComponent<RectTransform>().anchor = Vec2(0.5f, 1.0f);
    inLandscape(progressView, Place{{0.0f, 1.0f}, {550 + shift, 0}, {100, 100}});
    auto& progress = progressView.addComponent<DownloadProgressView>();
    progress.selection = Handle<DropdownSelection>(catalogue);
    SceneObject& progressGroup =
        panel(progressView, "downloadProgress", Place{{0.5f, 0.5f}, {0, -395}, {1000, 100}});
    inLandscape(progressGroup, Place{{0.5f, 0.5f}, {0, -300}, {1000, 100}});
    progressGroup.setActive(false);
    progress.shownWhileLoading = Handle<SceneObject>(progressGroup);
    common.underTopBar.emplace_back(*progressGroup.getComponent<RectTransform>());
    panel(progressGroup, "ProgressTrack", Place{{0.5f, 0.5f}, {0, 22}, {900, 18}},
          Color{1, 1, 1, 0.25f});
    SceneObject& fill =
        panel(progressGroup, "ProgressFill", Place{{0.5f, 0.5f}, {-450, 22}, {0, 18}}, kButton);
    auto& fillRect = *fill.getComponent<RectTransform>();
    fillRect.pivot = Vec2(0.0f, 0.5f);
    progress.barFill = Handle<RectTransform>(fillRect);
    progress.barWidth = 900.0f;
    progress.label = Handle<Text>(text(progressGroup, "downloadProgressText", "",
                                       Place{{0.5f, 0.5f}, {0, -22}, {900, 50}}, 32.0f));

    SceneObject& loading = main.createChild("UILoadingAnimation_Instance");
    loading.addComponent<RectTransform>().anchor = Vec2(0.5f, 0.5f);
    // On a panel of its own, legible over any camera picture; hidden while a prompt asks.
    SceneObject& spinner =
        panel(loading, "Spinner", Place{{0.5f, 0.5f}, {0, 0}, {420, 110}}, kPanel);
    inLandscape(spinner, Place{{0.5f, 0.5f}, {0, 100}, {420, 110}});
    text(spinner, "SpinnerText", "Loading\u2026", Place{{0.5f, 0.5f}, {0, 0}, {400, 100}}, 56.0f);
    auto& behindPrompts = loading.addComponent<HideBehindPrompts>();
    behindPrompts.hidden = Handle<SceneObject>(spinner);
    loading.setActive(false);
    catalogue.UILoadingAnimation_Instance = Handle<SceneObject>(loading);

    // The speed slider with its value label.
    // Turned, the bottom bar is lower: two rows, the speed on the left, the buttons on the right.
    inLandscape(backdrop(main, "BottomBar", Place{{0.5f, 0.0f}, {0, 190}, {0, 380}, {1, 0}}),
                Place{{0.5f, 0.0f}, {0, 130}, {0, 260}, {1, 0}});
    Text& speedLabel = text(main, "SpeedLabel", TimeStepControls::kSpeedLabel,
                            Place{{0.0f, 0.0f}, {300, 330}, {560, 60}}, 36.0f);
    inLandscape(speedLabel, Place{{0.0f, 0.0f}, {320, 200}, {560, 60}});
    const Place speedPlace{{0.0f, 0.0f}, {420, 270}, {760, 60}};
    const Place speedLandscape{{0.0f, 0.0f}, {370, 75}, {660, 60}};
    Slider& speed = slider(main, "animationSpeedSlider", 0.0f, 100.0f, 10.0f, true, speedPlace);
    inLandscape(speed, speedLandscape);
    common.speedSlider = &speed;
    Text& speedValue =
        text(main, "SliderValue", "", Place{{1.0f, 0.0f}, {-120, 270}, {160, 60}}, 40.0f);
    inLandscape(speedValue, Place{{0.0f, 0.0f}, {800, 75}, {160, 60}});
    speedValue.sceneObject().addComponent<SliderValue>().slider = Handle<Slider>(speed);
    // While paused, the step slider stands in the speed slider's place (TimeStepControls).
    Slider& stepSlider = slider(main, "stepSlider", 1.0f, 1.0f, 1.0f, true, speedPlace);
    inLandscape(stepSlider, speedLandscape);
    stepSlider.sceneObject().setActive(false);

    // Beside the slider: which time step is shown, and pause / resume (the slider keeps its
    // value while paused).
    SceneObject& stepControls = main.createChild("timeStepControls");
    stepControls.addComponent<RectTransform>().anchor = Vec2(0.5f, 0.0f);
    auto& steps = stepControls.addComponent<TimeStepControls>();
    Text& stepText = text(main, "stepText", "", Place{{1.0f, 0.0f}, {-330, 330}, {260, 60}}, 34.0f);
    inLandscape(stepText, Place{{1.0f, 0.0f}, {-370, 200}, {260, 60}});
    stepText.sceneObject().setActive(false);
    steps.stepText = Handle<Text>(stepText);
    steps.selection = Handle<DropdownSelection>(catalogue);
    steps.stepSlider = Handle<Slider>(stepSlider);
    steps.speedControls = {Handle<SceneObject>(speed.sceneObject()),
                           Handle<SceneObject>(speedValue.sceneObject())};
    steps.speedLabel = Handle<Text>(speedLabel);
    // A time before the step needs more room: the readout then reaches left over the row.
    steps.timedPlacement = RectPlacement{{1.0f, 0.0f}, {-390, 330}, {380, 60}, {0, 0}};
    steps.timedLandscapePlacement = RectPlacement{{1.0f, 0.0f}, {-440, 200}, {460, 60}, {0, 0}};
    Button& pause =
        button(main, "pauseButton", "Pause", Place{{1.0f, 0.0f}, {-110, 340}, {180, 60}});
    inLandscape(pause, Place{{1.0f, 0.0f}, {-110, 200}, {180, 60}});
    bind(pause, steps, &TimeStepControls::togglePause);
    steps.pauseLabel = Handle<Text>(*pause.sceneObject().getComponentInChildren<Text>());

    // The colour legend: a bar showing the legend texture, and the two labels.
    SceneObject& legendObject = main.createChild("legend");
    auto& legendRect = legendObject.addComponent<RectTransform>();
    legendRect.anchor = Vec2(0.5f, 0.0f);
    legendRect.anchoredPosition = Vec2(0, 470);
    legendRect.size = Vec2(900, 130);
    // Turned, on the right above the bottom bar, clear of the screen anchors and the spinner.
    inLandscape(legendObject, Place{{1.0f, 0.5f}, {-490, -70}, {900, 130}});
    // A backing panel: the labels stand over the camera picture.
    panel(legendObject, "LegendBacking", Place{{0.5f, 0.5f}, {0, 0}, {900, 130}});
    auto& legend = legendObject.addComponent<Colorlegendscript>();
    auto& legendMaterial = scene.addAsset(std::make_unique<Material>("LegendBar", "UI/Default"));
    legend.mati = Handle<Material>(legendMaterial);
    legend.unit = settings.legendUnit;
    SceneObject& bar = legendObject.createChild("LegendBar");
    auto& barRect = bar.addComponent<RectTransform>();
    barRect.anchor = Vec2(0.5f, 0.5f);
    barRect.anchoredPosition = Vec2(0, 20);
    barRect.size = Vec2(700, 40);
    bar.addComponent<Image>().material = Handle<Material>(legendMaterial);
    legend.minnumber = Handle<Text>(
        text(legendObject, "minnumber", "", Place{{0.0f, 0.5f}, {190, -40}, {340, 50}}, 34.0f));
    legend.maxnumber = Handle<Text>(
        text(legendObject, "maxnumber", "", Place{{1.0f, 0.5f}, {-190, -40}, {340, 50}}, 34.0f));
    // Between the labels: the shown field and its unit, for a dataset of several fields.
    Text& legendTitle =
        text(legendObject, "legendTitle", "", Place{{0.5f, 0.5f}, {0, -40}, {300, 50}}, 32.0f);
    legendTitle.sceneObject().setActive(false);
    legendObject.setActive(false);
    catalogue.legend = Handle<Colorlegendscript>(legend);

    // Above the legend, for a dataset of several fields: the field, the colour map and the
    // range; above them, while a range is set, its two ends.
    SceneObject& choosers = main.createChild("fieldChoosers");
    inLandscape(rect(choosers, Place{{0.5f, 0.0f}, {0, 600}, {1040, 90}}),
                Place{{1.0f, 0.5f}, {-490, 55}, {900, 90}});
    Dropdown& fieldList =
        dropdown(choosers, "fieldDropdown", Place{{0.5f, 0.5f}, {-350, 0}, {320, 90}});
    inLandscape(fieldList, Place{{0.5f, 0.5f}, {-300, 0}, {280, 90}});
    Dropdown& mapList =
        dropdown(choosers, "colorMapDropdown", Place{{0.5f, 0.5f}, {0, 0}, {320, 90}});
    inLandscape(mapList, Place{{0.5f, 0.5f}, {0, 0}, {280, 90}});
    Dropdown& rangeList =
        dropdown(choosers, "rangeDropdown", Place{{0.5f, 0.5f}, {350, 0}, {320, 90}});
    inLandscape(rangeList, Place{{0.5f, 0.5f}, {300, 0}, {280, 90}});
    choosers.setActive(false);
    SceneObject& rangeSliders = main.createChild("rangeSliders");
    inLandscape(rect(rangeSliders, Place{{0.5f, 0.0f}, {0, 710}, {1040, 60}}),
                Place{{1.0f, 0.5f}, {-490, 155}, {900, 60}});
    Slider& rangeLow = slider(rangeSliders, "rangeLow", 0.0f, 1.0f, 0.0f, false,
                              Place{{0.5f, 0.5f}, {-265, 0}, {480, 60}});
    inLandscape(rangeLow, Place{{0.5f, 0.5f}, {-230, 0}, {420, 60}});
    Slider& rangeHigh = slider(rangeSliders, "rangeHigh", 0.0f, 1.0f, 1.0f, false,
                               Place{{0.5f, 0.5f}, {265, 0}, {480, 60}});
    inLandscape(rangeHigh, Place{{0.5f, 0.5f}, {230, 0}, {420, 60}});
    rangeSliders.setActive(false);
    auto& fieldControls = main.addComponent<FieldControls>();
    fieldControls.selection = Handle<DropdownSelection>(catalogue);
    fieldControls.legend = Handle<Colorlegendscript>(legend);
    fieldControls.steps = Handle<TimeStepControls>(steps);
    fieldControls.choosers = Handle<SceneObject>(choosers);
    fieldControls.legendTitle = Handle<Text>(legendTitle);
    fieldControls.fieldDropdown = Handle<Dropdown>(fieldList);
    fieldControls.colorMapDropdown = Handle<Dropdown>(mapList);
    fieldControls.rangeDropdown = Handle<Dropdown>(rangeList);
    fieldControls.rangeSliders = Handle<SceneObject>(rangeSliders);
    fieldControls.rangeLow = Handle<Slider>(rangeLow);
    fieldControls.rangeHigh = Handle<Slider>(rangeHigh);

    // The prompts.
    SceneObject& download = promptCanvas(scene, "downloadPrompt", 10);
    panel(download, "Box", Place{{0.5f, 0.5f}, {0, 0}, {940, 560}});
    catalogue.downloadPromptText = Handle<Text>(
        text(download, "downloadPromptText", "", Place{{0.5f, 0.5f}, {0, 110}, {860, 260}}, 40.0f));
    catalogue.downloadYesButton =
        Handle<Button>(button(download, "downloadYesButton", "Save on device",
                              Place{{0.5f, 0.5f}, {-220, -150}, {400, 120}}));
    catalogue.downloadNoButton = Handle<Button>(button(
        download, "downloadNoButton", "View once", Place{{0.5f, 0.5f}, {220, -150}, {400, 120}}));
    catalogue.downloadPrompt = Handle<SceneObject>(download);

    SceneObject& deletion = promptCanvas(scene, "deletionPrompt", 11);
    panel(deletion, "Box", Place{{0.5f, 0.5f}, {0, 0}, {940, 560}});
    catalogue.deletionPromptText = Handle<Text>(
        text(deletion, "deletionPromptText", "", Place{{0.5f, 0.5f}, {0, 110}, {860, 260}}, 40.0f));
    catalogue.deleteYes = Handle<Button>(
        button(deletion, "deleteYes", "Delete", Place{{0.5f, 0.5f}, {-220, -150}, {400, 120}}));
    catalogue.deleteNo = Handle<Button>(
        button(deletion, "deleteNo", "Keep", Place{{0.5f, 0.5f}, {220, -150}, {400, 120}}));
    catalogue.deletionPrompt = Handle<SceneObject>(deletion);

    SceneObject& reconnect = promptCanvas(scene, "reconnectPrompt", 12);
    panel(reconnect, "Box", Place{{0.5f, 0.5f}, {0, 0}, {940, 560}});
    text(reconnect, "reconnectText",
         "The dataset directory cannot be reached.\nTry again, or go on with the datasets "
         "stored on this device.",
         Place{{0.5f, 0.5f}, {0, 110}, {860, 260}}, 40.0f);
    catalogue.reconnectButton = Handle<Button>(button(
        reconnect, "reconnectButton", "Try again", Place{{0.5f, 0.5f}, {-220, -150}, {400, 120}}));
    catalogue.proceedOffline = Handle<Button>(button(reconnect, "proceedOffline", "Go on offline",
                                                     Place{{0.5f, 0.5f}, {220, -150}, {400, 120}}));
    catalogue.reconnectPrompt = Handle<SceneObject>(reconnect);
    behindPrompts.prompts = {Handle<SceneObject>(download), Handle<SceneObject>(deletion),
                             Handle<SceneObject>(reconnect)};

    // The explanation page with the three links.
    SceneObject& explanation = promptCanvas(scene, "explanationCanvas", 13);
    // Turned, the text on the left and the links on the right.
    inLandscape(panel(explanation, "Box", Place{{0.5f, 0.5f}, {0, 0}, {1000, 1500}}),
                Place{{0.5f, 0.5f}, {0, 0}, {1800, 980}});
    Text& explanationText =
        text(explanation, "explanationText",
             "Choose a dataset from the list at the top. A check mark means it is stored on this "
             "device. Datasets that are not stored can be saved or viewed once.\n\n"
             "The slider sets the time steps per second, the button beside it pauses; two fingers "
             "zoom the model. The cutting-plane controls move and turn a plane that cuts the model "
             "open.",
             Place{{0.5f, 0.5f}, {0, 380}, {940, 600}}, 36.0f);
    inLandscape(explanationText, Place{{0.5f, 0.5f}, {-430, 40}, {860, 760}});
    auto link = [&](const char* name, const char* label, float y, float landscapeY,
                    void (DropdownSelection::*op)()) {
        Button& b = button(explanation, name, label, Place{{0.5f, 0.5f}, {0, y}, {700, 110}});
        inLandscape(b, Place{{0.5f, 0.5f}, {450, landscapeY}, {700, 110}});
        bind(b, catalogue, op);
    };
    link("UrlTrelis", "Research group", -60, 300, &DropdownSelection::UrlTrelis);
    link("UrlARPage", "About the app", -200, 160, &DropdownSelection::UrlARPage);
    link("UrlQuenby", "Institution", -340, 20, &DropdownSelection::UrlQuenby);
    link("disableExplanation", "Close", -560, -300, &DropdownSelection::disableExplanation);
    catalogue.explanationCanvas = Handle<SceneObject>(explanation);
    Button& help =
        button(main, "showExplanation", "?", Place{{0.0f, 1.0f}, {70, -210}, {110, 110}});
    inLandscape(help, Place{{0.0f, 1.0f}, {70 + shift, -70}, {110, 110}});
    bind(help, catalogue, &DropdownSelection::showExplanation);
    if (back) {
        auto& onScreen = main.addComponent<OnScreenBack>();
        onScreen.catalogue = Handle<DropdownSelection>(catalogue);
        bind(button(main, "back", "Back", Place{{0.0f, 1.0f}, {100, -70}, {160, 90}}), onScreen,
             &OnScreenBack::back);
    }

    // The cutting-plane controls (wired by the scene's builder, see cuttingPlaneControls()).
    SceneObject& controls = canvas(scene, "cuttingPlaneControls", 5);
    controls.setActive(false);
    common.cuttingPlaneControls = &controls;
    return common;
}

// Joins the scene after everything that shows or hides what stands under the top bar.
void stackUnderTopBar(const CommonScene& common) {
    auto& stack = common.mainCanvas->addComponent<VerticalStack>();
    stack.items = common.underTopBar;
    stack.top = kTopBarHeight + 5.0f;
    // The delete button's touch target: 9 mm is 144 units on a phone 360 dp wide, 74 more than
    // the button's height, which the dropdown above it leaves to the room below.
    stack.roomFor =
        common.catalogue->deleteFromDeviceButton.get()
            ? Handle<SceneObject>(common.catalogue->deleteFromDeviceButton->sceneObject())
            : Handle<SceneObject>();
    stack.roomBelow = 70.0f;
}

} // namespace

void buildSimulations(Scene& scene, const AppSettings& settings) {
    CommonScene common = buildCommon(scene, settings);
    DropdownSelection& catalogue = *common.catalogue;

    auto& manager = common.mainCanvas->addComponent<UIManager>();
    manager.cuttingPlaneControls = Handle<SceneObject>(*common.cuttingPlaneControls);
    Button& toControls = button(*common.mainCanvas, "changeTocuttingPlaneControls", "Cutting plane",
                                Place{{0.5f, 0.0f}, {0, 120}, {600, 110}});
    inLandscape(toControls, Place{{1.0f, 0.0f}, {-340, 75}, {600, 110}});
    bind(toControls, manager, &UIManager::changeTocuttingPlaneControls);

    SceneObject& scan = common.mainCanvas->createChild("scanMaskUI");
    auto& scanRect = scan.addComponent<RectTransform>();
    // Its top edge clear of the note and the progress that may stand under the top bar
    // together (they end 565 units below the top; the frame's band reaches 30 above its edge).
    scanRect.size = Vec2(760, 700);
    scanRect.anchoredPosition = Vec2(0, -30);
    inLandscape(scan, Place{{0.5f, 0.5f}, {0, 0}, {560, 560}});
    auto& frame = scan.addComponent<Image>();
    frame.color = Color{1, 1, 1, 0.35f};
    frame.outline = true;
    SceneObject& hintPanel = panel(scan, "scanHintPanel", Place{{0.5f, 0.0f}, {0, -60}, {760, 80}});
    text(hintPanel, "scanHint", "Point the camera at the marker",
         Place{{0.5f, 0.5f}, {0, 0}, {740, 80}}, 40.0f);

    // The visualizer template with its animation template.
    SceneObject& animatorTemplate = scene.createTemplate("animator");
    animatorTemplate.addComponent<CustomAnimation>();
    SceneObject& visualizerTemplate = scene.createTemplate("Visualizer");
    auto& visualizer = visualizerTemplate.addComponent<Vorix_Visualizer>();
    visualizer.animator = Handle<SceneObject>(animatorTemplate);

    SceneObject& controllerObject = scene.createObject("Controller");
    auto& controller = controllerObject.addComponent<Controller>();
    controller.setVisualizerTemplate(visualizer);
    controller.scanMaskUI = Handle<SceneObject>(scan);
    controller.dropdownSelectionScript = Handle<DropdownSelection>(catalogue);
    controller.animationSpeedSlider = Handle<Slider>(*common.speedSlider);
    controller.statusText = Handle<Text>(*common.statusText);

    buildCuttingPlaneControls(scene, *common.cuttingPlaneControls, *common.mainCanvas,
                              *common.cuttingPlane);
    stackUnderTopBar(common);
}

void buildOverlap(Scene& scene, const AppSettings& settings) {
    CommonScene common = buildCommon(scene, settings);
    RectTransform& toControls = buildOverlapParts(
        scene, *common.scripts, *common.catalogue, *common.mainCanvas, *common.underlay,
        *common.cuttingPlaneControls, *common.speedSlider, *common.statusText);
    // The button to the cutting-plane controls stands first under the top bar.
    common.underTopBar.insert(common.underTopBar.begin(), Handle<RectTransform>(toControls));
    if (!settings.overlapNotice.empty()) {
        auto& notice = scene.createObject("Notice").addComponent<StatusNotice>();
        notice.statusText = Handle<Text>(*common.statusText);
        notice.notice = settings.overlapNotice;
    }
    buildCuttingPlaneControls(scene, *common.cuttingPlaneControls, *common.mainCanvas,
                              *common.cuttingPlane);
    stackUnderTopBar(common);
}

} // namespace flowlens
