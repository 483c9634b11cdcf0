/*
 * Configures a curl easy handle, receives the response through curl's callbacks and turns the end
 * of the transfer into a CurlOutcome. The constructor and setRange() collect setup errors, which
 * prepare() reports before anything runs. While curl runs, header() gathers the fields of the
 * latest response, and the first call of body() goes through startBody(), which judges status,
 * range and announced length before a byte is stored. A callback that wants to stop records its
 * reason in m_writeError and returns 0; finish() later prefers that reason to curl's own error. A
 * file target is committed only on success, and finish() moves the collected data out, so it is
 * meant for one call.
 */
#include "platform/backends/curl/CurlTransfer.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <strings.h>

namespace flowlens {

namespace {

constexpr const char* kAllowedProtocols = "http,https";
constexpr const char* kUserAgent = "flowlens/0.1";
// A large receive buffer means fewer, larger writes for big downloads.
constexpr long kReceiveBufferBytes = 512L * 1024;
// A declared length is trusted for a single up-front allocation only up to this size; a larger
// body still arrives, growing the buffer as it goes.
constexpr curl_off_t kMaxReserveBytes = curl_off_t(256) << 20;
constexpr const char* kCancelledText = "The request was cancelled";
constexpr const char* kOutOfMemoryText = "Out of memory while receiving the response";

std::string_view trim(std::string_view text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// HTTP/2 and later send no reason phrase; the common ones are added so that every protocol
// error reads like "404 Not Found".
const char* reasonPhrase(long status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 410:
        return "Gone";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return nullptr;
    }
}

// The length of the range a 206 answer's Content-Range ("bytes 0-1023/4096") names, when it is
// the range asked for: from its first byte to its last, or to the resource's end where the range
// reaches beyond it (a server shortens it so); nothing for any other range.
std::optional<std::uint64_t> sentRange(const std::string& field, const HttpRange& asked) {
    // "bytes FIRST-LAST/TOTAL", the numbers in decimal.
    std::uint64_t numbers[3] = {0, 0, 0};
    const char separators[3] = {'-', '/', '\0'};
    // Parsing starts behind the six characters of "bytes ". For offset 4000 and length 1000,
    // "bytes 4000-4095/4096" gives 4000, 4095 and 4096; the asked last byte is 4999, but 4095 is
    // the resource's end, so the answer is accepted with length 96.
    std::size_t at = 6;
    if (field.rfind("bytes ", 0) != 0) {
        return std::nullopt;
    }
    for (int n = 0; n < 3; ++n) {
        const std::size_t start = at;
        // A digit is taken only while ten times the number plus nine still fits in 64 bits. A
        // number that is too long leaves a digit where the separator should be, and the check
        // below refuses it.
        while (at < field.size() && field[at] >= '0' && field[at] <= '9' &&
               numbers[n] <= (UINT64_MAX - 9) / 10) {
            numbers[n] = numbers[n] * 10 + static_cast<std::uint64_t>(field[at++] - '0');
        }
        const bool ended = separators[n] == '\0' ? at == field.size()
                                                 : at < field.size() && field[at] == separators[n];
        if (at == start || !ended) {
            return std::nullopt;
        }
        ++at;
    }
    const auto [first, last, total] = numbers;
    if (first != asked.offset || last < first || last >= total) {
        return std::nullopt;
    }
    const std::uint64_t askedLast = asked.offset + asked.length - 1;
    // A shorter answer passes only when it stops at the last byte of the resource; one that stops
    // earlier would leave a gap.
    if (last != askedLast && !(last < askedLast && last == total - 1)) {
        return std::nullopt;
    }
    return last - first + 1;
}

// Converts seconds for curl's millisecond options, never giving 0, which curl reads as "default"
// or "no limit". 2.5 becomes 2500 and 0.0004 becomes 1; the negated comparison also sends NaN to
// 1.
long milliseconds(double seconds) {
    if (!(seconds > 0)) {
        return 1;
    }
    return std::max(1L, std::lround(seconds * 1000.0));
}

} // namespace

void CurlTransfer::initializeLibrary() {
    // curl's global setup must run before other curl calls; call_once makes threads that arrive
    // together wait for the one run.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CurlTransfer::CurlTransfer(const std::string& url, Method method, Sink sink,
                           const HttpSettings& settings, CURLSH* share,
                           std::shared_ptr<CurlRequestState> state, const HttpLimits& limits)
    : m_sink(sink), m_state(std::move(state)), m_bodyName(limits.bodyName),
      m_maxHeaderBytes(settings.maxHeaderBytes) {
    m_maxBodyBytes = limits.maxBodyBytes;
    // The memory cap applies to the text and bytes sinks, not to files. Since 0 means no cap, a
    // plain minimum would be wrong: a limit of 0 with a setting of 64 MiB gives 64 MiB, and a
    // limit of 10 MiB stays 10 MiB.
    if (sink != Sink::File && settings.maxMemoryBodyBytes > 0 &&
        (m_maxBodyBytes == 0 || settings.maxMemoryBodyBytes < m_maxBodyBytes)) {
        m_maxBodyBytes = settings.maxMemoryBodyBytes;
    }
    const double totalSeconds = effectiveTotalSeconds(settings.totalTimeoutSeconds, limits);
    initializeLibrary();
    m_easy = curl_easy_init();
    if (m_easy == nullptr) {
        m_setupError = "Cannot start the request: out of memory";
        return;
    }
    // Keeps the first failure only. The remaining options are still set, and prepare() reports the
    // error instead of letting the transfer run.
    auto check = [this](CURLcode code) {
        if (code != CURLE_OK && m_setupError.empty()) {
            m_setupError = std::string("Cannot set up the request: ") + curl_easy_strerror(code);
        }
    };
    check(curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer));
    // Without this, curl may use signals for timeouts, which does not suit a program with several
    // threads.
    check(curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L));
    check(curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str()));
    check(curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, kAllowedProtocols));
    // Redirects get the same restriction, so a server cannot steer the transfer to another scheme
    // such as file.
    check(curl_easy_setopt(m_easy, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols));
    check(curl_easy_setopt(m_easy, CURLOPT_FOLLOWLOCATION, 1L));
    // A negative count is raised to 0 because curl takes -1 as unlimited redirects.
    check(curl_easy_setopt(m_easy, CURLOPT_MAXREDIRS, std::max(0L, settings.maxRedirects)));
    check(curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS,
                           milliseconds(settings.connectTimeoutSeconds)));
    // 0 is curl's "no limit".
    check(curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS,
                           totalSeconds > 0 ? milliseconds(totalSeconds) : 0L));
    // The transfer fails when it stays below this speed for the time set next. Both values are
    // rounded up to at least 1, since 0 would switch the check off: 0.2 bytes per second becomes
    // 1.
    check(curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_LIMIT,
                           std::max(1L, long(std::ceil(settings.stallBytesPerSecond)))));
    check(curl_easy_setopt(m_easy, CURLOPT_LOW_SPEED_TIME,
                           std::max(1L, long(std::ceil(settings.stallTimeoutSeconds)))));
    check(curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYPEER, 1L));
    // The value 2 makes curl require that the certificate names the host; checking the chain alone
    // would accept a valid certificate of another host.
    check(curl_easy_setopt(m_easy, CURLOPT_SSL_VERIFYHOST, 2L));
    if (!settings.caFile.empty()) {
        check(curl_easy_setopt(m_easy, CURLOPT_CAINFO, settings.caFile.c_str()));
    }
    check(curl_easy_setopt(m_easy, CURLOPT_USERAGENT, kUserAgent));
    check(curl_easy_setopt(m_easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes));
    // curl calls plain functions, so static members receive `this` as user data and forward to the
    // object. The object's address must therefore not change while the handle runs.
    check(curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader));
    check(curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this));
    check(curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &CurlTransfer::onBody));
    check(curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this));
    if (method == Method::Head) {
        check(curl_easy_setopt(m_easy, CURLOPT_NOBODY, 1L));
    }
    if (share != nullptr) {
        check(curl_easy_setopt(m_easy, CURLOPT_SHARE, share));
    }
    // The progress callback exists to notice cancellation, so it is installed only when there is a
    // state to read. curl leaves progress calls off until NOPROGRESS is 0.
    if (m_state) {
        check(curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &CurlTransfer::onProgress));
        check(curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this));
        check(curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L));
    }
    if (m_sink == Sink::Bytes) {
        // Allocated up front, so a response with an empty body still yields an empty vector rather
        // than null.
        m_bytes = std::make_shared<std::vector<std::byte>>();
    }
}

CurlTransfer::~CurlTransfer() {
    if (m_easy != nullptr) {
        // The handle goes first because curl does not copy the field list set on it; freeing the
        // list earlier would leave the handle with a dangling pointer.
        curl_easy_cleanup(m_easy);
    }
    if (m_requestFields != nullptr) {
        curl_slist_free_all(m_requestFields);
    }
}

void CurlTransfer::setRange(const HttpRange& range) {
    m_range = range;
    // The last byte is computed as offset + length - 1, so a length of 0 has no valid form: it
    // would put the end before the start.
    if (m_easy == nullptr || range.length == 0) {
        m_setupError = "Cannot set up the request: an empty range";
        return;
    }
    const std::string bytes =
        std::to_string(range.offset) + "-" + std::to_string(range.offset + range.length - 1);
    if (curl_easy_setopt(m_easy, CURLOPT_RANGE, bytes.c_str()) != CURLE_OK) {
        m_setupError = "Cannot set up the request: the range";
    }
    if (!range.ifRange.empty()) {
        // Validators are quoted strings or HTTP dates: nothing that could end the field.
        if (range.ifRange.find_first_of("\r\n") != std::string::npos) {
            m_setupError = "Cannot set up the request: a version with a line break";
            return;
        }
        // With If-Range the server sends the part only if the resource still matches this version,
        // and otherwise the whole of it with status 200. startBody() then decides by acceptWhole.
        m_requestFields =
            curl_slist_append(m_requestFields, ("If-Range: " + range.ifRange).c_str());
        curl_easy_setopt(m_easy, CURLOPT_HTTPHEADER, m_requestFields);
    }
    // When only the range is wanted, a longer body counts as over the cap. With acceptWhole the
    // earlier cap stays, since the whole resource may be far longer than the range.
    if (!range.acceptWhole) {
        m_maxBodyBytes =
            m_maxBodyBytes == 0 ? range.length : std::min(m_maxBodyBytes, range.length);
    }
}

void CurlTransfer::setFileTarget(std::filesystem::path target, std::filesystem::path tempDir) {
    m_target = std::move(target);
    m_tempDir = std::move(tempDir);
}

// An empty result means the transfer may run. Otherwise the returned outcome is already complete
// and the handle should not be started. The file is opened only after setup succeeded, so a bad
// setup leaves no temporary file.
std::optional<CurlOutcome> CurlTransfer::prepare() {
    if (!m_setupError.empty()) {
        return finishWith(HttpResult::ConnectionError, m_setupError);
    }
    if (m_sink == Sink::File) {
        if (auto error = m_file.open(m_target, m_tempDir)) {
            return finishWith(HttpResult::DataProcessingError, *error);
        }
    }
    return std::nullopt;
}

size_t CurlTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<CurlTransfer*>(self)->header(std::string_view(data, size * count));
}

size_t CurlTransfer::onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<CurlTransfer*>(self)->body(data, size * count);
}

int CurlTransfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<CurlTransfer*>(self);
    // A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which finish() reports as
    // cancelled.
    return transfer->m_state->cancelRequested.load(std::memory_order_relaxed) ? 1 : 0;
}

// curl passes one header line at a time and fails the transfer when the returned count differs
// from the line's length, so 0 means stop.
size_t CurlTransfer::header(std::string_view line) {
    size_t consumed = line.size();
    // The count is not reset at a redirect, so the cap covers the header lines of the whole chain
    // of responses.
    m_headerBytes += line.size();
    if (m_maxHeaderBytes > 0 && m_headerBytes > m_maxHeaderBytes) {
        m_writeError = bodyOverCapText(m_maxHeaderBytes, "the header fields of " + m_bodyName);
        return 0;
    }
    // An exception must not travel through curl's C code, so running out of memory becomes a
    // stored error and a stop.
    try {
        std::string_view content = trim(line);
        if (content.starts_with("HTTP/")) {
            // A new response begins (the first, or the one after a redirect): only the final
            // response's fields are reported.
            m_statusLine = std::string(content);
            m_headers.clear();
        } else if (content.empty()) {
            // The blank line that ends a header block.
        } else if ((line.front() == ' ' || line.front() == '\t') && !m_headers.empty()) {
            m_headers.back().second += ' ';
            m_headers.back().second += content;
        } else if (auto colon = content.find(':'); colon != std::string_view::npos) {
            m_headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                   std::string(trim(content.substr(colon + 1))));
        }
    } catch (const std::bad_alloc&) {
        m_writeError = kOutOfMemoryText;
        return 0;
    }
    return consumed;
}

// Runs on the first piece of the body, when the final response's header fields are complete. It
// has no return value: a refusal shows as a non-empty m_writeError, which body() checks right
// after the call.
void CurlTransfer::startBody() {
    m_bodyStarted = true;
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (m_state) {
        // The fields are passed as a copy because finish() still needs them. The temporary path
        // goes along so that a reader can follow the file while it grows.
        m_state->publishFields(m_headers, m_sink == Sink::File ? m_file.tempPath().string() : "");
    }
    // Statuses from 400 up skip the range checks, so finish() can report them as a protocol error
    // with their status text.
    if (m_range && status < 400) {
        if (status == 200) {
            m_whole = true;
            if (!m_range->acceptWhole) {
                // Not a byte of a whole resource is read when a range was asked for.
                m_writeError = "The server sent the whole file, not the range asked for";
                return;
            }
        } else if (status == 206) {
            std::string given;
            // A missing field leaves `given` empty, which sentRange() refuses; if the field is
            // repeated, the last one counts. The 13 is the length of "Content-Range".
            for (const auto& [name, value] : m_headers) {
                if (name.size() == 13 && strncasecmp(name.c_str(), "Content-Range", 13) == 0) {
                    given = value;
                }
            }
            const auto sent = sentRange(given, *m_range);
            if (!sent) {
                m_writeError = "The server sent \"" + given + "\" for the " +
                               std::to_string(m_range->length) + " bytes from byte " +
                               std::to_string(m_range->offset);
                return;
            }
            // finish() compares this with the bytes that arrived, to detect a range that was cut
            // short.
            m_rangeLength = *sent;
        }
    }
    // An error page is never written into the target file.
    m_discardBody = m_sink == Sink::File && status >= 400;
    // curl reports -1 when the server announced no length. Nothing is reserved then, and the
    // expected count stays 0.
    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length <= 0) {
        return;
    }
    if (m_state) {
        m_state->expected.store(std::uint64_t(length), std::memory_order_relaxed);
    }
    if (m_discardBody) {
        return;
    }
    if (m_maxBodyBytes > 0 && std::uint64_t(length) > m_maxBodyBytes) {
        // Announced as too large: refused before a byte of it is kept.
        refuseBody();
        return;
    }
    if (m_sink == Sink::File) {
        if (auto error = m_file.reserve(std::size_t(length))) {
            m_writeError = *error;
        }
        return;
    }
    // Limits what a server's claim alone can make the program allocate: an announced 1 GiB
    // reserves 256 MiB at first.
    auto reserve = size_t(std::min(length, kMaxReserveBytes));
    if (m_maxBodyBytes > 0) {
        reserve = size_t(std::min<std::uint64_t>(reserve, m_maxBodyBytes));
    }
    if (m_sink == Sink::Text) {
        m_text.reserve(reserve);
    } else if (m_sink == Sink::Bytes) {
        m_bytes->reserve(reserve);
    }
}

size_t CurlTransfer::body(const char* data, size_t size) {
    try {
        if (!m_bodyStarted) {
            startBody();
            if (!m_writeError.empty()) {
                return 0;
            }
        }
        if (m_state) {
            // Counts what came over the network, including an error page that is thrown away;
            // m_bodyBytes below counts only what is meant for the sink.
            m_state->received.fetch_add(size, std::memory_order_relaxed);
        }
        if (m_discardBody) {
            // Reporting the bytes as taken lets curl read the error page to its end, so the
            // transfer finishes normally and finish() sees the status.
            return size;
        }
        // Counted before storing, so the piece that crosses the cap is not kept. This also catches
        // bodies that announced no length.
        m_bodyBytes += size;
        if (m_maxBodyBytes > 0 && m_bodyBytes > m_maxBodyBytes) {
            return refuseBody();
        }
        switch (m_sink) {
        case Sink::Text:
            makeRoom(m_text, size);
            m_text.append(data, size);
            break;
        case Sink::Bytes: {
            makeRoom(*m_bytes, size);
            auto* bytes = reinterpret_cast<const std::byte*>(data);
            m_bytes->insert(m_bytes->end(), bytes, bytes + size);
            break;
        }
        case Sink::File:
            if (!m_file.write(data, size)) {
                m_writeError = m_file.error();
                return 0;
            }
            if (m_state) {
                // Stored after the write with release order, so a reader that sees this count
                // through bytesWritten() can rely on that many bytes having been written.
                m_state->written.store(m_file.bytesWritten(), std::memory_order_release);
            }
            break;
        }
    } catch (const std::bad_alloc&) {
        m_writeError = kOutOfMemoryText;
        return 0;
    }
    return size;
}

// Swapping with an empty temporary gives the memory back, which clear() would not do. The bytes
// vector itself stays, empty, so its pointer remains valid.
size_t CurlTransfer::refuseBody() {
    m_overCap = true;
    m_writeError = bodyOverCapText(m_maxBodyBytes, m_bodyName);
    // Nothing of a refused body is kept.
    std::string().swap(m_text);
    if (m_bytes) {
        std::vector<std::byte>().swap(*m_bytes);
    }
    return 0;
}

template <class Buffer> void CurlTransfer::makeRoom(Buffer& buffer, size_t more) const {
    const size_t needed = buffer.size() + more;
    if (needed <= buffer.capacity()) {
        return;
    }
    // Doubling, as the containers do, but never past the cap: a body just under it must not
    // take twice its size.
    size_t grown = std::max(needed, buffer.capacity() * 2);
    if (m_maxBodyBytes > 0) {
        grown = std::max(needed, size_t(std::min<std::uint64_t>(grown, m_maxBodyBytes)));
    }
    buffer.reserve(grown);
}

std::string CurlTransfer::statusText(long status) const {
    // Prefers the server's own status line: "HTTP/1.1 404 Not Found" already has a reason and
    // stays as it is, while "HTTP/2 404" has one space and gains "Not Found". A status unknown to
    // reasonPhrase() gets no addition.
    std::string text = m_statusLine.empty() ? "HTTP " + std::to_string(status) : m_statusLine;
    // "HTTP/2 404" has two words; a reason phrase makes it a third.
    if (std::count(text.begin(), text.end(), ' ') < 2) {
        if (const char* reason = reasonPhrase(status)) {
            text += ' ';
            text += reason;
        }
    }
    return text;
}

CurlOutcome CurlTransfer::finish(CURLcode code) {
    CurlOutcome outcome;
    if (m_easy != nullptr) {
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &outcome.status);
    }
    // Tested before the success branch, so a range that came up short is not committed to the
    // target. A whole answer with status 200 is exempt, as its length is not the range's.
    if (code == CURLE_OK && m_range && !m_whole && outcome.status == 206 &&
        m_bodyBytes != m_rangeLength) {
        // A range cut short without a length to tell (a chunked answer): a cut download.
        outcome.result = HttpResult::ConnectionError;
        outcome.errorText = "The server's answer ended after " + std::to_string(m_bodyBytes) +
                            " of the " + std::to_string(m_rangeLength) + " bytes asked for";
    } else if (code == CURLE_OK) {
        if (outcome.status >= 400) {
            outcome.result = HttpResult::ProtocolError;
            outcome.errorText = statusText(outcome.status);
        } else if (m_sink == Sink::File) {
            // Reached only with a status below 400 and a complete transfer; a failed commit turns
            // the download into an error.
            if (auto error = m_file.commit()) {
                outcome.result = HttpResult::DataProcessingError;
                outcome.errorText = *error;
            } else {
                outcome.result = HttpResult::Success;
            }
        } else {
            outcome.result = HttpResult::Success;
        }
    } else if (!m_writeError.empty()) {
        outcome.result = HttpResult::DataProcessingError;
        outcome.errorText = m_writeError;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        outcome.result = HttpResult::ConnectionError;
        outcome.errorText = kCancelledText;
    } else {
        outcome.result = HttpResult::ConnectionError;
        // The buffer holds curl's detailed message for this transfer; if curl left it empty, the
        // general text for the code is used.
        std::string_view buffer = trim(m_errorBuffer);
        outcome.errorText = buffer.empty() ? curl_easy_strerror(code) : std::string(buffer);
    }
    if (outcome.result != HttpResult::Success) {
        m_file.discard();
    }
    // Moved out whatever the result, so the text or bytes of an error page reach the caller along
    // with the protocol error.
    outcome.text = std::move(m_text);
    outcome.bytes = m_sink == Sink::Bytes ? std::move(m_bytes) : nullptr;
    outcome.headers = std::move(m_headers);
    return outcome;
}

// The status stays 0 and no fields or body are handed over, even if some had arrived.
CurlOutcome CurlTransfer::finishWith(HttpResult result, std::string errorText) {
    m_file.discard();
    CurlOutcome outcome;
    outcome.result = result;
    outcome.errorText = std::move(errorText);
    return outcome;
}

} // namespace flowlens
