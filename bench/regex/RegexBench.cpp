// The directory-listing pattern over a large generated index page in Apache's fancy table form.
// Throughput is reported in bytes of page text per second (target: at least 100 MB/s). The
// newline count is a baseline for one plain pass over the same bytes.
#include "platform/backends/pcre2/Pcre2Regex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Both wildcards are greedy and stay within a line, so a line yields at most one match. In a file
// row the first wildcard runs to the end, then backs up past the "> of the two right-aligned
// cells, since no </a> follows them, and name captures the file name. In the header row, with four
// links, name captures only "Description".
constexpr std::string_view kListingPattern = R"(<a href=".*">(?<name>.*)</a>)";

// Each file row ends in its own newline, which the match count depends on: rows joined on one line
// would collapse into a single match.
std::string apacheIndexPage(int entries) {
    std::string page =
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
        "\"http://www.w3.org/TR/html4/strict.dtd\">\n<html>\n <head>\n  <meta "
        "http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\n  <title>Index of "
        "/3d-tests</title>\n </head>\n <body>\n<h1>Index of /3d-tests</h1>\n  <table>\n"
        "   <tr><th valign=\"top\"><img src=\"/icons/blank.gif\" alt=\"[ICO]\"></th><th><a "
        "href=\"?C=N;O=D\">Name</a></th><th><a href=\"?C=M;O=A\">Last modified</a></th><th><a "
        "href=\"?C=S;O=A\">Size</a></th><th><a href=\"?C=D;O=A\">Description</a></th></tr>\n"
        "   <tr><th colspan=\"5\"><hr></th></tr>\n"
        "<tr><td valign=\"top\"><img src=\"/icons/back.gif\" alt=\"[PARENTDIR]\"></td><td><a "
        "href=\"/\">Parent Directory</a></td><td>&nbsp;</td><td align=\"right\">  - "
        "</td><td>&nbsp;</td></tr>\n";
    for (int i = 0; i < entries; ++i) {
        // Odd entries get a suffix: 0 gives flow_dataset_0, 1 gives flow_dataset_1.json.
        std::string name = "flow_dataset_" + std::to_string(i) + (i % 2 ? ".json" : "");
        page += "<tr><td valign=\"top\"><img src=\"/icons/unknown.gif\" alt=\"[   ]\"></td><td><a "
                "href=\"" +
                name + "\">" + name +
                "</a></td><td align=\"right\">2024-05-01 12:00  </td><td "
                "align=\"right\">1.5M</td><td>&nbsp;</td></tr>\n";
    }
    page += "   <tr><th colspan=\"5\"><hr></th></tr>\n</table>\n<address>Apache/2.4.72 (Debian) "
            "Server at 127.0.0.1 Port 80</address>\n</body></html>\n";
    return page;
}

// Built on the first call and then shared, so both benchmarks scan identical bytes. Callers fetch
// it before their timed loop to keep the building out of the figures.
const std::string& page() {
    static const std::string text = apacheIndexPage(10000);
    return text;
}

void listingPattern(benchmark::State& state) {
    flowlens::Pcre2Regex regex;
    // Compiled once outside the loop, so only the search is timed.
    auto compiled = regex.compile(kListingPattern);
    if (!compiled.ok()) {
        state.SkipWithError(compiled.error.c_str());
        return;
    }
    const std::string& text = page();
    std::size_t matches = 0;
    for (auto _ : state) {
        flowlens::RegexSearch search = compiled.pattern->findAll(text);
        if (!search.ok()) {
            state.SkipWithError(search.error.c_str());
            // SkipWithError does not leave the loop by itself, hence the return.
            return;
        }
        matches = search.matches.size();
        benchmark::DoNotOptimize(search.matches.data());
    }
    // 10,000 file rows, plus one match each for the header row and the Parent Directory row.
    // Changing the page or its entry count means changing this number.
    if (matches != 10002) {
        state.SkipWithError("wrong number of matches");
        return;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["page_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(listingPattern)->Unit(benchmark::kMillisecond);

void newlineCountBaseline(benchmark::State& state) {
    const std::string& text = page();
    for (auto _ : state) {
        auto lines = std::count(text.begin(), text.end(), '\n');
        // Keeps the otherwise unused count from being optimised away.
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(newlineCountBaseline)->Unit(benchmark::kMillisecond);

} // namespace
