/*
 * Finds a way to run GL without a window by trying EGL displays in turn. create() hands each
 * candidate display to tryDisplay() and wraps the first Attempt that holds a context in an
 * EglContext; the reasons from failed attempts are strung together into the final error text.
 * tryDisplay() follows the order EGL needs: initialise, read the display's extensions, bind the
 * client API, choose a config, create the context, make it current. A failed attempt leaves its
 * display initialised and keeps no context.
 */
#include "render/egl/EglContext.h"

#include "render/gl/Gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace flowlens::render {
namespace {

// Looks for a whole name in a space-separated list, since a plain strstr() would also accept a
// longer name that starts the same. Searching "EGL_a" in "EGL_a_b EGL_a" rejects the first hit,
// which is followed by '_', resumes one character later and accepts the second, which ends at the
// terminator. A null list counts as having no extensions.
bool hasExtension(const char* list, const char* name) {
    if (list == nullptr) {
        return false;
    }
    const std::size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at != nullptr; at = std::strstr(at + 1, name)) {
        // The order of the test matters: at[-1] is read only when the hit is not at the very start
        // of the list.
        const bool startOk = at == list || at[-1] == ' ';
        const bool endOk = at[length] == ' ' || at[length] == '\0';
        if (startOk && endOk) {
            return true;
        }
    }
    return false;
}

// eglGetError() resets the error when it is read, so callers pass its value straight in, once per
// failed call. A code of 0x3001 gives "EGL error 0x3001".
std::string eglErrorText(EGLint code) {
    char text[32];
    std::snprintf(text, sizeof(text), "EGL error 0x%04x", unsigned(code));
    return text;
}

// The outcome of one display. A context other than EGL_NO_CONTEXT means success; otherwise error
// says why. These are plain handles with no destructor, so whoever receives a context has to
// destroy it.
struct Attempt {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::string error;
};

// Initialises `display` and makes a current context of `api` on it, or says why not.
Attempt tryDisplay(EGLDisplay display, GlApi api) {
    Attempt attempt;
    if (display == EGL_NO_DISPLAY) {
        attempt.error = "no display";
        return attempt;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(display, &major, &minor) != EGL_TRUE) {
        attempt.error = "eglInitialize failed (" + eglErrorText(eglGetError()) + ")";
        return attempt;
    }
    attempt.display = display;
    const char* extensions = eglQueryString(display, EGL_EXTENSIONS);
    // Display extensions can be queried only after eglInitialize(). This one is what permits
    // eglMakeCurrent() below to take EGL_NO_SURFACE together with a real context.
    if (!hasExtension(extensions, "EGL_KHR_surfaceless_context")) {
        attempt.error = "EGL_KHR_surfaceless_context is missing";
        return attempt;
    }
    const bool desktop = api == GlApi::DesktopCore;
    // The bound API is per-thread state that eglCreateContext() reads, so it has to be set first:
    // it decides whether the version asked for below means desktop GL or GLES.
    if (eglBindAPI(desktop ? EGL_OPENGL_API : EGL_OPENGL_ES_API) != EGL_TRUE) {
        attempt.error = std::string("eglBindAPI(") + (desktop ? "OpenGL" : "OpenGL ES") +
                        ") failed (" + eglErrorText(eglGetError()) + ")";
        return attempt;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE,
                                       desktop ? EGL_OPENGL_BIT : EGL_OPENGL_ES3_BIT,
                                       EGL_RED_SIZE,
                                       8,
                                       EGL_GREEN_SIZE,
                                       8,
                                       EGL_BLUE_SIZE,
                                       8,
                                       EGL_ALPHA_SIZE,
                                       8,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    // When nothing matches, eglChooseConfig() still returns EGL_TRUE and reports a count of 0, so
    // both are tested.
    if (eglChooseConfig(display, configAttributes, &config, 1, &configCount) != EGL_TRUE ||
        configCount == 0) {
        // Drawing only goes to framebuffer objects, so a context without a config will do.
        if (!hasExtension(extensions, "EGL_KHR_no_config_context")) {
            attempt.error = "no EGL config for the API and no EGL_KHR_no_config_context";
            return attempt;
        }
        config = EGL_NO_CONFIG_KHR;
    }
    // Asks for 3.3 on desktop and 3.0 on GLES. The profile mask applies to desktop GL only, and
    // EGL_NONE ends the list, so it is appended after the optional pair.
    std::vector<EGLint> contextAttributes = {EGL_CONTEXT_MAJOR_VERSION, 3,
                                             EGL_CONTEXT_MINOR_VERSION, desktop ? 3 : 0};
    if (desktop) {
        contextAttributes.insert(contextAttributes.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                                           EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT});
    }
    contextAttributes.push_back(EGL_NONE);
    attempt.context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes.data());
    if (attempt.context == EGL_NO_CONTEXT) {
        attempt.error =
            std::string("no ") + glApiName(api) + " context (" + eglErrorText(eglGetError()) + ")";
        return attempt;
    }
    if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, attempt.context) != EGL_TRUE) {
        attempt.error = "eglMakeCurrent failed (" + eglErrorText(eglGetError()) + ")";
        // The error text is built before this call, which would replace the error code. Resetting
        // the handle afterwards is what tells create() that the attempt failed.
        eglDestroyContext(display, attempt.context);
        attempt.context = EGL_NO_CONTEXT;
        return attempt;
    }
    return attempt;
}

} // namespace

// Keeps the EGL types out of the header. The display is stored because each later EGL call on the
// context needs it, not because it is owned.
struct EglContext::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GlApi api = GlApi::DesktopCore;
    std::string platform;
};

// Tries the surfaceless platform, then the devices in the order EGL lists them, and stops at the
// first success. The error of a full failure reads like "surfaceless: no display; device 0:
// eglInitialize failed (EGL error 0x3001)".
Result<std::unique_ptr<EglContext>> EglContext::create(GlApi api) {
    const char* clientExtensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // eglGetProcAddress() may return a non-null pointer for a function the implementation does not
    // support, so the extension string is checked as well.
    if (getPlatformDisplay == nullptr || !hasExtension(clientExtensions, "EGL_EXT_platform_base")) {
        return failure("no headless OpenGL: EGL lacks EGL_EXT_platform_base");
    }
    std::string failures;
    // Moves the handles of a successful attempt into an EglContext, which destroys the context
    // from then on. It uses new because the constructor is private and make_unique cannot reach
    // it.
    auto succeed = [&](Attempt& attempt, std::string platform) {
        auto impl = std::make_unique<Impl>();
        impl->display = attempt.display;
        impl->context = attempt.context;
        impl->api = api;
        impl->platform = std::move(platform);
        return Result<std::unique_ptr<EglContext>>(
            std::unique_ptr<EglContext>(new EglContext(std::move(impl))));
    };

    if (hasExtension(clientExtensions, "EGL_MESA_platform_surfaceless")) {
        Attempt attempt = tryDisplay(
            getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr), api);
        if (attempt.context != EGL_NO_CONTEXT) {
            return succeed(attempt, "surfaceless");
        }
        failures += "surfaceless: " + attempt.error;
    } else {
        failures += "surfaceless: EGL_MESA_platform_surfaceless is missing";
    }

    auto queryDevices =
        reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (hasExtension(clientExtensions, "EGL_EXT_platform_device") && queryDevices != nullptr) {
        EGLint count = 0;
        // The first call, with no array, only asks for the number of devices; the second fills the
        // array and sets count to the number written, which bounds the loop below.
        queryDevices(0, nullptr, &count);
        std::vector<EGLDeviceEXT> devices(std::size_t(count > 0 ? count : 0));
        if (count > 0) {
            queryDevices(count, devices.data(), &count);
        }
        if (count <= 0) {
            failures += "; device: no EGL devices";
        }
        for (EGLint i = 0; i < count; ++i) {
            Attempt attempt = tryDisplay(
                getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[std::size_t(i)], nullptr), api);
            if (attempt.context != EGL_NO_CONTEXT) {
                return succeed(attempt, "device " + std::to_string(i));
            }
            failures += "; device " + std::to_string(i) + ": " + attempt.error;
        }
    } else {
        failures += "; device: EGL_EXT_platform_device is missing";
    }
    return failure(std::string("no headless ") + glApiName(api) + " context: " + failures);
}

EglContext::EglContext(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

// EGL keeps a context alive while it is current on a thread, even after eglDestroyContext().
// Releasing it first lets the destruction take effect here.
EglContext::~EglContext() {
    if (eglGetCurrentContext() == m_impl->context) {
        eglMakeCurrent(m_impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(m_impl->display, m_impl->context);
}

// The client API is bound again because it is per-thread state that a context of the other API may
// have changed, and eglGetCurrentContext() in the destructor answers for the bound API.
bool EglContext::makeCurrent() {
    eglBindAPI(m_impl->api == GlApi::DesktopCore ? EGL_OPENGL_API : EGL_OPENGL_ES_API);
    return eglMakeCurrent(m_impl->display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_impl->context) ==
           EGL_TRUE;
}

GlApi EglContext::api() const {
    return m_impl->api;
}

const std::string& EglContext::platform() const {
    return m_impl->platform;
}

// Reads the strings of whichever context is current on the thread, so this one has to be current
// for the text to describe it. A null string becomes "?".
std::string EglContext::description() const {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    return std::string(renderer != nullptr ? renderer : "?") + ", " +
           (version != nullptr ? version : "?");
}

} // namespace flowlens::render
