// Feeds an arbitrary page to the dataset list's reading as the catalogue reads the directory's
// index page: the listing pattern searched line by line (PCRE2 with its match limits), each
// match's name taken, its character references resolved and the request address made from it.
// A search that fails on a line skips that line and says why; nothing may crash or hang.
#include "catalogue/DatasetAddress.h"
#include "catalogue/DropdownSelection.h"
#include "fuzz/FuzzCheck.h"
#include "platform/backends/pcre2/Pcre2Regex.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens;
    static const Pcre2Regex regex;
    static const RegexCompilation compiled = regex.compile(DropdownSelection::kListingPattern);
    fuzz::require(compiled.ok());
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const RegexSearch search = compiled.pattern->findAllByLine(page);
    fuzz::require(search.skippedLines == 0 || !search.error.empty());
    for (const RegexMatch& match : search.matches) {
        const auto name = match.group("name");
        if (!name) {
            continue;
        }
        // A match lies inside the page, its name inside the match.
        fuzz::require(match.value().data() >= page.data() &&
                      match.value().data() + match.value().size() <= page.data() + page.size());
        fuzz::require(name->data() >= match.value().data() &&
                      name->data() + name->size() <= match.value().data() + match.value().size());
        const std::string address =
            requestAddress("https://datasets.example.org/3d-tests/" + std::string(*name));
        // However the name is written, its request stays in the directory.
        fuzz::require(address.rfind("https://datasets.example.org/3d-tests/", 0) == 0);
        if (isDotSegment(*name)) {
            fuzz::require(address.find("/3d-tests/%2E") != std::string::npos);
        }
        fuzz::keep(static_cast<double>(resolveCharacterReferences(*name).size()));
    }
    return 0;
}
