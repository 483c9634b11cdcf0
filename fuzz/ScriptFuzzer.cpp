// Feeds arbitrary text to the script reader as `flowlens run --script` reads a file: it gives
// the commands or one message naming the line, and never crashes.
#include "app/script/ScriptParser.h"
#include "fuzz/FuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace flowlens;
    const ParsedScript script =
        ScriptParser::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    fuzz::require(script.ok() || script.error.rfind("line ", 0) == 0);
    fuzz::keep(static_cast<double>(script.commands.size()));
    return 0;
}
