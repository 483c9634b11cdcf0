/*
 * Polls the catalogue's downloader on every update and turns the byte counts of a running bundle
 * transfer into a bar width and a line of text. The request is borrowed for one update and
 * remembered weakly in between, so watching it does not keep it alive. A request not seen before
 * restarts the clock that the rate is computed from, and without a transfer the label and bar go
 * back to empty.
 */
#include "catalogue/DownloadProgressView.h"

#include "catalogue/DropdownSelection.h"
#include "platform/services/HttpRequest.h"

#include <cstdio>

namespace flowlens {

namespace {
std::string oneDecimal(double value, const NumberFormat& format) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string out = text;
    // Swaps the point for the device's separator, which may be longer than one byte; text without
    // a point passes through unchanged.
    const std::size_t dot = out.find('.');
    if (dot != std::string::npos) {
        out.replace(dot, 1, format.decimalSeparator());
    }
    return out;
}
constexpr double kMegabyte = 1024.0 * 1024.0;
} // namespace

std::string DownloadProgressView::describe(std::uint64_t received, std::uint64_t expected,
                                           double bytesPerSecond, const NumberFormat& format) {
    std::string text = oneDecimal(static_cast<double>(received) / kMegabyte, format);
    if (expected > 0) {
        text += " of " + oneDecimal(static_cast<double>(expected) / kMegabyte, format);
    }
    text += " MB";
    if (bytesPerSecond >= 0.0) {
        text += ", " + oneDecimal(bytesPerSecond / kMegabyte, format) + " MB/s";
    }
    return text;
}

SceneObject& DownloadProgressView::shown() {
    SceneObject* object = shownWhileLoading.get();
    return object ? *object : sceneObject();
}

void DownloadProgressView::update() {
    const DropdownSelection* catalogue = selection.get();
    std::shared_ptr<const HttpRequest> request;
    if (catalogue && catalogue->downloader) {
        request = catalogue->downloader->transfer();
    }
    if (!request) {
        m_watched.reset();
        // Only a separate object is hidden: hiding the view's own object would stop this hook
        // (the engine runs the hooks of active objects only).
        if (shownWhileLoading) {
            shown().setActive(false);
        }
        if (Text* l = label.get()) {
            l->setText("");
        }
        if (RectTransform* fill = barFill.get()) {
            fill->size.x = 0.0f;
        }
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // An expired pointer locks to null and so also counts as a change. Time runs from the first
    // update that saw the request, not from when it was sent.
    if (m_watched.lock() != request) {
        m_watched = request;
        m_started = now;
    }
    shown().setActive(true);
    const double seconds = std::chrono::duration<double>(now - m_started).count();
    const std::uint64_t received = request->bytesReceived();
    // Too short a time gives a wild rate or a division by zero, so -1 makes describe leave the
    // rate out. 2097152 bytes after 0.5 s give "4.0 MB/s".
    const double rate = seconds >= 0.25 ? static_cast<double>(received) / seconds : -1.0;
    if (Text* l = label.get()) {
        l->setText(
            describe(received, request->bytesExpected(), rate, engine().deviceNumberFormat()));
    }
    if (RectTransform* fill = barFill.get()) {
        // At half the bytes and the default width of 600, the fill is 300 wide.
        fill->size.x = barWidth * static_cast<float>(request->progress());
    }
}

} // namespace flowlens
