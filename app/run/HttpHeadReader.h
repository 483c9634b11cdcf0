#pragma once
// Finds and checks the head of an HTTP/1.x request in the bytes a connection has received so
// far, within limits that keep a hostile client from growing the server: the head ends within
// `maxHeadBytes`, no line is longer than `maxLineBytes`, and at most `maxFields` fields come.
// A head over a limit is refused as soon as the limit is passed, not when it ends (a client
// sending endless header lines is cut off after `maxHeadBytes`).
//
// The reader looks at every byte once: scan() is given the connection's growing buffer each
// time more has arrived and goes on where it stopped.
//
// Thread: none of its own; one reader per connection.
#include "app/run/HttpRequestHead.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace flowlens {

struct HttpHeadLimits {
    std::size_t maxHeadBytes = std::size_t{32} << 10; // request line, fields and the blank line
    std::size_t maxLineBytes = std::size_t{8} << 10;  // one line: the request line or a field
    std::size_t maxFields = 100;
};

struct HttpHeadScan {
    enum class State { NeedMore, Complete, Refused };
    State state = State::NeedMore;
    // Complete: the head, and the bytes it took at the start of the buffer (blank line included).
    HttpRequestHead head;
    std::size_t consumed = 0;
    // Refused: the status to answer (400, 414, 431, 505) and why, in a sentence for the body.
    int status = 0;
    std::string reason;
};

class HttpHeadReader {
public:
    explicit HttpHeadReader(HttpHeadLimits limits = {}) : m_limits(limits) {}

    // `buffered` is everything received since the last reset(), the earlier bytes unchanged.
    HttpHeadScan scan(std::string_view buffered);

    // Ready for the next request, whose bytes start the buffer given to scan() from now on.
    void reset() {
        m_scanned = 0;
        m_lineStart = 0;
        m_headStart = 0;
        m_lines = 0;
    }

private:
    HttpHeadScan parse(std::string_view head) const;
    HttpHeadScan headTooLong() const;

    HttpHeadLimits m_limits;
    std::size_t m_scanned = 0;   // bytes looked at
    std::size_t m_lineStart = 0; // where the line being read starts
    std::size_t m_headStart = 0; // after the blank lines a client may send before a request
    std::size_t m_lines = 0;     // lines of the head ended so far
};

} // namespace flowlens
