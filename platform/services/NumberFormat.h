#pragma once
// Number formats and the reading of number texts.
//
// A NumberFormat is a plain value: the decimal separator and the group (thousands) separator,
// each a string of one or more bytes (a locale may use a multi-byte UTF-8 separator such as a
// narrow no-break space). Two formats matter to the app: the invariant one ("." and ",") for
// texts written by tools, and the device's one (from the process locale, or from the app's
// `--decimal` setting) for texts a person reads or types.
//
// Thread: values; every function here is pure and may be called from any thread.
// Failure: fromLocale() never fails hard: an unknown locale gives the invariant format together
// with an error text. parseFloat()/parseDouble() throw FormatError, because they are called from
// components whose contract is a platform format error.
#include <string>
#include <string_view>

namespace flowlens {

struct LocaleNumberFormat;

class NumberFormat {
public:
    // Decimal ".", group ",".
    static NumberFormat invariant();
    // The numeric conventions of the named locale ("de_DE.UTF-8", "C", ...). An empty name means
    // the process's environment (LC_ALL, LC_NUMERIC, LANG), as setlocale(LC_NUMERIC, "") would
    // pick. Unknown or uninstalled names give the invariant format and an error text.
    static LocaleNumberFormat fromLocale(const std::string& localeName);
    // fromLocale("").
    static LocaleNumberFormat fromProcessLocale();
    // The app's own setting. A decimal separator "," implies the group separator "." and any
    // other implies ","; pass `group` to choose it. An empty decimal separator, or a group
    // separator equal to the decimal one, is replaced by the invariant choice for that part.
    static NumberFormat custom(std::string decimal);
    static NumberFormat custom(std::string decimal, std::string group);

    // Never empty.
    const std::string& decimalSeparator() const { return m_decimal; }
    // May be empty (the "C" locale groups nothing): then no group separator is accepted.
    const std::string& groupSeparator() const { return m_group; }

    bool operator==(const NumberFormat&) const = default;

private:
    NumberFormat(std::string decimal, std::string group)
        : m_decimal(std::move(decimal)), m_group(std::move(group)) {}

    std::string m_decimal;
    std::string m_group;
};

// The result of reading a locale: always a usable format; `error` is empty on success.
struct LocaleNumberFormat {
    NumberFormat format;
    std::string error;
    bool ok() const { return error.empty(); }
};

// Reads a number text: optional white space (space, tab, CR, LF, vertical tab, form feed) before
// and after; an optional sign (+ or -); digits, with the format's group separators accepted (and
// ignored) in the integer part after its first digit; an optional fraction after the format's
// decimal separator; an optional exponent (e or E, optional sign, digits). The mantissa has at
// least one digit. Results are correctly rounded to the target type; a value too small for it
// reads as zero of the same sign.
// Throws FormatError, naming the text, for anything else: empty text, a unit, a quote, a second
// value, "inf", "nan", hexadecimal, or a value too large for the type.
float parseFloat(std::string_view text, const NumberFormat& format);
double parseDouble(std::string_view text, const NumberFormat& format);

} // namespace flowlens
