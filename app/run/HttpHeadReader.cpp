/*
 * Finds the end of a request head in a growing buffer and turns the head into a method, a target
 * and fields, or into a refusal with an HTTP status. scan() looks for line ends and enforces the
 * limits as bytes arrive, keeping its position between calls; once it meets the blank line it
 * hands the whole head to parse(), which checks the syntax. The caller must therefore pass the
 * same bytes again with new ones appended, not just the new ones.
 */
#include "app/run/HttpHeadReader.h"

#include "app/run/HttpFieldValues.h"

#include <algorithm>
#include <cctype>

namespace flowlens {

namespace {

// The characters of a token (a method or a field name).
bool isTokenChar(unsigned char c) {
    // isalnum is defined only for values of an unsigned char, hence the parameter's type and the
    // cast in isToken().
    if (std::isalnum(c)) {
        return true;
    }
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

// The empty text is refused separately, because all_of is true for it; otherwise a field line
// starting with a colon would pass.
bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return isTokenChar(static_cast<unsigned char>(c));
    });
}

HttpHeadScan refusal(int status, std::string reason) {
    HttpHeadScan scan;
    scan.state = HttpHeadScan::State::Refused;
    scan.status = status;
    scan.reason = std::move(reason);
    return scan;
}

} // namespace

HttpHeadScan HttpHeadReader::scan(std::string_view buffered) {
    // m_scanned is a member, so each byte is examined once however small the pieces are in which
    // the head arrives.
    for (; m_scanned < buffered.size(); ++m_scanned) {
        if (buffered[m_scanned] != '\n') {
            continue;
        }
        std::size_t end = m_scanned;
        // A bare newline ends a line as CRLF does. The first condition keeps end - 1 inside the
        // current line, and inside the buffer at its very start.
        if (end > m_lineStart && buffered[end - 1] == '\r') {
            --end;
        }
        const std::size_t length = end - m_lineStart;
        if (length == 0) {
            if (m_lines == 0) {
                // A blank line before the request line (a client's stray CRLF after a body).
                m_lineStart = m_headStart = m_scanned + 1;
                continue;
            }
            if (m_scanned + 1 > m_limits.maxHeadBytes) {
                // A head whose blank line ends past the cap is refused here: waiting for more
                // would never end, as the connection reads no further than the cap.
                return headTooLong();
            }
            HttpHeadScan complete =
                parse(buffered.substr(m_headStart, m_scanned + 1 - m_headStart));
            // Counted from the start of the buffer, stray blank lines included, so the byte at
            // this position is the first one after the head.
            complete.consumed = m_scanned + 1;
            return complete;
        }
        // No line counted yet means that this is the request line, where the target takes up the
        // room: hence 414 there and 431 for a field.
        if (length > m_limits.maxLineBytes) {
            return m_lines == 0 ? refusal(414, "The request's address is too long.")
                                : refusal(431, "A header field of the request is too long.");
        }
        // The count includes the request line, hence the + 1: with a limit of 100 fields, the
        // 101st line passes and the 102nd is refused.
        if (++m_lines > m_limits.maxFields + 1) {
            return refusal(431, "The request has more than " + std::to_string(m_limits.maxFields) +
                                    " header fields.");
        }
        m_lineStart = m_scanned + 1;
    }
    // The line still arriving is measured as well, so that one without a newline is refused
    // instead of being buffered on and on.
    if (m_scanned - m_lineStart > m_limits.maxLineBytes) {
        return m_lines == 0 ? refusal(414, "The request's address is too long.")
                            : refusal(431, "A header field of the request is too long.");
    }
    if (m_scanned > m_limits.maxHeadBytes) {
        return headTooLong();
    }
    // The default result tells the caller that the head has not ended yet.
    return {};
}

HttpHeadScan HttpHeadReader::headTooLong() const {
    return refusal(431, "The request's header fields are longer than " +
                            std::to_string(m_limits.maxHeadBytes) + " bytes.");
}

// Works on the complete head, with line ends taken as scan() takes them. The first fault found
// decides the refusal; the Host rules come last because they need the full count and the protocol
// version.
HttpHeadScan HttpHeadReader::parse(std::string_view head) const {
    HttpHeadScan scan;
    HttpRequestHead& request = scan.head;
    bool first = true;
    int hosts = 0;
    std::string_view contentLength;
    while (!head.empty()) {
        const std::size_t newline = head.find('\n');
        std::string_view line = head.substr(0, newline);
        head.remove_prefix(newline == std::string_view::npos ? head.size() : newline + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            break;
        }
        if (first) {
            first = false;
            const std::size_t space1 = line.find(' ');
            // Without a first space the second search is skipped, since npos + 1 would wrap to 0
            // and search from the start again.
            const std::size_t space2 =
                space1 == std::string_view::npos ? space1 : line.find(' ', space1 + 1);
            // Exactly two spaces are allowed, so "GET  / HTTP/1.1" with a doubled space is refused
            // instead of being read with an empty target.
            if (space2 == std::string_view::npos || line.find(' ', space2 + 1) != line.npos) {
                return refusal(400, "The request line is not \"METHOD TARGET HTTP/1.1\".");
            }
            const std::string_view method = line.substr(0, space1);
            const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
            const std::string_view version = line.substr(space2 + 1);
            if (!isToken(method)) {
                return refusal(400, "The request's method is not a token.");
            }
            // Where char is signed, bytes from 0x80 up are negative and fail the first comparison;
            // where it is unsigned, they fail the second.
            if (target.empty() || !std::all_of(target.begin(), target.end(),
                                               [](char c) { return c > 0x20 && c < 0x7f; })) {
                return refusal(400, "The request's address holds a blank, a control character "
                                    "or a byte that is not ASCII.");
            }
            // The length of 8 is tested first, which makes the indexes 5 to 7 valid. "HTTP/2.0"
            // has the right form and goes on to the 505 below, while "http/1.1" gets 400.
            if (version.size() != 8 || version.substr(0, 5) != "HTTP/" ||
                !std::isdigit(static_cast<unsigned char>(version[5])) || version[6] != '.' ||
                !std::isdigit(static_cast<unsigned char>(version[7]))) {
                return refusal(400, "The request's protocol is not HTTP/1.x.");
            }
            if (version[5] != '1') {
                return refusal(505, "Only HTTP/1.0 and HTTP/1.1 are served.");
            }
            request.method = std::string(method);
            request.target = std::string(target);
            request.minorVersion = version[7] - '0';
            continue;
        }
        // The line is not empty here, so front() is valid. A continuation line is refused rather
        // than joined to the field before it.
        if (line.front() == ' ' || line.front() == '\t') {
            return refusal(400, "A header field is folded over two lines.");
        }
        const std::size_t colon = line.find(':');
        // The name is not trimmed before the check, so "Host : a" is refused for the blank before
        // its colon.
        if (colon == std::string_view::npos || !isToken(line.substr(0, colon))) {
            return refusal(400, "A header field has no name or a name that is not a token.");
        }
        const std::string_view value = trimBlanks(line.substr(colon + 1));
        // A tab is allowed inside a value, and so are bytes from 0x80 up; a carriage return in the
        // middle of a line is refused here.
        if (std::any_of(value.begin(), value.end(), [](char c) {
                const auto u = static_cast<unsigned char>(c);
                return (u < 0x20 && u != '\t') || u == 0x7f;
            })) {
            return refusal(400, "A header field's value holds a control character.");
        }
        HttpHeaderField field;
        // Names are stored in lower case, so the comparisons below, and lookups in the fields,
        // need only that form.
        field.name = lowerCase(line.substr(0, colon));
        field.value = std::string(value);
        if (field.name == "host") {
            ++hosts;
        } else if (field.name == "content-length") {
            if (value.empty() || !std::all_of(value.begin(), value.end(), [](char c) {
                    return std::isdigit(static_cast<unsigned char>(c));
                })) {
                return refusal(400, "The request's Content-Length is not a number.");
            }
            // The values are compared as text: "10" twice is accepted, but "10" and "010" count as
            // different. Empty can stand for "none seen yet" because an empty value was refused
            // above.
            if (!contentLength.empty() && contentLength != field.value) {
                return refusal(400, "The request has two different Content-Length fields.");
            }
            // The view is taken from the head's own bytes and not from field.value, which is moved
            // away below.
            contentLength = value;
        }
        request.fields.push_back(std::move(field));
    }
    if (hosts > 1) {
        return refusal(400, "The request has more than one Host field.");
    }
    // HTTP/1.0 has the minor version 0 and may leave Host out.
    if (hosts == 0 && request.minorVersion >= 1) {
        return refusal(400, "An HTTP/1.1 request must have a Host field.");
    }
    scan.state = HttpHeadScan::State::Complete;
    return scan;
}

} // namespace flowlens
