/*
 * Opens a shared library at most once and remembers the outcome. The first interface() call picks
 * the path, loads the file and asks the module for its object, all under the mutex; later calls
 * return the stored pointer or error text.
 */
#include "platform/core/LoadableModule.h"

#include "platform/core/QuotedPath.h"

#include <dlfcn.h>

#include <system_error>
#include <utility>

namespace flowlens {

LoadableModule::LoadableModule(Description description) : m_description(std::move(description)) {}

std::filesystem::path LoadableModule::defaultPath() const {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !exe.is_absolute()) {
        return {};
    }
    return (exe.parent_path() / ".." / "lib" / "flowlens" / m_description.file).lexically_normal();
}

void LoadableModule::usePath(std::filesystem::path file) {
    const std::lock_guard lock(m_mutex);
    // A failed attempt counts too: a path given after it is ignored.
    if (!m_tried) {
        m_path = std::move(file);
    }
}

Result<const void*> LoadableModule::interface() {
    const std::lock_guard lock(m_mutex);
    if (!m_tried) {
        // Set before the outcome is known, so a failure is final even if the file appears later.
        m_tried = true;
        const std::filesystem::path file = m_path.empty() ? defaultPath() : m_path;
        std::error_code exists;
        // With the error_code overload, a path that cannot be examined counts as missing instead
        // of throwing.
        if (file.empty() || !std::filesystem::is_regular_file(file, exists)) {
            // RTLD_NOW makes unresolved functions fail here, with a reason, not at their first
            // call.
            m_error = m_description.missingText(file);
        } else if (void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL); !handle) {
            const char* reason = ::dlerror();
            m_error = m_description.what + " " + quotedPath(file) +
                      " cannot be loaded: " + (reason ? reason : "unknown reason");
        } else {
            void* symbol = ::dlsym(handle, m_description.entryPoint.c_str());
            // A missing entry point and a refused version both end as null, hence one error text.
            m_interface = symbol ? m_description.resolve(symbol) : nullptr;
            if (!m_interface) {
                m_error = m_description.what + " " + quotedPath(file) +
                          " does not belong to this build of flowlens: build it again with the "
                          "program";
            }
        }
    }
    if (!m_interface) {
        return failure(m_error);
    }
    return m_interface;
}

} // namespace flowlens
