/*
 * Writes numbers in one fixed layout, with only the decimal separator taken from the format.
 * std::to_chars produces scientific digits, readScientific() splits them into sign, digits and
 * exponent, and layout() joins them again in plain or exponent notation. formatGeneral() and
 * formatFloatShort() differ in how many digits they ask for; both answer zero and non-finite
 * values beforehand, so layout() gets a non-zero first digit.
 */
#include "platform/services/TextForms.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace flowlens {

namespace {

// Significant digits in scientific form: "d.ddd" as the digits "dddd" and the decimal exponent
// of the first one.
struct Scientific {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Reads the output of std::to_chars in scientific form ("-1.2345e+06") and drops trailing
// zeros of the digits.
Scientific readScientific(std::string_view text) {
    Scientific out;
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') {
        out.negative = true;
        ++i;
    }
    for (; i < text.size() && text[i] != 'e'; ++i) {
        if (text[i] != '.') {
            out.digits += text[i];
        }
    }
    if (i < text.size()) {
        std::string_view exponent = text.substr(i + 1);
        // std::from_chars accepts a leading '-' but no '+', so "+06" would fail and leave the
        // exponent at 0.
        if (!exponent.empty() && exponent.front() == '+') {
            exponent.remove_prefix(1);
        }
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
    }
    // One digit always stays, because layout() reads digits[0]. "1.500e+03" leaves "15" with
    // exponent 3.
    while (out.digits.size() > 1 && out.digits.back() == '0') {
        out.digits.pop_back();
    }
    return out;
}

std::string layout(const Scientific& number, const NumberFormat& format) {
    const std::string& decimal = format.decimalSeparator();
    const std::string& digits = number.digits;
    const int e = number.exponent;
    std::string out = number.negative ? "-" : "";
    // The exponent is that of the first digit: 0.0001 (-4) stays plain, 0.00001 (-5) becomes
    // "1E-05".
    if (e < -4 || e >= 15) {
        out += digits[0];
        if (digits.size() > 1) {
            out += decimal + digits.substr(1);
        }
        out += 'E';
        out += e < 0 ? '-' : '+';
        int magnitude = std::abs(e);
        if (magnitude < 10) {
            out += '0';
        }
        out += std::to_string(magnitude);
    } else if (e >= 0) {
        // Exponent e means e + 1 digits before the separator. "15" with e = 3 is padded to "1500";
        // "12345" with e = 2 is split into "123" and "45".
        auto integerDigits = static_cast<std::size_t>(e) + 1;
        if (digits.size() <= integerDigits) {
            out += digits + std::string(integerDigits - digits.size(), '0');
        } else {
            out += digits.substr(0, integerDigits) + decimal + digits.substr(integerDigits);
        }
    } else {
        // "5" with e = -3 needs 3 - 1 = 2 zeros after the separator: "0.005".
        out += "0" + decimal + std::string(static_cast<std::size_t>(-e - 1), '0') + digits;
    }
    return out;
}

const char* nonFiniteText(double value) {
    // Tested first: a NaN is not below 0 and would otherwise read "Infinity".
    if (std::isnan(value)) {
        return "NaN";
    }
    return value < 0 ? "-Infinity" : "Infinity";
}

} // namespace

std::string formatGeneral(double value, const NumberFormat& format) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    if (value == 0) {
        return "0";
    }
    std::array<char, 64> buffer{};
    // One digit before the point and 14 after it make 15. Rounding happens here, before the
    // notation is chosen, so 999999999999999.9 becomes 1.00000000000000e+15 and reads "1E+15". The
    // buffer holds far more than this form can need.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::scientific, 14);
    return layout(
        readScientific(std::string_view(buffer.data(), std::size_t(result.ptr - buffer.data()))),
        format);
}

std::string formatFloatShort(float value, const NumberFormat& format) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    if (value == 0) {
        return std::signbit(value) ? "-0" : "0";
    }
    std::array<char, 64> buffer{};
    // The value must stay a float: 0.1f gives "0.1", but widened to double its shortest text would
    // be "0.10000000149011612".
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::scientific);
    return layout(
        readScientific(std::string_view(buffer.data(), std::size_t(result.ptr - buffer.data()))),
        format);
}

std::string formatInteger(std::int64_t value) {
    return std::to_string(value);
}

// With "," as the decimal separator the vector 1.5, 2, 3 reads "(1,5, 2, 3)"; only the space marks
// the list separator.
std::string formatVector3(float x, float y, float z, const NumberFormat& format) {
    std::string out(1, '(');
    out += formatFloatShort(x, format);
    out += ", ";
    out += formatFloatShort(y, format);
    out += ", ";
    out += formatFloatShort(z, format);
    out += ')';
    return out;
}

std::string materialText(std::string_view name) {
    return std::string(name) + " (material)";
}

std::string shaderText(std::string_view name) {
    return std::string(name) + " (shader)";
}

} // namespace flowlens
