/*
 * Parses HTTP field values into ranges, matches and weights without throwing on malformed text.
 * The small helpers for trimming, case-blind comparison and decimal numbers carry the larger
 * readers, which walk a string_view from the front and cut off what they have consumed. Nothing is
 * kept between calls, and the views returned or compared point into the caller's text, which must
 * outlive them.
 */
#include "app/run/HttpFieldValues.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

namespace flowlens {

namespace {

// A decimal number; a value too large for 64 bits saturates (it lies past any file's end).
std::optional<std::uint64_t> number(std::string_view text) {
    // Empty text is not zero, so that "bytes=-" is unreadable rather than a suffix of no bytes.
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test runs before the multiplication, so nothing wraps: 1844674407370955161 followed
        // by 5 gives exactly the 64-bit maximum, followed by 6 it saturates. Once there, further
        // digits leave the value at the maximum, but they are still checked for being digits.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            value = std::numeric_limits<std::uint64_t>::max();
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

} // namespace

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter: tolower is undefined for a negative char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return lower;
}

bool listHasToken(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = trimBlanks(list.substr(0, comma));
        // The item was cut out before the list moves past its comma; without a comma the list
        // becomes empty, which ends the loop.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (equalsIgnoringCase(item, token)) {
            return true;
        }
    }
    return false;
}

// An unreadable field gives Whole, while a readable range that holds no byte of the file gives
// Unsatisfiable; callers have to keep the two apart.
ByteRange parseByteRange(std::string_view rangeField, std::uint64_t size) {
    ByteRange whole;
    std::string_view field = trimBlanks(rangeField);
    const std::size_t equals = field.find('=');
    if (equals == std::string_view::npos ||
        !equalsIgnoringCase(trimBlanks(field.substr(0, equals)), "bytes")) {
        return whole;
    }
    const std::string_view spec = trimBlanks(field.substr(equals + 1));
    if (spec.find(',') != std::string_view::npos) {
        return whole;
    }
    const std::size_t dash = spec.find('-');
    if (dash == std::string_view::npos) {
        return whole;
    }
    ByteRange range;
    if (dash == 0) {
        // A leading dash counts bytes from the end: "-100" of 1000 bytes is 900 to 999.
        const auto suffix = number(spec.substr(1));
        if (!suffix) {
            return whole;
        }
        // An empty file is caught here, before size - 1 could wrap around.
        if (*suffix == 0 || size == 0) {
            range.kind = ByteRange::Kind::Unsatisfiable;
            return range;
        }
        range.kind = ByteRange::Kind::Part;
        // A suffix longer than the file is cut to its size, so "-5000" of 1000 bytes starts at 0
        // instead of wrapping below it.
        range.first = size - std::min(*suffix, size);
        range.last = size - 1;
        return range;
    }
    const auto first = number(spec.substr(0, dash));
    const std::string_view lastText = spec.substr(dash + 1);
    // An open end becomes the largest number and is cut to the file's last byte below, so "100-"
    // and "100-5000" of 1000 bytes both give 100 to 999.
    const auto last = lastText.empty()
                          ? std::optional<std::uint64_t>(std::numeric_limits<std::uint64_t>::max())
                          : number(lastText);
    // A reversed range such as "5-2" counts as unreadable, not as unsatisfiable.
    if (!first || !last || *last < *first) {
        return whole;
    }
    // This also catches each range of an empty file, so size - 1 below cannot wrap.
    if (*first >= size) {
        range.kind = ByteRange::Kind::Unsatisfiable;
        return range;
    }
    range.kind = ByteRange::Kind::Part;
    range.first = *first;
    range.last = std::min(*last, size - 1);
    return range;
}

bool entityTagListMatches(std::string_view field, std::string_view entityTag,
                          TagComparison comparison) {
    field = trimBlanks(field);
    // The star matches before the comparison kind is looked at, so it holds for a weak tag under a
    // strong comparison too.
    if (field == "*") {
        return true;
    }
    // The W/ mark is split off so that a weak comparison sees only the quoted parts: W/"a" and "a"
    // match weakly, but not strongly.
    const bool ourWeak = entityTag.substr(0, 2) == "W/";
    const std::string_view ourOpaque = ourWeak ? entityTag.substr(2) : entityTag;
    if (comparison == TagComparison::Strong && ourWeak) {
        return false;
    }
    // The list is read quote by quote and not split at commas, because a comma may stand inside a
    // quoted tag.
    while (!field.empty()) {
        field = trimBlanks(field);
        if (!field.empty() && field.front() == ',') {
            field.remove_prefix(1);
            continue;
        }
        bool weak = false;
        if (field.substr(0, 2) == "W/") {
            weak = true;
            field.remove_prefix(2);
        }
        // An unreadable entry ends the search without a match; a match before it has already
        // returned.
        if (field.empty() || field.front() != '"') {
            return false;
        }
        const std::size_t close = field.find('"', 1);
        if (close == std::string_view::npos) {
            return false;
        }
        // The closing quote stays in the view, since the server's own tag is compared with its
        // quotes.
        const std::string_view opaque = field.substr(0, close + 1);
        field.remove_prefix(close + 1);
        if (opaque == ourOpaque && !(comparison == TagComparison::Strong && weak)) {
            return true;
        }
    }
    return false;
}

// Entries are read to the end, since the coding's own entry outranks "*" wherever it stands:
// "gzip;q=0, *" gives gzip 0. When an entry is repeated, the last one counts. -1 marks one not
// seen, which differs from a weight of 0.
int acceptedWeight(std::string_view acceptEncoding, std::string_view coding) {
    int exact = -1;
    int wildcard = -1;
    while (!acceptEncoding.empty()) {
        const std::size_t comma = acceptEncoding.find(',');
        std::string_view entry = acceptEncoding.substr(0, comma);
        acceptEncoding.remove_prefix(comma == std::string_view::npos ? acceptEncoding.size()
                                                                     : comma + 1);
        const std::size_t semicolon = entry.find(';');
        const std::string_view name = trimBlanks(entry.substr(0, semicolon));
        // An entry without a readable "q=" has full weight.
        int weight = 1000;
        if (semicolon != std::string_view::npos) {
            std::string_view parameters = trimBlanks(entry.substr(semicolon + 1));
            if (parameters.size() >= 2 && (parameters[0] == 'q' || parameters[0] == 'Q') &&
                trimBlanks(parameters.substr(1)).substr(0, 1) == "=") {
                // A weight "0", "0.5", "1.000": three decimals at most.
                std::string_view value = trimBlanks(trimBlanks(parameters.substr(1)).substr(1));
                weight = 0;
                int scale = 1000;
                bool valid = !value.empty() && (value[0] == '0' || value[0] == '1');
                if (valid) {
                    weight = (value[0] - '0') * 1000;
                    if (value.size() > 1) {
                        // Five characters are one digit, the point and three decimals, so scale
                        // never falls below 1. For "0.25" the steps add 2 * 100 and 5 * 10, giving
                        // 250.
                        valid = value[1] == '.' && value.size() <= 5;
                        for (std::size_t i = 2; valid && i < value.size(); ++i) {
                            valid = value[i] >= '0' && value[i] <= '9';
                            scale /= 10;
                            weight += (value[i] - '0') * scale;
                        }
                    }
                }
                // "1.5" passes the digit checks as 1500 and is refused here; a malformed weight
                // makes the coding unaccepted rather than fully accepted.
                if (!valid || weight > 1000) {
                    weight = 0;
                }
            }
        }
        if (equalsIgnoringCase(name, coding)) {
            exact = weight;
        } else if (name == "*") {
            wildcard = weight;
        }
    }
    if (exact >= 0) {
        return exact;
    }
    return wildcard >= 0 ? wildcard : 0;
}

} // namespace flowlens
