/*
 * Turns a runtime type into readable text, falling back to the raw name when demangling fails; the
 * demangler's malloc'ed buffer is copied, then freed.
 */
#include "platform/core/Handle.h"

#include <cstdlib>
#include <cxxabi.h>

namespace flowlens {

std::string demangledTypeName(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = (status == 0 && name) ? name : type.name();
    std::free(name);
    if (out.rfind("flowlens::", 0) == 0) {
        out.erase(0, 10);
    }
    return out;
}

} // namespace flowlens
