/*
 * Derives a description's file name from a bundle's name, and checks that a proposed dataset name
 * can serve unchanged as a file name and in a web address. Both are plain text functions that
 * share no state and touch no files.
 */
#include "platform/assets/data/DatasetFiles.h"

namespace flowlens::data {

std::string descriptionNameFor(std::string_view bundleName) {
    const std::size_t slash = bundleName.rfind('/');
    const std::size_t dot = bundleName.rfind('.');
    // A dot before the last slash belongs to a folder: in "a.b/c" the dot is at 1 and the slash at
    // 3, so nothing is cut off.
    const bool dotInLastSegment =
        dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    std::string out(dotInLastSegment ? bundleName.substr(0, dot) : bundleName);
    return out + ".json";
}

Status checkDatasetName(std::string_view name) {
    const std::string quoted = std::string(1, '"').append(name).append(1, '"');
    if (name.empty()) {
        return failure("the dataset name is empty");
    }
    // "." and ".." consist of permitted characters, so the loop below would let them through.
    if (name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return failure("the dataset name " + quoted + " is not a plain file name");
    }
    for (char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!safe) {
            const std::string shown = c == ' '                               ? "a space"
                                      : static_cast<unsigned char>(c) < 0x20 ? "a control character"
                                      : static_cast<unsigned char>(c) >= 0x80
                                          ? "a character outside ASCII"
                                          : std::string{'"', c, '"'};
            std::string text = "the dataset name ";
            text += quoted;
            text += " holds ";
            text += shown;
            text += ": it becomes part of web addresses, so it may hold only letters, digits, "
                    "\"-\", \"_\" and \".\"";
            return failure(std::move(text));
        }
    }
    if (name.find(".json") != std::string_view::npos) {
        return failure("the dataset name " + quoted +
                       " contains \".json\", which the app takes for a description");
    }
    return Done{};
}

} // namespace flowlens::data
