#include "app/run/DownloadProgress.h"

#include "catalogue/DownloadProgressView.h"
#include "platform/engine/Log.h"
#include "platform/services/NumberFormat.h"

#include <algorithm>

namespace flowlens {

namespace {
double megabytes(std::uint64_t bytes) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}
} // namespace

std::shared_ptr<HttpRequest> DownloadProgress::remember(const std::string& url,
                                                        std::shared_ptr<HttpRequest> request) {
    if (request) {
        const auto now = std::chrono::steady_clock::now();
        // The address holds a name from the directory's page (encoded by the catalogue, but
        // the directory's own part is the user's text).
        m_requests.push_back({printableText(url), request, now, now});
    }
    return request;
}

void DownloadProgress::report() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_requests, [&](Tracked& t) {
        const auto request = t.request.lock();
        if (!request) {
            return true;
        }
        if (request->isDone()) {
            if (request->result() == HttpResult::Success) {
                std::fprintf(m_out, "downloaded %s (%.1f MB)\n", t.url.c_str(),
                             megabytes(request->bytesReceived()));
            } else {
                // The reason comes from the server (a status line, a redirect's address): it
                // reaches the terminal escaped, as in the log.
                std::fprintf(m_out, "download of %s failed: %s\n", t.url.c_str(),
                             printableText(request->errorText()).c_str());
            }
            std::fflush(m_out);
            return true;
        }
        if (now - t.lastPrint >= std::chrono::milliseconds(500)) {
            t.lastPrint = now;
            // The same words as the app's status area.
            const double seconds = std::chrono::duration<double>(now - t.started).count();
            const std::uint64_t received = request->bytesReceived();
            const std::string progress = DownloadProgressView::describe(
                received, request->bytesExpected(),
                seconds > 0.0 ? static_cast<double>(received) / seconds : -1.0,
                NumberFormat::invariant());
            std::fprintf(m_out, "downloading %s: %s\n", t.url.c_str(), progress.c_str());
            std::fflush(m_out);
        }
        return false;
    });
}

} // namespace flowlens
