#pragma once
// The coroutine support library under one name, flowlens::coro. A standard library with C++20
// coroutines has <coroutine> and namespace std; one that still ships them as the
// Coroutines TS (older libc++, as in some WebAssembly toolchains) has <experimental/coroutine>
// and namespace std::experimental. Frame tasks (platform/engine/Task.h) use only the names
// below.
#if __has_include(<coroutine>) && defined(__cpp_impl_coroutine)
#include <coroutine>
namespace flowlens::coro {
using std::coroutine_handle;
using std::noop_coroutine;
using std::suspend_always;
using std::suspend_never;
} // namespace flowlens::coro
#elif __has_include(<experimental/coroutine>)
#include <experimental/coroutine>
namespace flowlens::coro {
using std::experimental::coroutine_handle;
using std::experimental::noop_coroutine;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
} // namespace flowlens::coro
#else
#error "flowlens needs a standard library with coroutines"
#endif
