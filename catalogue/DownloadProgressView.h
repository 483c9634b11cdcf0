#pragma once
// DownloadProgressView: the progress of the catalogue's bundle download in the status area, for
// saving and for viewing once: a bar that fills as the bytes arrive and a label such as
// "3.2 of 13.2 MB, 4.1 MB/s" (while the size is unknown: "3.2 MB, 4.1 MB/s"). The object
// `shownWhileLoading` is shown while a transfer runs and hidden otherwise; the scenes put it
// under the top bar, clear of the prompts.
//
// The rate is measured on the wall clock (what the user waits for), over the transfer so far.
// Thread: frame thread.
#include "platform/engine/Component.h"
#include "platform/services/NumberFormat.h"
#include "platform/ui/RectTransform.h"
#include "platform/ui/Text.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace flowlens {

class DropdownSelection;
class HttpRequest;

class DownloadProgressView : public ComponentOf<DownloadProgressView> {
public:
    // Scene references: the catalogue whose downloader is watched, the bar's fill (its width is
    // `barWidth` × the fraction received) and the label.
    Handle<DropdownSelection> selection;
    Handle<RectTransform> barFill;
    Handle<Text> label;
    float barWidth = 600.0f;
    // The object shown while a transfer runs; when left empty, the view's own object is shown
    // and never hidden.
    Handle<SceneObject> shownWhileLoading;

    void update() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(selection, barFill, label, shownWhileLoading);
    }

    // "3.2 of 13.2 MB, 4.1 MB/s", or "3.2 MB, 4.1 MB/s" for `expected` 0; megabytes of 1024 ×
    // 1024 bytes with one decimal in `format`; the rate is left out while it is not known (< 0).
    static std::string describe(std::uint64_t received, std::uint64_t expected,
                                double bytesPerSecond, const NumberFormat& format);

private:
    SceneObject& shown();

    std::weak_ptr<const HttpRequest> m_watched;
    std::chrono::steady_clock::time_point m_started;
};

} // namespace flowlens
