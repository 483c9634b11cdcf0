#pragma once
// One curl easy handle set up for a GET or HEAD under the service's settings, with the sink its
// body goes to. The same transfer is run by a blocking call (curl_easy_perform) and by the
// worker's multi handle.
//
// Ownership: owns its easy handle and, for a body into a file, the temporary file (removed
// unless finish() committed it). The easy handle's callbacks point at this object only, so the
// object must stay in place while the handle runs: the owner detaches the handle from any multi
// handle before destroying the transfer.
// Thread: used by one thread at a time.
#include "platform/backends/curl/AtomicFileWriter.h"
#include "platform/backends/curl/CurlOutcome.h"
#include "platform/backends/curl/CurlRequestState.h"
#include "platform/services/Http.h"
#include "platform/services/HttpLimits.h"
#include "platform/services/HttpSettings.h"

#include <curl/curl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace flowlens {

class CurlTransfer {
public:
    enum class Method { Get, Head };
    enum class Sink { Text, Bytes, File };

    // `share` (may be null) lends its connection and DNS caches; the blocking calls of one
    // service share one so that repeated requests to a host reuse the connection. `state` (may be
    // null) receives the progress counters, and its cancel flag aborts the transfer. `settings`
    // must have its maxMemoryBodyBytes resolved (not 0); `limits` may tighten it and the total
    // time for this transfer.
    CurlTransfer(const std::string& url, Method method, Sink sink, const HttpSettings& settings,
                 CURLSH* share, std::shared_ptr<CurlRequestState> state,
                 const HttpLimits& limits = {});
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // For Sink::File, before the transfer runs: where the body goes.
    void setFileTarget(std::filesystem::path target, std::filesystem::path tempDir);
    // Before the transfer runs: a range of the resource only (see Http::getRangeAsync). The
    // body is capped at the range's length unless a whole answer is taken.
    void setRange(const HttpRange& range);
    // Prepares the sink (creates the temporary file). A failure is the transfer's outcome: pass
    // it to finishWith().
    std::optional<CurlOutcome> prepare();

    CURL* easy() const { return m_easy; }
    const std::shared_ptr<CurlRequestState>& state() const { return m_state; }

    // The outcome once curl reports `code` for the transfer; commits or discards the file.
    CurlOutcome finish(CURLcode code);
    // The outcome of a transfer that was cancelled, or never ran, with `errorText`.
    CurlOutcome finishWith(HttpResult result, std::string errorText);

    // Called once, before the first transfer.
    static void initializeLibrary();

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    size_t header(std::string_view line);
    size_t body(const char* data, size_t size);
    void startBody();
    // Fails the transfer because the body is over its cap; 0 for curl to stop.
    size_t refuseBody();
    // Grows the memory sink for `more` bytes without overshooting the cap.
    template <class Buffer> void makeRoom(Buffer& buffer, size_t more) const;
    std::string statusText(long status) const;

    CURL* m_easy = nullptr;
    Sink m_sink;
    std::shared_ptr<CurlRequestState> m_state;
    std::string m_setupError;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};

    std::uint64_t m_maxBodyBytes = 0; // 0: no cap
    std::string m_bodyName;
    std::uint64_t m_maxHeaderBytes = 0;
    std::uint64_t m_headerBytes = 0;
    std::uint64_t m_bodyBytes = 0;
    bool m_overCap = false;

    bool m_bodyStarted = false;
    bool m_discardBody = false;
    std::string m_writeError;
    std::string m_statusLine;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::string m_text;
    std::shared_ptr<std::vector<std::byte>> m_bytes;

    std::filesystem::path m_target;
    std::filesystem::path m_tempDir;
    AtomicFileWriter m_file;

    std::optional<HttpRange> m_range;
    curl_slist* m_requestFields = nullptr;
    bool m_whole = false;            // a ranged request answered with the whole resource (200)
    std::uint64_t m_rangeLength = 0; // the bytes of the range the answer names
};

} // namespace flowlens
