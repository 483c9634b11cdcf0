#pragma once
// A mode scene's catalogue against a real web server on 127.0.0.1: the app's platform with a
// temporary data folder, and a cpp-httplib server that serves a dataset directory the test
// fills.
#include "app/AppPlatform.h"
#include "app/Scenes.h"
#include "catalogue/DropdownSelection.h"
#include "platform/engine/Engine.h"
#include "platform/services/IdleArService.h"
#include "platform/ui/Button.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Text.h"
#include "platform/ui/UiInput.h"
#include "tests/platform/assets/gltf/BundleFixtures.h"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace flowlens::test {

// An AR service that never tracks: the catalogue tests need none of it.
using IdleAr = IdleArService;

// A dataset directory: files by name, and an index page in the layout of Apache's fancy index.
class DatasetServer {
public:
    DatasetServer() {
        m_server.Get(
            R"(/3d-tests/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
                const std::string name = req.matches[1];
                waitBeforeAnswering(name);
                std::lock_guard lock(m_mutex);
                if (name.empty()) {
                    res.set_content(m_index.empty() ? indexPage() : m_index, "text/html");
                    return;
                }
                const auto it = m_files.find(name);
                if (it == m_files.end()) {
                    res.status = 404;
                    res.set_content("Not Found", "text/plain");
                    return;
                }
                // A 200 is httplib's own: set by hand, it would keep it for a range it answers.
                if (it->second.status != 200) {
                    res.status = it->second.status;
                }
                const auto slow = m_slow.find(name);
                if (slow == m_slow.end()) {
                    res.set_content(it->second.body, "application/octet-stream");
                    return;
                }
                // A healthy transfer that takes `slow` in all: its length announced,
                // its body in 50 pieces, one every fiftieth of that time.
                auto body = std::make_shared<std::string>(it->second.body);
                const auto pause = slow->second / 50;
                const std::size_t piece = body->size() / 50 + 1;
                res.set_content_provider(
                    body->size(), "application/octet-stream",
                    [body, pause, piece](std::size_t offset, std::size_t length,
                                         httplib::DataSink& sink) {
                        // `length`: what is left of the range asked for (httplib answers ranges).
                        std::this_thread::sleep_for(pause);
                        return sink.write(body->data() + offset,
                                          std::min({piece, length, body->size() - offset}));
                    });
            });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~DatasetServer() {
        m_server.stop();
        m_thread.join();
    }

    std::string directoryURL() const {
        return "http://127.0.0.1:" + std::to_string(m_port) + "/3d-tests/";
    }
    void put(const std::string& name, std::string body, int status = 200) {
        std::lock_guard lock(m_mutex);
        m_files[name] = File{std::move(body), status};
    }
    void remove(const std::string& name) {
        std::lock_guard lock(m_mutex);
        m_files.erase(name);
    }
    // Answers for `name` ("" is the index page) only after `delay`: a server that is silent.
    void delay(const std::string& name, std::chrono::milliseconds delay) {
        std::lock_guard lock(m_mutex);
        m_delays[name] = delay;
    }
    // Sends `name` (not the index page) at a steady pace that takes `duration` in all.
    void slow(const std::string& name, std::chrono::milliseconds duration) {
        std::lock_guard lock(m_mutex);
        m_slow[name] = duration;
    }
    void setIndex(std::string page) {
        std::lock_guard lock(m_mutex);
        m_index = std::move(page);
    }
    std::string indexPage() const {
        std::string page = "<html><head><title>Index of /3d-tests</title></head><body>\n"
                           "<h1>Index of /3d-tests</h1>\n<table>\n"
                           "<tr><th><a href=\"?C=N;O=D\">Name</a></th><th><a "
                           "href=\"?C=M;O=A\">Last modified</a></th><th><a "
                           "href=\"?C=D;O=A\">Description</a></th></tr>\n"
                           "<tr><td><a href=\"/\">Parent Directory</a></td></tr>\n";
        for (const auto& [name, file] : m_files) {
            page +=
                "<tr><td><a href=\"" + name + "\">" + name + "</a></td><td>2026-12-01</td></tr>\n";
        }
        return page + "</table></body></html>\n";
    }

private:
    struct File {
        std::string body;
        int status = 200;
    };
    void waitBeforeAnswering(const std::string& name) {
        std::chrono::milliseconds delay{0};
        {
            std::lock_guard lock(m_mutex);
            const auto it = m_delays.find(name);
            if (it != m_delays.end()) {
                delay = it->second;
            }
        }
        std::this_thread::sleep_for(delay);
    }
    std::map<std::string, std::chrono::milliseconds> m_delays;
    std::map<std::string, std::chrono::milliseconds> m_slow;
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, File> m_files;
    std::string m_index;
};

inline std::string datasetBundle(std::size_t steps = 3, std::vector<double> times = {}) {
    gltf::testing::DatasetOptions options;
    options.steps = steps;
    options.times = std::move(times);
    const auto bytes = gltf::testing::writeGlb(gltf::testing::makeDataset(options));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline const char* kDescription = "{\n"
                                  "    \"PLYScale\": 0.5,\n"
                                  "    \"RGBPoints\": [\n"
                                  "        0.0,\n        0.0,\n        0.0,\n        1.0,\n"
                                  "        1.5,\n        1.0,\n        0.0,\n        0.0\n"
                                  "    ]\n"
                                  "}\n";

class CatalogueFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_dataFolder = std::filesystem::temp_directory_path() /
                       ("flowlens-catalogue-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_dataFolder);
        std::filesystem::create_directories(m_dataFolder);
        PlatformSettings settings;
        settings.dataFolder = m_dataFolder.string();
        settings.network = ReachabilityMode::Online;
        settings.http.connectTimeoutSeconds = 5;
        settings.http.totalTimeoutSeconds = 30;
        // Pages "opened in the browser" are written to a file, one address a line.
        settings.browserLauncher = {"/bin/sh", "-c",
                                    "printf '%s\\n' \"$0\" >> '" + openedPagesFile() + "'"};
        platform = std::make_unique<AppPlatform>(settings);
        engine = std::make_unique<Engine>(platform->services(&ar));
        AppSettings app;
        app.directoryURL = server.directoryURL();
        registerScenes(*engine, app);
    }
    void TearDown() override {
        engine.reset();
        platform.reset();
        std::filesystem::remove_all(m_dataFolder);
    }
    // The app's platform again, with these limits of the Http service (the data folder, the
    // network and the scenes as before).
    void restartWith(const HttpSettings& http) {
        engine.reset();
        platform.reset();
        PlatformSettings settings;
        settings.dataFolder = m_dataFolder.string();
        settings.network = ReachabilityMode::Online;
        settings.http = http;
        platform = std::make_unique<AppPlatform>(settings);
        engine = std::make_unique<Engine>(platform->services(&ar));
        useLimits(CatalogueLimits{});
    }

    // The scenes again, with the catalogue's limits changed (for the scenes entered from now on).
    void useLimits(const CatalogueLimits& limits) {
        AppSettings app;
        app.directoryURL = server.directoryURL();
        app.limits = limits;
        registerScenes(*engine, app);
    }
    void enter(const char* scene = kOverlapScene) {
        engine->loadSceneNow(scene);
        engine->runFrame();
    }
    DropdownSelection& catalogue() {
        return *engine->scene().findIncludingInactive("Scripts")->getComponent<DropdownSelection>();
    }
    template <class T> T& element(const std::string& name) {
        SceneObject* object = engine->scene().findIncludingInactive(name);
        EXPECT_NE(object, nullptr) << name;
        return *object->getComponent<T>();
    }
    std::string text(const std::string& name) { return element<Text>(name).text; }
    bool active(const std::string& name) {
        return engine->scene().findIncludingInactive(name)->activeInHierarchy();
    }
    std::vector<std::string> entries() { return element<Dropdown>("dropdownObject").options(); }
    void click(const std::string& name) {
        ui::click(*engine, element<Button>(name));
        engine->runFrame();
    }
    void select(int index) {
        ui::select(*engine, element<Dropdown>("dropdownObject"), index);
        engine->runFrame();
    }
    // Moves the slider as a user does; the frame that delivers it runs.
    void slide(const std::string& name, float value) {
        ui::slide(*engine, element<Slider>(name), value);
        engine->runFrame();
    }
    // Runs frames (giving worker threads real time between them) until `done` holds.
    bool runUntil(const std::function<bool()>& done, double seconds = 20.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) {
                return true;
            }
            engine->runFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    bool waitForStatus(const std::string& status) {
        return runUntil([&] { return text("statusText") == status; });
    }
    std::vector<std::string> storeFiles() {
        std::vector<std::string> names;
        const auto store = m_dataFolder / "assetbundles";
        if (std::filesystem::exists(store)) {
            for (const auto& entry : std::filesystem::directory_iterator(store)) {
                names.push_back(entry.path().filename().string());
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> logSince(std::size_t from) {
        const auto texts = engine->log().texts();
        return std::vector<std::string>(texts.begin() + static_cast<long>(from), texts.end());
    }
    std::filesystem::path dataFolder() const { return m_dataFolder; }
    std::string openedPagesFile() const { return (m_dataFolder / "opened-pages.txt").string(); }
    // The addresses handed to the browser, once `count` have arrived (the launcher runs on its
    // own), or what arrived within ten seconds.
    std::vector<std::string> openedPages(std::size_t count) {
        std::vector<std::string> pages;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            pages.clear();
            std::ifstream in(openedPagesFile());
            for (std::string line; std::getline(in, line);) {
                pages.push_back(line);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (pages.size() < count && std::chrono::steady_clock::now() < deadline);
        return pages;
    }

    // The server and the AR service are declared before the platform and the engine, so they
    // outlive both.
    DatasetServer server;
    IdleAr ar;
    std::unique_ptr<AppPlatform> platform;
    std::unique_ptr<Engine> engine;

private:
    std::filesystem::path m_dataFolder;
};

} // namespace flowlens::test
