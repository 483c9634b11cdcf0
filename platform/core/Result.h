#pragma once
// The result of an operation that can fail on outside input or on a refusal it cannot prevent
// (a file, a bundle, a colour map, a GPU upload): either a value or an error text that says what
// is wrong, such as
// "accessor 3: byteOffset 64 + 12 x 100 bytes runs past the end of bufferView 1 (800 bytes)".
//
// Such code never lets an exception cross its boundary for bad input; it returns a failure.
// Reading the value of a failure is a programming error and throws MissingObjectError naming
// the error text. It is the one type for such calls across modules; exceptions stay for
// programming errors (the engine's misuse checks) and for the system's components, which meet
// platform errors as exceptions caught at the engine's boundaries.
//
// A Result is [[nodiscard]]: a call whose failure is dropped is a warning (an error in CI). TRY
// hands a failure on to the caller and gives the value otherwise:
//
//     Result<Document> read(const Path& path) {
//         SharedBytes bytes = TRY(readWholeFile(path));     // a failure returns from read()
//         TRY(checkHeader(bytes));                          // a Status: nothing to keep
//         return parse(bytes);
//     }
#include "platform/core/Errors.h"

#include <string>
#include <utility>
#include <variant>

namespace flowlens {

// The failure side of a Result: a clear, complete sentence for a person.
struct Failure {
    std::string text;
};

// The value of an operation that returns nothing on success.
struct Done {};

template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::move(value)) {}
    Result(Failure error) : m_state(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_state); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return std::get<T>(checkedValue()); }
    T& value() & { return std::get<T>(checkedValue()); }
    T&& value() && { return std::get<T>(std::move(checkedValue())); }

    // The error text; "" for a success.
    const std::string& error() const {
        static const std::string kNone;
        return ok() ? kNone : std::get<Failure>(m_state).text;
    }

private:
    std::variant<T, Failure>& checkedValue() {
        if (!ok()) {
            throw MissingObjectError("Result::value() called on a failure: " + error());
        }
        return m_state;
    }
    const std::variant<T, Failure>& checkedValue() const {
        if (!ok()) {
            throw MissingObjectError("Result::value() called on a failure: " + error());
        }
        return m_state;
    }

    std::variant<T, Failure> m_state;
};

using Status = Result<Done>;

inline Failure failure(std::string text) {
    return Failure{std::move(text)};
}

namespace detail {
// TRY's two ways out: the failure for the caller (the same text), or the value, moved out of
// the Result that TRY holds and returned by value before that Result goes.
template <class T> Failure forwardedFailure(const Result<T>& result) {
    return Failure{result.error()};
}
template <class T> T takeValue(Result<T>& result) {
    return std::move(result).value();
}
} // namespace detail

} // namespace flowlens

// TRY(expression): the value of a Result, or a return of its failure from the enclosing function
// (which returns any Result). An expression of GCC and clang (a statement expression); the
// temporary keeps the Result alive while its value is moved out.
#define TRY(expression)                                                                            \
    ({                                                                                             \
        auto flowlensTryResult = (expression);                                                     \
        if (!flowlensTryResult) {                                                                  \
            return ::flowlens::detail::forwardedFailure(flowlensTryResult);                        \
        }                                                                                          \
        ::flowlens::detail::takeValue(flowlensTryResult);                                          \
    })
