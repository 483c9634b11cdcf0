/*
 * Reads number texts whose decimal and group separators vary, and builds such separator pairs from
 * a locale or a setting. parseFloat() and parseDouble() share one template: normalise() checks the
 * grammar and rewrites the text into a locale-free form, std::from_chars converts that, and the
 * magnitude kept beside it decides between zero and an error when the value does not fit the type.
 * Error messages quote the caller's text, not the rewritten one.
 */
#include "platform/services/NumberFormat.h"

#include "platform/core/Errors.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <langinfo.h>
#include <locale.h>
#include <system_error>

namespace flowlens {

namespace {

// Counts bytes of the source text, not of the output: an escaped control byte counts once although
// it takes four characters.
constexpr std::size_t kMaxQuotedLength = 64;

// Independent of the process locale and defined for negative char values, unlike std::isspace.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The text as it appears in an error message: quoted, control bytes escaped so that the message
// stays one log line, long texts shortened.
std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    std::size_t shown = 0;
    for (char c : text) {
        if (shown == kMaxQuotedLength) {
            out += "...";
            break;
        }
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would
        // compare below 0x20 and be escaped.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
        ++shown;
    }
    out += '"';
    return out;
}

[[noreturn]] void throwNotANumber(std::string_view text) {
    throw FormatError("The text " + quoted(text) + " is not a number");
}

// A number text reduced to the form std::from_chars reads: "-123.45e-6", digits only, '.' as the
// decimal point, no group separators.
struct NormalisedNumber {
    std::string text;
    // The decimal exponent of the first non-zero digit, used to tell an overflow from an
    // underflow when the value does not fit the type. Meaningless when `allZero`.
    long long magnitude = 0;
    bool allZero = true;
    bool negative = false;
};

// One pass from left to right over the trimmed text: sign, integer part, fraction, exponent. The
// first byte that fits none of them stops the pass, and the check for leftovers then throws.
NormalisedNumber normalise(std::string_view text, const NumberFormat& format) {
    const std::string& decimal = format.decimalSeparator();
    const std::string& group = format.groupSeparator();

    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && isSpace(text[end - 1])) {
        --end;
    }
    std::string_view s = text.substr(begin, end - begin);

    NormalisedNumber out;
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        out.negative = s[i] == '-';
        if (out.negative) {
            out.text += '-';
        }
        ++i;
    }

    std::string intDigits;
    while (i < s.size()) {
        if (isDigit(s[i])) {
            intDigits += s[i];
            // An empty group must be excluded, since every text starts with it and the loop would
            // never advance. The decimal separator is tested first, so it wins where both could
            // match. The spacing of groups is not checked: in the invariant format "1,5" reads as
            // 15.
            ++i;
        } else if (!group.empty() && !intDigits.empty() && !s.substr(i).starts_with(decimal) &&
                   s.substr(i).starts_with(group)) {
            i += group.size();
        } else {
            break;
        }
    }
    std::string fracDigits;
    if (s.substr(i).starts_with(decimal)) {
        i += decimal.size();
        while (i < s.size() && isDigit(s[i])) {
            fracDigits += s[i++];
        }
    }
    // One digit on either side is enough: "5." and ".5" pass, while a lone separator or a lone
    // sign does not.
    if (intDigits.empty() && fracDigits.empty()) {
        throwNotANumber(text);
    }

    long long exponent = 0;
    std::string exponentText;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negativeExponent = s[i] == '-';
            ++i;
        }
        std::size_t digitsStart = i;
        while (i < s.size() && isDigit(s[i])) {
            // Saturate: only the order of magnitude matters past this point.
            if (exponent < 1'000'000'000) {
                exponent = exponent * 10 + (s[i] - '0');
            }
            ++i;
        }
        if (i == digitsStart) {
            throwNotANumber(text);
        }
        // Built from the digits as written, not from the saturated number, so std::from_chars
        // judges the real exponent.
        exponentText = std::string(negativeExponent ? "e-" : "e") +
                       std::string(s.substr(digitsStart, i - digitsStart));
        if (negativeExponent) {
            exponent = -exponent;
        }
    }
    // Rejects what the grammar left over, such as the unit in "12 kg" or the second point in
    // "1.2.3".
    if (i != s.size()) {
        throwNotANumber(text);
    }

    // "00123e2" has five integer digits with the first non-zero one at index 2, so the magnitude
    // is 5 - 2 - 1 + 2 = 4 (1.23e4). In "0.005" it is at fraction index 2, which gives -2 - 1 =
    // -3.
    std::size_t firstNonZero = intDigits.find_first_not_of('0');
    if (firstNonZero != std::string::npos) {
        out.allZero = false;
        out.magnitude = static_cast<long long>(intDigits.size() - firstNonZero) - 1 + exponent;
    } else if (std::size_t f = fracDigits.find_first_not_of('0'); f != std::string::npos) {
        out.allZero = false;
        out.magnitude = -static_cast<long long>(f) - 1 + exponent;
    }

    out.text += intDigits.empty() ? "0" : intDigits;
    if (!fracDigits.empty()) {
        out.text += "." + fracDigits;
    }
    out.text += exponentText;
    return out;
}

template <typename T>
T parseNumber(std::string_view text, const NumberFormat& format, const char* typeName) {
    NormalisedNumber n = normalise(text, format);
    T value{};
    const char* first = n.text.data();
    const char* last = first + n.text.size();
    auto [ptr, ec] = std::from_chars(first, last, value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        // std::from_chars reports the same error for too large and too small, and leaves the value
        // untouched. The sign of the magnitude separates them: "1e-400" has -400 and reads as
        // zero, "1e400" has 400 and throws. "-1e-400" keeps its sign as negative zero.
        if (!n.allZero && n.magnitude < 0) {
            return n.negative ? -T(0) : T(0);
        }
        throw FormatError("The number " + quoted(text) + " is too large for a " + typeName);
    }
    if (ec != std::errc() || ptr != last) {
        throwNotANumber(text);
    }
    // normalise() lets no "inf" through, so an infinity here can only stem from a value beyond the
    // type's range.
    if (std::isinf(value)) {
        throw FormatError("The number " + quoted(text) + " is too large for a " + typeName);
    }
    return value;
}

} // namespace

NumberFormat NumberFormat::invariant() {
    return NumberFormat(".", ",");
}

NumberFormat NumberFormat::custom(std::string decimal) {
    // Chosen before `decimal` is moved from. An empty decimal gets the group "," here and becomes
    // "." in the overload below.
    std::string group = decimal == "," ? "." : ",";
    return custom(std::move(decimal), std::move(group));
}

NumberFormat NumberFormat::custom(std::string decimal, std::string group) {
    // Single characters are assigned as characters: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // assigning a string literal to a std::string here.
    if (decimal.empty()) {
        // The decimal gives way to the requested group: an empty decimal with the group "."
        // becomes ",", so the two still differ.
        decimal.assign(1, group == "." ? ',' : '.');
    }
    if (group == decimal) {
        group.assign(1, decimal == "," ? '.' : ',');
    }
    return NumberFormat(std::move(decimal), std::move(group));
}

LocaleNumberFormat NumberFormat::fromLocale(const std::string& localeName) {
    // A private locale object read through nl_langinfo_l: the process-wide locale (which other
    // code may depend on) is never switched, and no other thread can change the values read.
    locale_t locale = newlocale(LC_NUMERIC_MASK, localeName.c_str(), locale_t(nullptr));
    if (locale == locale_t(nullptr)) {
        std::string shown = localeName.empty() ? "of the environment" : quoted(localeName);
        return {invariant(),
                "The locale " + shown + " is not available; using the invariant number format"};
    }
    // Copied into strings before freelocale(), because the returned pointers may refer to memory
    // of the locale object.
    std::string decimal = nl_langinfo_l(RADIXCHAR, locale);
    std::string group = nl_langinfo_l(THOUSEP, locale);
    freelocale(locale);
    if (decimal.empty()) {
        decimal.assign(1, '.');
    }
    if (group == decimal) {
        // Unlike custom(), a clash removes the group instead of replacing it, so the format then
        // accepts no group separator.
        group.clear();
    }
    return {NumberFormat(std::move(decimal), std::move(group)), {}};
}

LocaleNumberFormat NumberFormat::fromProcessLocale() {
    return fromLocale("");
}

float parseFloat(std::string_view text, const NumberFormat& format) {
    return parseNumber<float>(text, format, "32-bit float");
}

double parseDouble(std::string_view text, const NumberFormat& format) {
    return parseNumber<double>(text, format, "64-bit float");
}

} // namespace flowlens
