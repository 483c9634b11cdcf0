#include "app/run/RunSession.h"

#include "app/run/EnvironmentMarkers.h"
#include "app/run/TrackingReport.h"
#include "platform/backends/simulated_ar/SimulatedEnvironment.h"

#include <sys/resource.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace flowlens {

Status RunSession::build(const AppOptions& o, bool wantWindow) {
#if defined(__GLIBC__)
    // Large blocks come and go while a long series plays (decoded time steps, and the GPU's
    // copies of them under a software renderer): from 1 MiB on they are mapped, and given back
    // when freed. glibc would otherwise raise this threshold to the largest block freed so far
    // and serve such blocks from its heaps, whose holes it keeps: the memory grew with the
    // number of steps played (1,000 steps of 1M points: 1.9 GB over a window of 0.75 GB).
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
    const PlatformSettings settings =
        TRY(platformSettings(o, NumberFormat::fromProcessLocale().format));
    size = ScreenSize{settings.screenWidth, settings.screenHeight};
    platform = std::make_unique<AppPlatform>(settings);

    SimulatedEnvironment environment = defaultEnvironment();
    if (!o.environment.empty()) {
        environment = TRY(loadEnvironmentFile(o.environment));
    }
    useMarkerSet(environment, markerSetNamed(o.marker).value_or(MarkerSet::Room));
    world = std::make_unique<SimulatedArWorld>(std::move(environment));
    ArService* ar = world.get();
    TRY(buildTracking(o, ar));

    SessionPlatform description;
    description.services = platform->services(ar);
    description.quiet = quiet;
    if (!quiet) {
        // Downloads report their progress on the terminal, beside the log.
        progress = std::make_unique<DownloadProgress>(platform->http, stderr);
        description.services.http = progress.get();
    }
    description.world = vision ? static_cast<ArWorldControl*>(vision.get()) : world.get();
    description.trackingReport = [this] {
        // The room's poses are the truth unless the pictures come from a real camera.
        return trackingReport(vision.get(), plainCamera ? nullptr : world.get());
    };
    if (plainCamera) {
        description.overlapNotice =
            "Planes and feature points are not available from a plain camera";
    }
    if (wantWindow) {
        description.clock = std::make_unique<RealClock>();
    }
    buildSurface(wantWindow, description);
    TRY(app.setup(o, std::move(description)));
    app.setScreenshotTaken([this](const std::filesystem::path&, const render::Image& image) {
        screenshots.push_back(image);
    });
    engine().setFrameObserver([this] {
        if (progress) {
            progress->report();
        }
        frameEnded();
    });
    if (vision) {
        // Why a marker was not taken goes to the app's log, beside everything else it says.
        vision->setLog([this](const std::string& line) { engine().log().plain(line); });
    }
    m_lastFrameEnd = std::chrono::steady_clock::now();
    return Done{};
}

Status RunSession::buildTracking(const AppOptions& o, ArService*& ar) {
    std::optional<CameraIntrinsics> intrinsics;
    if (!o.intrinsics.empty()) {
        intrinsics = TRY(readIntrinsicsFile(o.intrinsics));
    }
    if (!o.camera.empty()) {
        plainCamera = TRY(PlainCameraService::open(o.camera, intrinsics));
        ar = plainCamera.get();
    } else if (o.tracking == "oracle") {
        return Done{};
    }
    try {
        vision = std::make_unique<VisionArService>(
            *ar, markerDatabase(world->environment().markers),
            plainCamera ? std::optional(plainCamera->intrinsics()) : std::nullopt);
    } catch (const std::invalid_argument& e) {
        return failure(std::string("the marker database: ") + e.what());
    }
    ar = vision.get();
    return Done{};
}

void RunSession::buildSurface(bool wantWindow, SessionPlatform& description) {
    if (!wantWindow) {
        auto surface = render::HeadlessSurface::create(size.width, size.height);
        if (!surface) {
            // The app still runs; screenshots report why they cannot be taken.
            description.surfaceError = surface.error();
            return;
        }
        headless = std::move(surface).value();
        description.surface = headless.get();
        return;
    }
    render::WindowOptions options;
    options.title = "flowlens";
    // The phone's portrait screen at a size that fits a desktop display.
    options.height = std::min(size.height, 960);
    options.width = options.height * size.width / size.height;
    auto created = render::GlfwWindow::create(options);
    if (!created) {
        description.surfaceError = created.error();
        return;
    }
    window = std::move(created).value();
    windowSurface = std::make_unique<render::WindowSurface>(*window);
    description.surface = windowSurface.get();
}

void RunSession::frameEnded() {
    const auto now = std::chrono::steady_clock::now();
    // Frames ending at 0, 16 and 116 ms after the build give a longest time of 100 ms.
    m_longestFrameSeconds = std::max(m_longestFrameSeconds,
                                     std::chrono::duration<double>(now - m_lastFrameEnd).count());
    m_lastFrameEnd = now;
}

void RunSession::reportResources(std::FILE* out) const {
    rusage usage{};
    // Covers the whole process since its start, not just this session. Linux gives the peak in
    // kilobytes, so 204800 is printed as 200 MB.
    getrusage(RUSAGE_SELF, &usage);
    std::fprintf(out, "longest frame: %.0f ms\npeak memory: %ld MB\n",
                 m_longestFrameSeconds * 1000.0, usage.ru_maxrss / 1024);
    std::fflush(out);
}

int RunSession::runScript(const std::string& script, const std::filesystem::path& frames) {
    app.setScreenshotFolder(frames);
    return app.runScript(script);
}

} // namespace flowlens
