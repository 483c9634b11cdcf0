#include "app/run/RunSession.h"

#include "app/Scenes.h"
#include "app/run/EnvironmentMarkers.h"
#include "app/run/TrackingReport.h"
#include "app/script/ScriptRunner.h"
#include "overlap/LAlgebraTest.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"
#include "render/PngWriter.h"
#include "render/ui/UiLayoutCheck.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <iostream>
#include <sstream>
#include <sys/resource.h>

namespace flowlens {

bool parseScreenSize(const std::string& text, ScreenSize& size) {
    int w = 0;
    int h = 0;
    char x = 0;
    std::istringstream in(text);
    if (!(in >> w >> x >> h) || (x != 'x' && x != 'X') || w < 64 || h < 64 || w > 8192 ||
        h > 8192) {
        return false;
    }
    size = ScreenSize{w, h};
    return true;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        text.append(buffer, n);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        return std::nullopt;
    }
    return text;
}

RunSession::~RunSession() {
    // The scene goes before the renderers that may still hold its textures.
    if (engine) {
        engine->setRenderer(nullptr);
    }
    engine.reset();
    ui.reset();
    renderer.reset();
}

NumberFormat RunSession::numberFormat(const RunOptions& o, std::string& error) {
    if (!o.decimal.empty()) {
        if (o.decimal != "," && o.decimal != ".") {
            error = "--decimal takes \".\" or \",\", not \"" + o.decimal + "\"";
        }
        return NumberFormat::custom(o.decimal);
    }
    if (!o.locale.empty()) {
        LocaleNumberFormat f = NumberFormat::fromLocale(o.locale);
        if (!f.ok()) {
            // Nothing has started yet: better to stop than to run with another format.
            error = "--locale \"" + o.locale +
                    "\" is not available on this machine (\"locale -a\" lists those that are); "
                    "give the device's decimal separator with --decimal \",\" or --decimal "
                    "\".\" instead";
        }
        return f.format;
    }
    return NumberFormat::fromProcessLocale().format;
}

bool RunSession::build(const RunOptions& o, bool wantWindow, std::string& error) {
    m_gizmos = o.gizmos;
    if (!parseScreenSize(o.size, size)) {
        error = "--size takes WxH in pixels, such as 540x960, not \"" + o.size + "\"";
        return false;
    }
    PlatformSettings settings;
    settings.dataFolder = o.dataDir;
    settings.http.maxMemoryBodyBytes =
        static_cast<std::uint64_t>(o.maxDownloadMemoryMB * 1024.0 * 1024.0);
    if (o.maxTexturePixelsM > 0) {
        settings.bundles.maxDecodedPixels =
            static_cast<std::uint64_t>(o.maxTexturePixelsM * 1000.0 * 1000.0);
    }
    settings.network = o.offline ? ReachabilityMode::Offline : ReachabilityMode::Auto;
    settings.platform = o.phone ? Platform::Android : Platform::Desktop;
    settings.screenWidth = size.width;
    settings.screenHeight = size.height;
    settings.deviceFormat = numberFormat(o, error);
    if (!error.empty()) {
        return false;
    }
    platform = std::make_unique<AppPlatform>(settings);

    SimulatedEnvironment environment = defaultEnvironment();
    if (!o.environment.empty()) {
        EnvironmentResult loaded = loadEnvironmentFile(o.environment);
        if (!loaded.ok()) {
            error = loaded.error;
            return false;
        }
        environment = std::move(loaded.environment);
    }
    world = std::make_unique<SimulatedArWorld>(std::move(environment));
    ArService* ar = world.get();
    if (!buildTracking(o, ar, error)) {
        return false;
    }

    std::unique_ptr<Clock> clock;
    if (wantWindow) {
        clock = std::make_unique<RealClock>();
    } else {
        clock = std::make_unique<SimulatedClock>(1.0 / 60.0);
    }
    Services services = platform->services(ar);
    if (!quiet) {
        // Downloads report their progress on the terminal, beside the log.
        progress = std::make_unique<DownloadProgress>(platform->http, stderr);
        services.http = progress.get();
    }
    engine = std::make_unique<Engine>(services, std::move(clock));
    engine->setFrameObserver([this] {
        if (progress) {
            progress->report();
        }
        frameEnded();
    });
    if (!o.logFile.empty()) {
        // A log asked for and not written would leave the run without its record, unsaid.
        errno = 0;
        m_logFile.open(o.logFile);
        if (!m_logFile) {
            error = "--log " + o.logFile + ": cannot write the log" +
                    (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string());
            return false;
        }
    }
    if (vision) {
        // Why a marker was not taken goes to the app's log, beside everything else it says.
        vision->setLog([this](const std::string& line) { engine->log().plain(line); });
    }
    engine->log().setSink([this](const LogLine& line) {
        if (!quiet) {
            std::fprintf(stderr, "%s%s\n", line.kind == LogKind::Error ? "error: " : "",
                         line.text.c_str());
        }
        if (m_logFile) {
            m_logFile << (line.kind == LogKind::Error ? "error: " : "") << line.text << '\n';
            m_logFile.flush();
        }
    });
    AppSettings app;
    app.limits.downloadSeconds = o.downloadTimeLimit;
    if (!o.datasets.empty()) {
        app.directoryURL = o.datasets;
        if (app.directoryURL.back() != '/') {
            app.directoryURL += '/';
        }
    }
    if (plainCamera) {
        app.overlapNotice = "Planes and feature points are not available from a plain camera";
    }
    registerScenes(*engine, app);
    const bool built = wantWindow ? buildWindow() : buildHeadless();
    m_lastFrameEnd = std::chrono::steady_clock::now();
    return built;
}

bool RunSession::buildTracking(const RunOptions& o, ArService*& ar, std::string& error) {
    if (o.tracking != "oracle" && o.tracking != "vision") {
        error = "--tracking takes oracle or vision, not \"" + o.tracking + "\"";
        return false;
    }
    std::optional<CameraIntrinsics> intrinsics;
    if (!o.intrinsics.empty()) {
        if (o.camera.empty()) {
            error = "--intrinsics describes the camera given with --camera";
            return false;
        }
        IntrinsicsResult read = readIntrinsicsFile(o.intrinsics);
        if (!read.ok()) {
            error = read.error;
            return false;
        }
        intrinsics = read.intrinsics;
    }
    if (!o.camera.empty()) {
        plainCamera = PlainCameraService::open(o.camera, intrinsics, error);
        if (!plainCamera) {
            return false;
        }
        ar = plainCamera.get();
    } else if (o.tracking == "oracle") {
        return true;
    }
    try {
        vision = std::make_unique<VisionArService>(
            *ar, markerDatabase(world->environment().markers),
            plainCamera ? std::optional(plainCamera->intrinsics()) : std::nullopt);
    } catch (const std::invalid_argument& e) {
        error = std::string("the marker database: ") + e.what();
        return false;
    }
    ar = vision.get();
    return true;
}

bool RunSession::buildRenderers(render::RenderSurface& surface) {
    auto created = render::SceneRenderer::create(surface);
    if (!created) {
        renderError = created.error();
        return false;
    }
    renderer = created.take();
    if (m_gizmos) {
        // The construction lines of every vector-test tool in the scene, as the debug pass.
        renderer->setDebugSegmentSource([](Scene& scene, std::vector<render::LineSegment>& out) {
            for (Component* c : scene.components()) {
                if (const auto* tool = dynamic_cast<const LAlgebraTest*>(c)) {
                    for (const DebugSegment& s : tool->gizmoSegments()) {
                        out.push_back(
                            {s.from, s.to, Vec4(s.color.r, s.color.g, s.color.b, s.color.a)});
                    }
                }
            }
        });
    }
    auto overlay = render::ui::UiRenderer::create(surface.api());
    if (!overlay) {
        renderError = overlay.error();
        return false;
    }
    ui = overlay.take();
    renderer->addOverlay(*ui);
    return true;
}

bool RunSession::buildHeadless() {
    auto surface = render::HeadlessSurface::create(size.width, size.height);
    if (!surface) {
        renderError = surface.error();
        return true; // the app still runs; screenshots report why they cannot be taken
    }
    headless = surface.take();
    buildRenderers(*headless);
    return true;
}

bool RunSession::buildWindow() {
    render::WindowOptions options;
    options.title = "flowlens";
    // The phone's portrait screen at a size that fits a desktop display.
    options.height = std::min(size.height, 960);
    options.width = options.height * size.width / size.height;
    auto created = render::GlfwWindow::create(options);
    if (!created) {
        renderError = created.error();
        return false;
    }
    window = created.take();
    windowSurface = std::make_unique<render::WindowSurface>(*window);
    return buildRenderers(*windowSurface);
}

std::string RunSession::screenshot(const std::filesystem::path& path) {
    if (!renderer || (!headless && !windowSurface)) {
        return "no frame can be rendered here: " + renderError;
    }
    // In a window the frame is drawn into the back buffer and read from there; the window
    // shows the next frame as usual.
    renderer->renderFrame(engine->scene());
    render::Image image = headless ? headless->readPixels() : windowSurface->readPixels();
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    std::string error = render::writePng(path, image);
    if (error.empty()) {
        screenshots.push_back(std::move(image));
    }
    return error;
}

void RunSession::frameEnded() {
    const auto now = std::chrono::steady_clock::now();
    m_longestFrameSeconds = std::max(m_longestFrameSeconds,
                                     std::chrono::duration<double>(now - m_lastFrameEnd).count());
    m_lastFrameEnd = now;
}

void RunSession::reportResources(std::FILE* out) const {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(out, "longest frame: %.0f ms\npeak memory: %ld MB\n",
                 m_longestFrameSeconds * 1000.0, usage.ru_maxrss / 1024);
    std::fflush(out);
}

int RunSession::runScript(const std::string& script, const std::filesystem::path& frames) {
    ScriptRunner runner(*engine, std::cout);
    if (vision) {
        runner.setWorld(vision.get());
    } else {
        runner.setWorld(world.get());
    }
    runner.setTrackingReport([this] {
        // The room's poses are the truth unless the pictures come from a real camera.
        return trackingReport(vision.get(), plainCamera ? nullptr : world.get());
    });
    runner.setReachability(&platform->reachability);
    runner.setInput(&platform->input);
    runner.setScreenshot([this, frames](const std::string& file) {
        std::filesystem::path path = file;
        if (!frames.empty() && path.is_relative()) {
            path = frames / path;
        }
        return screenshot(path);
    });
    if (ui) {
        runner.setLayoutCheck([this] { return render::ui::checkLayout(engine->scene(), *ui); });
    }
    const ScriptResult result = runner.run(script);
    if (!result.message.empty()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
    }
    return result.exitCode;
}

} // namespace flowlens
