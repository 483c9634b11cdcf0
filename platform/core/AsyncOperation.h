#pragma once
// An operation that completes outside the frame loop (an HTTP request, a bundle opening on a
// worker thread, ...). Frame tasks await it with `co_await op` on a std::shared_ptr to it; the
// frame loop polls isDone() once per frame and resumes the waiting task in the first frame in
// which it reports true.
//
// Thread: isDone() is called on the frame thread; an implementation that completes on a worker
// thread must publish its result before isDone() can return true (an atomic flag with
// release/acquire ordering is enough).

namespace flowlens {

class AsyncOperation {
public:
    virtual ~AsyncOperation() = default;
    virtual bool isDone() const = 0;
};

} // namespace flowlens
