#pragma once
// The file names of a dataset on the server (and in the output folder of `flowlens pack`): the
// bundle is the file `<name>` with no extension, its description is at the name the extension
// rule gives.
//
// The extension rule: take the last "." that comes after the last "/"; if there is one, replace
// it and everything after it by ".json"; otherwise append ".json". So "cavity" -> "cavity.json",
// "flow.old" -> "flow.json", "a.b/c" -> "a.b/c.json". The app applies the same rule to bundle
// addresses and local paths.
#include "platform/core/Result.h"

#include <string>
#include <string_view>

namespace flowlens::data {

std::string descriptionNameFor(std::string_view bundleName);

// Checks that `name` can be used as a file name in the output folder and in a web address as it
// is: not empty, not "." or "..", only ASCII letters, digits, "-", "_" and "." (nothing that a
// URL would have to escape), not containing ".json" (the app would take it for a description).
Status checkDatasetName(std::string_view name);

} // namespace flowlens::data
