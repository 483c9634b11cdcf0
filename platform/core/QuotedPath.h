#pragma once
// A path in double quotes, for error texts: "the input \"step 3.vtu\" does not exist".
//
// Built in place: GCC 12 at -O3 warns falsely (-Wrestrict) on "\"" + std::string.
#include <filesystem>
#include <string>

namespace flowlens {

inline std::string quotedPath(const std::filesystem::path& path) {
    std::string name = path.string();
    name.insert(name.begin(), '"');
    name.push_back('"');
    return name;
}

} // namespace flowlens
