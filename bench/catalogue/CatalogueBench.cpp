// The catalogue's listing costs: the directory listing of a 10,000-entry index page in Apache's
// layout through the pattern as the app searches it, line by line (findAllByLine; target: at
// least 100 MB/s of page text), and refilling the dropdown with 1,000 to 1,000,000 names of
// which half are stored (each a file in the store that the fill lists), per name (target: at
// most 0.35 µs a name at 1,000,000, about as much as at 1,000: a fill that grows linearly).
#include "app/AppPlatform.h"
#include "catalogue/DropdownSelection.h"
#include "platform/engine/Engine.h"
#include "platform/services/Regex.h"
#include "platform/ui/Dropdown.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace flowlens {

// Times two pieces of the dataset catalogue: picking the dataset names out of an index page, and
// rebuilding the dropdown from names and stored files. Each benchmark builds its own Fixture,
// which wires a catalogue component to a scene over a temporary data folder, then prepares its
// input and calls the component through CatalogueTestAccess. Page, names and files are made before
// the timing loop starts, so only the listing or the refill is measured. Both benchmarks share one
// folder path per process, so a Fixture must be gone before the next one is built.
struct CatalogueTestAccess {
    static void repopulate(DropdownSelection& d) { d.RepopulateDropdown(); }
    static bool list(DropdownSelection& d, const std::string& page) {
        // The listing's own work on a page already fetched: the pattern and the filters.
        const RegexCompilation compiled =
            d.engine().regex().compile(DropdownSelection::kListingPattern);
        const RegexSearch search = compiled.pattern->findAllByLine(page);
        std::size_t kept = 0;
        for (const auto& m : search.matches) {
            // The group is tested before it is read, so a match without a name is skipped. The
            // ".json" test looks at the whole match, not just the name.
            const auto name = m.group("name");
            if (name && *name != "Parent Directory" && *name != "Description" &&
                m.value().find(".json") == std::string_view::npos) {
                ++kept;
            }
        }
        // Without this the count is unused, and the compiler could drop the filter loop from the
        // timing.
        benchmark::DoNotOptimize(kept);
        return search.ok();
    }
};

} // namespace flowlens

using namespace flowlens;

namespace {

// Each entry is one row ending in a newline, which a line-by-line search depends on. The two rows
// on top hold "Description" and "Parent Directory", the names that list() filters out.
std::string apachePage(int entries) {
    std::string page = "<html><body><table>\n<tr><th><a href=\"?C=N;O=D\">Name</a></th><th><a "
                       "href=\"?C=D;O=A\">Description</a></th></tr>\n<tr><td><a "
                       "href=\"/\">Parent Directory</a></td></tr>\n";
    for (int i = 0; i < entries; ++i) {
        const std::string name = "dataset_" + std::to_string(i);
        page += "<tr><td valign=\"top\"><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a "
                "href=\"" +
                name + "\">" + name +
                "</a></td><td align=\"right\">2026-12-01 12:00  </td><td align=\"right\"> "
                "47K</td><td>&nbsp;</td></tr>\n";
    }
    return page + "</table></body></html>\n";
}

struct Fixture {
    // The process id keeps two runs at the same time out of each other's folder.
    std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                   ("flowlens-catalogue-bench-" + std::to_string(::getpid()));
    std::unique_ptr<AppPlatform> platform;
    std::unique_ptr<Engine> engine;
    DropdownSelection* catalogue = nullptr;

    Fixture() {
        // Files left by an earlier process with the same id would otherwise be counted as stored
        // datasets.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "assetbundles");
        PlatformSettings settings;
        settings.dataFolder = folder.string();
        settings.network = ReachabilityMode::Offline;
        platform = std::make_unique<AppPlatform>(settings);
        engine = std::make_unique<Engine>(platform->services(nullptr));
        Scene& scene = engine->createEmptyScene();
        SceneObject& dropdown = scene.createObject("dropdownObject");
        dropdown.addComponent<Dropdown>();
        catalogue = &scene.createObject("Scripts").addComponent<DropdownSelection>();
        catalogue->dropdownObject = Handle<SceneObject>(dropdown);
        for (const char* name :
             {"reconnectButton", "proceedOffline", "downloadYesButton", "downloadNoButton",
              "deleteFromDeviceButton", "deleteYes", "deleteNo", "reconnectSymbol"}) {
            // Each button's object name picks the handle it goes into. A name added to the list
            // needs its own branch below, or its handle stays unset.
            Button& b = scene.createObject(name).addComponent<Button>();
            Handle<Button> h(b);
            if (std::string(name) == "reconnectButton")
                catalogue->reconnectButton = h;
            if (std::string(name) == "proceedOffline")
                catalogue->proceedOffline = h;
            if (std::string(name) == "downloadYesButton")
                catalogue->downloadYesButton = h;
            if (std::string(name) == "downloadNoButton")
                catalogue->downloadNoButton = h;
            if (std::string(name) == "deleteFromDeviceButton")
                catalogue->deleteFromDeviceButton = h;
            if (std::string(name) == "deleteYes")
                catalogue->deleteYes = h;
            if (std::string(name) == "deleteNo")
                catalogue->deleteNo = h;
            if (std::string(name) == "reconnectSymbol")
                catalogue->reconnectSymbol = h;
        }
        // One frame runs after all handles are set, so hooks run by it find their references and
        // their cost stays out of the timing.
        engine->runFrame();
    }
    ~Fixture() {
        // The engine goes first, while the platform whose services it was given still exists and
        // before the folder is deleted. Left to the member destructors, it would outlive the
        // folder.
        engine.reset();
        std::filesystem::remove_all(folder);
    }
};

void BM_DirectoryListing(benchmark::State& state) {
    Fixture f;
    const std::string page = apachePage(10000);
    for (auto _ : state) {
        CatalogueTestAccess::list(*f.catalogue, page);
    }
    // Page bytes times iterations gives the bytes per second to hold against the target.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_DirectoryListing)->Unit(benchmark::kMillisecond);

void BM_RepopulateDropdown(benchmark::State& state) {
    Fixture f;
    // Leaves only the names added below, so that the per-name figure divides by the right count.
    f.catalogue->onlineDatasets.clear();
    const auto names = static_cast<int>(state.range(0));
    for (int i = 0; i < names; ++i) {
        const std::string name = "dataset_" + std::to_string(i);
        f.catalogue->onlineDatasets.push_back(name);
        // Even numbers get a file: of 1,000 names, dataset_0 to dataset_998 make 500 files. The
        // temporary stream closes each file at the end of its statement.
        if (i % 2 == 0) {
            std::ofstream(f.folder / "assetbundles" / (name + ".glb")) << "x";
        }
    }
    for (auto _ : state) {
        CatalogueTestAccess::repopulate(*f.catalogue);
    }
    state.counters["entries"] = static_cast<double>(f.catalogue->getDropdown()->options().size());
    // The rate is names times iterations over the time, and the inversion turns it into seconds
    // per name: 1,000,000 names at 350 ms a refill give 0.35 µs.
    state.counters["per name"] = benchmark::Counter(static_cast<double>(names),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
BENCHMARK(BM_RepopulateDropdown)
    ->Unit(benchmark::kMillisecond)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000);

} // namespace

BENCHMARK_MAIN();
