/*
 * Decides whether an address may go to the browser by testing its bytes, then its scheme, then the
 * start of its host, and returns at the first failed test with a refusal that quotes the address
 * through shown().
 */
#include "platform/services/Browser.h"

#include <cctype>

namespace flowlens {

namespace {

constexpr std::size_t kMaxShownLength = 200;

// The address as it appears in a log line: control bytes escaped, so that a hostile address
// cannot forge further lines, and shortened.
std::string shown(std::string_view url) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < url.size(); ++i) {
        // Counts input bytes, not output: 200 bytes appear whole, the 201st becomes "...", and an
        // escaped byte takes four characters (0x0a gives \x0a).
        if (i == kMaxShownLength) {
            out += "...";
            break;
        }
        auto byte = static_cast<unsigned char>(url[i]);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += url[i];
        }
    }
    return out;
}

// Only `text` is lowered, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string refusalForAddress(std::string_view url) {
    for (char c : url) {
        // Where char is signed, bytes from 0x80 up would be negative and refused below without
        // this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f) {
            return "Refused to open an address with spaces or control characters: " + shown(url);
        }
    }
    std::size_t schemeLength = 0;
    if (startsWithNoCase(url, "https://")) {
        schemeLength = 8;
    } else if (startsWithNoCase(url, "http://")) {
        schemeLength = 7;
    } else {
        return "Refused to open a non-web address: " + shown(url);
    }
    std::string_view rest = url.substr(schemeLength);
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
        return "Refused to open a web address without a host: " + shown(url);
    }
    return {};
}

} // namespace flowlens
