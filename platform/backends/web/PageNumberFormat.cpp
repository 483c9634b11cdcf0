/*
 * Cuts the text from the page at its first newline into the two arguments of a custom format; text
 * without a newline gives the invariant format.
 */
#include "platform/backends/web/PageNumberFormat.h"

#include "platform/backends/web/WebJs.h"

#include <string>

namespace flowlens::web {

NumberFormat pageNumberFormat() {
    const std::string parts = webJs().pageNumberFormat();
    const std::size_t newline = parts.find('\n');
    if (newline == std::string::npos) {
        return NumberFormat::invariant();
    }
    return NumberFormat::custom(parts.substr(0, newline), parts.substr(newline + 1));
}

} // namespace flowlens::web
