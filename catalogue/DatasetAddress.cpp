/*
 * Turns a name written in HTML, with character references such as "&amp;", into the form a request
 * address needs. References are resolved first, to UTF-8 bytes, and those bytes are then
 * percent-encoded, so "a&amp;b" becomes "a&b" and then "a%26b". The dot segment test works on the
 * resolved name too, so a disguised ".." counts as one. The functions share no state.
 */
#include "catalogue/DatasetAddress.h"

#include <charconv>
#include <cstdint>

namespace flowlens {

namespace {

// Does not check c: the caller passes only values that referencedCodePoint let through. For
// example 0xA0 takes two bytes, 0xC0 | 2 and 0x80 | 0x20, which is C2 A0.
void appendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The code point of a reference's body ("amp", "#38", "#x26"); false when it is none we know.
bool referencedCodePoint(std::string_view body, std::uint32_t& c) {
    static const struct {
        std::string_view name;
        std::uint32_t code;
    } kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                  {"quot", '"'}, {"apos", '\''}, {"nbsp", 0xA0}};
    // The comparison is exact, so "AMP" is not recognised.
    for (const auto& named : kNamed) {
        if (body == named.name) {
            c = named.code;
            return true;
        }
    }
    if (body.size() < 2 || body[0] != '#') {
        return false;
    }
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    // Eight digits of either base fit in 32 bits. Leading zeros count towards the eight.
    if (digits.empty() || digits.size() > 8) {
        return false;
    }
    std::uint32_t value = 0;
    const auto [ptr, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, hex ? 16 : 10);
    // from_chars stops at the first character that is no digit, so "#38z" would pass as 38 without
    // the check of the end pointer.
    if (ec != std::errc() || ptr != digits.data() + digits.size()) {
        return false;
    }
    // Not NUL, not a surrogate, not beyond Unicode.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        return false;
    }
    c = value;
    return true;
}

} // namespace

std::string resolveCharacterReferences(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            const std::size_t semicolon = text.find(';', i + 1);
            std::uint32_t c = 0;
            // Allows a body of up to 11 characters; the longest accepted one, "#x" and eight
            // digits, has 10. Any other "&" is copied as it stands.
            if (semicolon != std::string_view::npos && semicolon - i <= 12 &&
                referencedCodePoint(text.substr(i + 1, semicolon - i - 1), c)) {
                appendUtf8(out, c);
                // The loop's own increment steps over the semicolon. Resolved text is not scanned
                // again: "&amp;lt;" gives "&lt;", not "<".
                i = semicolon;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string percentEncodeSegment(std::string_view segment) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    // Unsigned, so that a byte above 0x7F gives a shift result from 8 to 15 and not a negative
    // index into hex.
    for (unsigned char c : segment) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

bool isDotSegment(std::string_view name) {
    const std::string resolved = resolveCharacterReferences(name);
    return resolved == "." || resolved == "..";
}

std::string requestAddress(const std::string& address) {
    // Only the part after the last slash is rewritten. It must not be percent-encoded yet, since
    // "%20" would become "%2520".
    const std::size_t slash = address.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = resolveCharacterReferences(std::string_view(address).substr(start));
    // "." and ".." as a path segment mean the folder itself and the one above it: a client
    // removes them before it sends the request, and "&#46;&#46;" would ask for the server's
    // root. Encoded, they stay a name.
    if (name == "." || name == "..") {
        return address.substr(0, start) + (name == "." ? "%2E" : "%2E%2E");
    }
    // A slash that came from "&#47;" becomes "%2F" here and adds no path segment.
    return address.substr(0, start) + percentEncodeSegment(name);
}

} // namespace flowlens
