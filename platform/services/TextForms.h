#pragma once
// The fixed text forms the app writes into labels and log lines.
//
// Numbers: formatGeneral() is the general text of a 64-bit float (at most 15 significant digits,
// used for labels), formatFloatShort() the default text of a 32-bit float (the shortest text that
// reads back to the same float, used for log lines and vectors). Both use the same layout: plain
// notation when the decimal exponent of the first significant digit lies from -4 to 14, otherwise
// exponent notation "<d>[<decimal><digits>]E<sign><at least two digits>" (1E-05, 1.5E+20); no
// trailing zeros, no group separators, "-" for negatives, the format's decimal separator.
// Not-a-number and infinities read "NaN", "Infinity" and "-Infinity". The forms are listed in
// docs/text-forms.md.
//
// Thread: pure functions, any thread. Failure: none.
#include "platform/services/NumberFormat.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace flowlens {

inline constexpr std::string_view kLoadingTemplatesLine = "Loading the object templates";
inline constexpr std::string_view kFinalizingTemplatesLine = "Finalizing the object templates";

// Rounded to 15 significant digits. Zero, negative zero included, reads "0": these are texts for
// people, where "-0" would only confuse.
std::string formatGeneral(double value, const NumberFormat& format);
// Shortest round-trip digits. Negative zero reads "-0", since this text is defined by reading
// back to the very same float.
std::string formatFloatShort(float value, const NumberFormat& format);
// Plain decimal digits with a leading "-" for negatives.
std::string formatInteger(std::int64_t value);
// "(x, y, z)", each in formatFloatShort(); the list separator is ", " whatever the format.
std::string formatVector3(float x, float y, float z, const NumberFormat& format);

// "<name> (material)" and "<name> (shader)".
std::string materialText(std::string_view name);
std::string shaderText(std::string_view name);

} // namespace flowlens
