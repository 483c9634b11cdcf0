#pragma once
// An object a component owns for itself alone, which a copy of the component (instantiation)
// does not share: the catalogue's downloader, a legend's texture, a helper made at
// construction. With it, the component's copy constructor can stay the compiler's, so no field
// is left out of a copy by hand.
//
//     PerInstance<Downloader> downloader;                        // a copy starts without one
//     PerInstance<TouchRecognition, OnCopy::MakeNew> recognition; // a copy makes its own
//
// It reads like the std::unique_ptr it holds. Thread: as its owner.
#include <memory>
#include <utility>

namespace flowlens {

enum class OnCopy { StartEmpty, MakeNew };

template <class T, OnCopy Copy = OnCopy::StartEmpty> class PerInstance {
public:
    PerInstance() = default;
    PerInstance(std::unique_ptr<T> owned) : m_owned(std::move(owned)) {}
    PerInstance(const PerInstance&) : m_owned(fresh()) {}
    PerInstance& operator=(const PerInstance&) {
        m_owned = fresh();
        return *this;
    }
    PerInstance(PerInstance&&) noexcept = default;
    PerInstance& operator=(PerInstance&&) noexcept = default;
    PerInstance& operator=(std::unique_ptr<T> owned) {
        m_owned = std::move(owned);
        return *this;
    }
    ~PerInstance() = default;

    T* get() const { return m_owned.get(); }
    T* operator->() const { return m_owned.get(); }
    T& operator*() const { return *m_owned; }
    explicit operator bool() const { return m_owned != nullptr; }
    void reset() { m_owned.reset(); }

private:
    static std::unique_ptr<T> fresh() {
        if constexpr (Copy == OnCopy::MakeNew) {
            return std::make_unique<T>();
        } else {
            return nullptr;
        }
    }

    std::unique_ptr<T> m_owned;
};

} // namespace flowlens
