/*
 * Assembles the app from a platform description and drives it. Setup opens the log, builds the
 * engine on the platform's services and clock, registers the scenes, and then tries to build the
 * two renderers, whose failure is only recorded as text. Drawing frames, taking screenshots and
 * running scripts all work on that engine and need setup to have succeeded first. The platform
 * description is kept for the whole session because the log sink, the drawing and the scripts read
 * from it later.
 */
#include "app/session/AppSession.h"

#include "app/Scenes.h"
#include "overlap/LAlgebraTest.h"
#include "render/PngWriter.h"
#include "render/ui/UiLayoutCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>

namespace flowlens {

Result<std::string> readWholeFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return failure(std::strerror(errno));
    }
    std::string text;
    char buffer[65536];
    // A read of zero bytes ends the loop both at the end of the file and on an error; ferror below
    // tells the two apart.
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        text.append(buffer, n);
    }
    // The cause is taken before fclose, which may itself change errno.
    const int cause = std::ferror(file) != 0 ? errno : 0;
    std::fclose(file);
    if (cause != 0) {
        return failure(std::strerror(cause));
    }
    return text;
}

AppSession::~AppSession() {
    // The scene goes before the renderers that may still hold its textures.
    if (m_engine) {
        m_engine->setRenderer(nullptr);
    }
    // Reset by hand because the members' own order would be the wrong one: they are destroyed in
    // reverse of declaration, so the renderers would go before the engine.
    m_engine.reset();
    m_ui.reset();
    m_renderer.reset();
}

Status AppSession::setup(const AppOptions& o, SessionPlatform platform) {
    m_platform = std::move(platform);
    if (!o.logFile.empty()) {
        // A log asked for and not written would leave the run without its record, unsaid.
        errno = 0;
        // With errno cleared above, a nonzero value after a failed open belongs to this attempt;
        // if it is still zero, the message leaves out the reason.
        m_logFile.open(o.logFile);
        if (!m_logFile) {
            return failure(
                "--log " + o.logFile + ": cannot write the log" +
                (errno != 0 ? std::string(" (") + std::strerror(errno) + ")" : std::string()));
        }
    }
    // The clock moves on to the engine, so m_platform.clock is null from here on.
    std::unique_ptr<Clock> clock = std::move(m_platform.clock);
    if (!clock) {
        clock = std::make_unique<SimulatedClock>(1.0 / 60.0);
    }
    m_engine = std::make_unique<Engine>(m_platform.services, std::move(clock));
    // The sink captures this session, which is neither copyable nor movable, so the pointer holds.
    // Flushing after each line keeps the file current if the run ends abruptly.
    m_engine->log().setSink([this](const LogLine& line) {
        const char* prefix = line.kind == LogKind::Error ? "error: " : "";
        if (!m_platform.quiet) {
            std::fprintf(stderr, "%s%s\n", prefix, line.text.c_str());
        }
        if (m_logFile) {
            m_logFile << prefix << line.text << '\n';
            m_logFile.flush();
        }
    });
    AppSettings app;
    app.limits.downloadSeconds = o.downloadTimeLimit;
    if (!o.datasets.empty()) {
        app.directoryURL = o.datasets;
        // The directory address always ends in a slash: "data" becomes "data/", and "data/" stays
        // as it is.
        if (app.directoryURL.back() != '/') {
            app.directoryURL += '/';
        }
    }
    if (!o.researchGroup.empty()) {
        app.researchGroupURL = o.researchGroup;
    }
    if (!o.institution.empty()) {
        app.institutionURL = o.institution;
    }
    app.overlapNotice = m_platform.overlapNotice;
    app.trackingNote = m_platform.trackingNote;
    app.storeNote = m_platform.storeNote;
    registerScenes(*m_engine, app);
    // Millions of points, within what a count can hold here (a size is 32 bits in the browser).
    m_platform.rendering.pointBudget = static_cast<std::size_t>(std::min(
        o.pointBudgetM * 1e6, 0.5 * static_cast<double>(std::numeric_limits<std::size_t>::max())));
    if (o.stepMemoryMB > 0) {
        // The GPU copies of the steps within the same memory as the steps themselves.
        m_platform.rendering.meshCacheBytes = stepMemoryBytes(o);
    }
    if (m_platform.surface) {
        // The result is not checked: on failure the reason is in m_renderError and the session
        // runs on without drawing.
        buildRenderers(*m_platform.surface, m_platform.rendering, o.gizmos);
    } else {
        m_renderError = m_platform.surfaceError;
    }
    return Done{};
}

bool AppSession::buildRenderers(render::RenderSurface& surface,
                                const render::SceneRendererOptions& options, bool gizmos) {
    auto created = render::SceneRenderer::create(surface, options);
    if (!created) {
        m_renderError = created.error();
        return false;
    }
    // Both renderers are created before either member is set, so a failure here leaves m_renderer
    // null and canRender() false.
    auto overlay = render::ui::UiRenderer::create(surface.api());
    if (!overlay) {
        m_renderError = overlay.error();
        return false;
    }
    m_renderer = std::move(created).value();
    if (gizmos) {
        // The construction lines of every vector-test tool in the scene, as the debug pass.
        m_renderer->setDebugSegmentSource([](Scene& scene, std::vector<render::LineSegment>& out) {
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
    m_ui = std::move(overlay).value();
    m_renderer->addOverlay(*m_ui);
    return true;
}

AppSession::DrawnFrame AppSession::drawFrame() {
    if (!m_renderer) {
        return {};
    }
    // The counts returned below are those of the frame rendered here, so they are read after it.
    m_renderer->renderFrame(m_engine->scene());
    m_platform.surface->present();
    return DrawnFrame{m_renderer->lastReport().drawnPoints, m_ui ? m_ui->lastStats().vertices : 0};
}

Status AppSession::screenshot(const std::filesystem::path& file) {
    if (!m_renderer) {
        return failure("no frame can be rendered here: " + m_renderError);
    }
    // In a window the frame is drawn into the back buffer and read from there; the window
    // shows the next frame as usual.
    m_renderer->renderFrame(m_engine->scene());
    render::Image image = m_platform.surface->readPixels();
    std::filesystem::path path = file;
    // With the folder "shots", "a/b.png" goes to "shots/a/b.png"; an absolute path is used
    // unchanged.
    if (!m_screenshotFolder.empty() && path.is_relative()) {
        path = m_screenshotFolder / path;
    }
    std::error_code ec;
    if (path.has_parent_path()) {
        // The error code keeps this call from throwing; a folder that could not be made shows up
        // when the PNG is written.
        std::filesystem::create_directories(path.parent_path(), ec);
    }
    TRY(render::writePng(path, image));
    if (m_screenshotTaken) {
        m_screenshotTaken(path, image);
    }
    return Done{};
}

int AppSession::runScript(const std::string& script, const ScriptSettings& settings) {
    ScriptRunner runner(*m_engine, std::cout, settings);
    if (m_platform.world) {
        runner.setWorld(m_platform.world);
    }
    if (m_platform.trackingReport) {
        runner.setTrackingReport(m_platform.trackingReport);
    }
    runner.setReachability(m_platform.services.reachability);
    runner.setInput(m_platform.services.input);
    runner.setScreenshot([this](const std::string& file) { return screenshot(file); });
    if (m_ui) {
        runner.setLayoutCheck([this] { return render::ui::checkLayout(m_engine->scene(), *m_ui); });
    }
    const ScriptResult result = runner.run(script);
    // Flushed before the message goes to stderr, so that the script's output comes first where
    // both streams share a terminal.
    std::cout.flush();
    if (!result.message.empty()) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
    }
    return result.exitCode;
}

} // namespace flowlens
