#pragma once
// The outcome of creating a render object (a context, a window, the renderer): the object, or a
// text that says why it could not be made. Failures never throw across this boundary.
//
// Ownership: the result owns the object until take() moves it out.
#include <memory>
#include <string>
#include <utility>

namespace flowlens::render {

template <class T> class RenderResult {
public:
    static RenderResult success(std::unique_ptr<T> value) {
        RenderResult r;
        r.m_value = std::move(value);
        return r;
    }
    // The text is taken by value and moved in (the check misreads the move in a template).
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    static RenderResult failure(std::string error) {
        RenderResult r;
        r.m_error = std::move(error);
        return r;
    }

    explicit operator bool() const { return m_value != nullptr; }
    T& operator*() const { return *m_value; }
    T* operator->() const { return m_value.get(); }
    std::unique_ptr<T> take() { return std::move(m_value); }
    // Empty on success.
    const std::string& error() const { return m_error; }

private:
    RenderResult() = default;
    std::unique_ptr<T> m_value;
    std::string m_error;
};

} // namespace flowlens::render
