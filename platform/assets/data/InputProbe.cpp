/*
 * Sorts an input into a format by cheap checks, in order: a folder is judged by its layout alone,
 * a regular file by its leading bytes. The plain-text signatures are tried first, and what matches
 * none goes to the XML check, which steps over the prolog and reads the root tag's type. The text
 * helpers work on views into one buffer, which must outlive them. Whatever can't be recognised
 * ends as Unknown.
 */
#include "platform/assets/data/InputProbe.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace flowlens::data {

namespace {

constexpr std::size_t kProbeBytes = 4096;

bool startsWith(std::string_view text, std::string_view prefix) {
    // substr clamps the length, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

void skipSpace(std::string_view& text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
}

// The value of the attribute `name` in the start tag at the front of `tag` (up to its '>'), or
// "" when it has none.
std::string attribute(std::string_view tag, std::string_view name) {
    tag = tag.substr(0, tag.find('>'));
    for (std::size_t at = tag.find(name); at != std::string_view::npos;
         at = tag.find(name, at + 1)) {
        // The name must follow white space: in ` header_type="UInt32" type="ImageData"` the first
        // "type" follows '_' and is passed over, the second matches.
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) {
            continue;
        }
        std::string_view rest = tag.substr(at + name.size());
        skipSpace(rest);
        if (rest.empty() || rest.front() != '=') {
            continue;
        }
        rest.remove_prefix(1);
        skipSpace(rest);
        if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) {
            return "";
        }
        const char quote = rest.front();
        rest.remove_prefix(1);
        const auto end = rest.find(quote);
        return end == std::string_view::npos ? "" : std::string(rest.substr(0, end));
    }
    return "";
}

ProbedInput probeXml(std::string_view text) {
    if (startsWith(text, "\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // The XML declaration, processing instructions and comments before the root element.
    while (true) {
        skipSpace(text);
        std::string_view close;
        if (startsWith(text, "<?")) {
            close = "?>";
        } else if (startsWith(text, "<!--")) {
            close = "-->";
        } else {
            break;
        }
        // A comment or declaration that doesn't end within the bytes read leaves the root out of
        // reach, hence Unknown.
        const auto end = text.find(close);
        if (end == std::string_view::npos) {
            return ProbedInput::Unknown;
        }
        text.remove_prefix(end + close.size());
    }
    constexpr std::string_view kRoot = "<VTKFile";
    // The size test must come before the indexing; the character after the name rules out longer
    // names such as "<VTKFileX".
    if (!startsWith(text, kRoot) || text.size() == kRoot.size() ||
        !(std::isspace(static_cast<unsigned char>(text[kRoot.size()])) ||
          text[kRoot.size()] == '>')) {
        return ProbedInput::Unknown;
    }
    const std::string type = attribute(text.substr(kRoot.size()), "type");
    if (type == "Collection") {
        return ProbedInput::VtkCollection;
    }
    if (type == "vtkMultiBlockDataSet") {
        return ProbedInput::VtkMultiblock;
    }
    // Any other non-empty type counts as a single dataset, without a check that it is a known one.
    return type.empty() ? ProbedInput::Unknown : ProbedInput::VtkXml;
}

} // namespace

std::string inputExtension(const std::filesystem::path& input) {
    std::string ext = input.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

ProbedInput probeInput(const std::filesystem::path& input) {
    // With an error code, a path that can't be queried tests false instead of throwing, and so
    // ends as Unknown.
    std::error_code error;
    if (std::filesystem::is_directory(input, error)) {
        return std::filesystem::is_regular_file(input / "system" / "controlDict", error)
                   ? ProbedInput::OpenFoamCase
                   : ProbedInput::Unknown;
    }
    if (!std::filesystem::is_regular_file(input, error)) {
        return ProbedInput::Unknown;
    }
    std::ifstream file(input, std::ios::binary);
    std::string head(kProbeBytes, '\0');
    file.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer fails the read but still sets gcount; cutting to it drops the
    // zero padding, and a file that didn't open leaves an empty text.
    head.resize(static_cast<std::size_t>(file.gcount()));
    const std::string_view text = head;
    if (startsWith(text, "ply\n") || startsWith(text, "ply\r\n")) {
        return ProbedInput::Ply;
    }
    if (startsWith(text, "# vtk DataFile Version")) {
        return ProbedInput::VtkLegacy;
    }
    return probeXml(text);
}

} // namespace flowlens::data
