#include "catalogue/DropdownSelection.h"

#include "catalogue/DatasetAddress.h"
#include "catalogue/DatasetView.h"

#include "description/Colorlegendscript.h"
#include "platform/engine/ArAnchor.h"
#include "platform/engine/Engine.h"
#include "platform/services/Browser.h"
#include "platform/services/Files.h"
#include "platform/services/Http.h"
#include "platform/services/NumberFormat.h"
#include "platform/services/Reachability.h"
#include "platform/services/Regex.h"
#include "platform/services/TextForms.h"

#include <charconv>
#include <cmath>

namespace flowlens {

namespace {
constexpr const char* kHeading = "Select dataset";
constexpr const char* kCheckMark = " \u2713";

// A name for a log line: control characters written as \xNN.
std::string printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
// The description as the log shows it: at most `limit` bytes, and a note of how many were left
// out, so that a description of 200 MB does not become a log of 200 MB.
std::string loggedDescription(const std::string& text, std::uint64_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    return text.substr(0, static_cast<std::size_t>(limit)) + "\n... (" +
           std::to_string(text.size() - limit) + " more bytes of the description not logged)";
}
} // namespace

void DropdownSelection::show(const Handle<SceneObject>& object, bool active) {
    if (SceneObject* o = object.get()) {
        o->setActive(active);
    }
}

void DropdownSelection::showListingNote(const std::string& note) {
    const std::string shown =
        note.empty() ? storeNote : (storeNote.empty() ? note : note + "\n" + storeNote);
    if (Text* label = listingStatusText.get()) {
        label->setText(shown);
        label->sceneObject().setActive(!shown.empty());
    }
}

bool DropdownSelection::reachable() const {
    return isReachable(engine().reachability().reachable());
}

const std::string& DropdownSelection::dataset(int index) const {
    if (index < 0 || index >= static_cast<int>(onlineDatasets.size())) {
        throw IndexError("Dataset " + std::to_string(index) + " is not in the dataset list (" +
                         std::to_string(onlineDatasets.size()) + " datasets)");
    }
    return onlineDatasets[static_cast<std::size_t>(index)];
}

// ---- listing -------------------------------------------------------------------------------

void DropdownSelection::start() {
    Engine& e = engine();
    onlineDatasets.clear();
    const std::string store = e.files().persistentDataPath() + "/assetbundles/";
    // Said once per scene, in the log and under the dropdown: the store is a link to elsewhere
    // (nothing is listed, loaded, saved or deleted there), or it cannot take saves or deletions
    // (another flowlens uses the data folder).
    storeNote.clear();
    const FileStatus own = e.files().checkOwnFolder(store);
    if (!own.ok()) {
        log().error(own.error);
        storeNote = own.error;
    } else if (const FileStatus writable = e.files().checkWritableFolder(store); !writable.ok()) {
        log().plain(writable.error);
        storeNote = writable.error;
    } else if (const FileStatus created = e.files().createFolder(store); !created.ok()) {
        log().plain(created.error);
    }
    showListingNote("");
    testData = own.ok() ? e.files().listFiles(store).paths : std::vector<std::string>{};

    bool listed = false;
    if (reachable()) {
        showOwner(reconnectSymbol, false);
        listed = DirectoryListingURL(directoryURL);
    } else {
        log().plain("Error. Check internet connection!");
        show(reconnectPrompt, true);
        StoreListing();
    }

    downloader = std::make_unique<Downloader>(e);
    downloader->limits = limits;
    // A large dataset saved while it was shown becomes stored later: its entry gains " ✓" then.
    downloader->storedLater = [this] { RepopulateDropdown(); };

    auto on = [this](const Handle<Button>& button, void (DropdownSelection::*op)()) {
        (*button).onClick.addListener(*this, [this, op] { (this->*op)(); });
    };
    on(reconnectButton, &DropdownSelection::Reconnect);
    on(proceedOffline, &DropdownSelection::ProceedOffline);
    on(downloadYesButton, &DropdownSelection::YesButtonFunction);
    on(downloadNoButton, &DropdownSelection::NoButtonFunction);
    on(deleteFromDeviceButton, &DropdownSelection::PromptDeletion);
    on(deleteYes, &DropdownSelection::DeleteFile);
    on(deleteNo, &DropdownSelection::CancelDeletePrompt);
    on(reconnectSymbol, &DropdownSelection::CallInternetprompt);

    Dropdown* component = (*dropdownObject).getComponent<Dropdown>();
    if (!component) {
        throw MissingObjectError("\"" + dropdownObject->name() + "\" has no dropdown");
    }
    dropdown = Handle<Dropdown>(component);
    RepopulateDropdown();
    dropdown->setValue(0);
    dropdown->onValueChanged.addListener(*this, [this](int) { DropdownItemSelected(*dropdown); });
    if (listed) {
        FetchMissingDescriptions();
    }
}

void DropdownSelection::FetchMissingDescriptions() {
    std::vector<std::string> missing;
    for (const std::string& name : onlineDatasets) {
        if (downloader->lacksDescription(name)) {
            missing.push_back(directoryURL + name);
        }
    }
    if (!missing.empty()) {
        startTask(downloader->FetchMissingDescriptions(std::move(missing)));
    }
}

bool DropdownSelection::DirectoryListingURL(const std::string& uri) {
    Engine& e = engine();
    // The page blocks the frame: its size and time are bounded, so a server that sends for ever
    // or drips a byte now and then holds the screen for listingSeconds at most.
    const HttpResponse page = e.http().get(
        uri, HttpLimits{limits.listingBytes, "the dataset list", limits.listingSeconds});
    if (!page.ok()) {
        // Without the directory the user can still open stored datasets and retry.
        log().plain(page.errorText);
        show(reconnectPrompt, true);
        StoreListing();
        showListingNote("The dataset directory could not be read (" + page.errorText + "). " +
                        (onlineDatasets.empty()
                             ? "No datasets are stored on this device either."
                             : "The list shows the datasets stored on this device."));
        return false;
    }
    showListingNote("");
    const RegexCompilation compiled = e.regex().compile(kListingPattern);
    if (!compiled.ok()) {
        throw PlatformError(compiled.error);
    }
    // A match never spans a line ("." stops at a line feed), so each line is searched with a
    // bound of its own: one pathological line is skipped instead of ending the whole search.
    const RegexSearch search = compiled.pattern->findAllByLine(page.body);
    if (search.skippedLines > 0) {
        const std::string lines =
            std::to_string(search.skippedLines) + (search.skippedLines == 1 ? " line" : " lines");
        log().plain(search.error + "; " + lines + " of the dataset list skipped");
        startTask(ShowListingNote(lines + " of the dataset list could not be read"));
    } else if (!search.ok()) {
        log().plain(search.error);
    }
    if (search.matches.empty()) {
        log().plain("parse failed.");
        return true;
    }
    for (const RegexMatch& match : search.matches) {
        const auto group = match.group("name");
        if (!group) {
            continue;
        }
        const std::string name(*group);
        if (name == "Parent Directory" || name == "Description" ||
            match.value().find(".json") != std::string_view::npos) {
            continue;
        }
        if (!Downloader::isSafeName(name)) {
            log().plain("Not listed, the name would leave the local store: \"" + printable(name) +
                        "\"");
            continue;
        }
        if (isDotSegment(name)) {
            // "&#46;&#46;" would be a request for the directory's parent, whatever the encoding.
            log().plain("Not listed, the name is no file of the dataset directory: \"" +
                        printable(name) + "\"");
            continue;
        }
        onlineDatasets.push_back(name);
    }
    return true;
}

Task DropdownSelection::ShowListingNote(std::string note) {
    // The start hooks after this one set the status line for the scene ("Searching for the
    // marker"); the note joins what they show instead of being overwritten by it.
    co_await nextFrame();
    Text& status = *statusText;
    status.setText(status.text.empty() ? note : status.text + " (" + note + ")");
}

void DropdownSelection::StoreListing() {
    const std::string store = engine().files().persistentDataPath() + "/assetbundles/";
    // A store that is a link to elsewhere lists nothing (the start hook said why).
    if (!engine().files().checkOwnFolder(store).ok()) {
        testData.clear();
        return;
    }
    testData = engine().files().listFiles(store).paths;
    for (const std::string& path : testData) {
        if (path.find(".json") != std::string::npos) {
            continue;
        }
        std::string fileName = path.substr(path.rfind('/') + 1);
        const std::size_t dot = fileName.rfind('.');
        if (dot != std::string::npos) {
            fileName.resize(dot);
        }
        onlineDatasets.push_back(fileName);
    }
}

std::string DropdownSelection::Parser(const std::string& text, char c) {
    std::string out = text;
    for (char& ch : out) {
        if (ch == c) {
            ch = ' ';
        }
    }
    return out;
}

void DropdownSelection::RepopulateDropdown() {
    Dropdown& d = *dropdown;
    d.clearOptions();
    d.addOption(kHeading);
    const Downloader::StoreContents stored = downloader->storeContents();
    for (const std::string& name : onlineDatasets) {
        if (name.find(".json") != std::string::npos) {
            continue;
        }
        std::string option = Parser(name, '_');
        if (stored.holdsBundleOf(name)) {
            option += kCheckMark;
        }
        d.addOption(std::move(option));
    }
}

void DropdownSelection::Reconnect() {
    if (!reachable()) {
        return;
    }
    requestOffline = false;
    onlineDatasets.clear();
    showOwner(reconnectSymbol, false);
    show(reconnectPrompt, false);
    const bool listed = DirectoryListingURL(directoryURL);
    RepopulateDropdown();
    if (listed) {
        FetchMissingDescriptions();
    }
}

void DropdownSelection::ProceedOffline() {
    requestOffline = true;
    onlineDatasets.clear();
    show(reconnectPrompt, false);
    showOwner(reconnectSymbol, true);
    StoreListing();
    RepopulateDropdown();
}

void DropdownSelection::CallInternetprompt() {
    show(reconnectPrompt, true);
}

// ---- selection -----------------------------------------------------------------------------

void DropdownSelection::DropdownItemSelected(Dropdown& drop) {
    const int k = drop.value();
    if (k >= 1) {
        log().plain(drop.optionText(k) + " " + dataset(k - 1));
        log().plain(formatInteger(k));
    }
    showOwner(deleteFromDeviceButton, false);
    if (k == 0) {
        return;
    }
    const std::string name = dataset(k - 1);
    activeURL = directoryURL + name;
    log().plain(activeURL);

    downloader->downloading = true;
    show(UILoadingAnimation_Instance, true);
    dropdown->interactable = false;

    if (downloader->CheckForDownload(name)) {
        (*statusText).setText("Loading from device...");
        fileIsDownloaded = true;
        showOwner(deleteFromDeviceButton, true);
        beginLoad();
        startTask(downloader->LoadFromFile(name));
        startTask(WaitForDownload());
    } else {
        fileIsDownloaded = false;
        show(downloadPrompt, true);
        (*downloadPromptText)
            .setText("Would you like to save this file (" + GetFileSize(activeURL) +
                     ") on your device or just visualize it once?");
    }
}

std::string DropdownSelection::GetFileSize(const std::string& uri) {
    // A size that cannot be learnt leaves the question readable; both answers still work.
    const HttpResponse response = engine().http().head(
        requestAddress(uri), HttpLimits{0, "the size query", limits.sizeQuerySeconds});
    const auto length = response.ok() ? response.header("Content-Length") : std::nullopt;
    return sizeText(length.value_or(""));
}

std::string DropdownSelection::sizeText(std::string_view contentLength) {
    // Only a length a file can have is shown: digits that fit a signed 64-bit count. Anything
    // else (negative, 10^30, a fraction, words) is not a size at all.
    static const std::string kUnknown = "unknown size";
    std::int64_t count = 0;
    const char* end = contentLength.data() + contentLength.size();
    const auto [ptr, ec] = std::from_chars(contentLength.data(), end, count);
    if (contentLength.empty() || contentLength.front() == '-' || ec != std::errc() || ptr != end) {
        return kUnknown;
    }
    const float bytes = static_cast<float>(count);
    const float megabytes = bytes * 0.0009765625f * 0.0009765625f;
    // The default rounding mode takes halves to the even neighbour. The largest count gives
    // 8.8e12, well inside the range of the integer it is written as.
    const double whole = std::nearbyint(static_cast<double>(megabytes));
    return formatInteger(static_cast<std::int64_t>(whole)) + " MB";
}

void DropdownSelection::YesButtonFunction() {
    (*statusText).setText("Downloading to device...");
    fileIsDownloaded = true;
    beginLoad();
    startTask(downloader->DownloadAssetFile(activeURL));
    startTask(WaitForDownload());
    show(downloadPrompt, false);
}

void DropdownSelection::NoButtonFunction() {
    (*statusText).setText("Downloading to cache...");
    beginLoad();
    startTask(downloader->DownloadAsset(activeURL));
    startTask(WaitForDownload());
    show(downloadPrompt, false);
}

void DropdownSelection::beginLoad() {
    if (!m_loading) {
        const Colorlegendscript* shown = legend.get();
        m_legendShownBeforeLoad = shown != nullptr && shown->sceneObject().activeSelf();
    }
    m_loading = true;
    showOwner(legend, false);
}

Task DropdownSelection::WaitForDownload() {
    while (downloader->downloading) {
        co_await seconds(0.1f);
    }
    m_loading = false;
    const std::string& refusal = downloader->refusal;
    if (!refusal.empty()) {
        // A save refused before it began changed nothing: what is shown stays, and the status
        // says why.
        showOwner(legend, m_legendShownBeforeLoad);
        (*statusText).setText("Loading from file failed (" + refusal + ")");
        show(UILoadingAnimation_Instance, false);
        dropdown->interactable = true;
        RepopulateDropdown();
        co_return;
    }
    // A load that obtained no template is not reported as a success.
    const bool gotTemplate = static_cast<bool>(downloader->obj);
    if (fileIsDownloaded) {
        const std::string& notSaved = downloader->notSaved;
        (*statusText)
            .setText(!gotTemplate       ? "Loading from file failed"
                     : notSaved.empty() ? "Loading from file successful"
                                        : "Loading from file successful (not saved on the "
                                          "device: " +
                                              notSaved + ")");
    } else {
        (*statusText).setText(gotTemplate ? "Downloading successful" : "Downloading failed");
    }
    show(UILoadingAnimation_Instance, false);
    dropdown->interactable = true;
    SetNewObject();
    RepopulateDropdown();
}

void DropdownSelection::SetNewObject() {
    showOwner(legend, true);
    obj = downloader->obj;
    if (!obj) {
        log().plain("null Object in Change Function");
    }
    for (const Handle<ArAnchor>& anchor : anchors) {
        ArAnchor* a = anchor.get();
        if (!a) {
            continue;
        }
        // Hidden visualizers (their marker is paused) get the dataset too; an anchor whose
        // marker was lost has none and is skipped.
        const auto visualizers = a->sceneObject().getComponentsInChildren<DatasetView>();
        if (visualizers.empty()) {
            continue;
        }
        visualizers.front()->ChangeObject(obj);
    }
    log().plain(loggedDescription(downloader->JsonText, limits.loggedDescriptionBytes));
    if (downloader->JsonText != "") {
        (*legend).upadteLegend(downloader->JsonText);
    } else {
        showOwner(legend, false);
    }
}

// ---- deletion, explanation, links ------------------------------------------------------------

void DropdownSelection::PromptDeletion() {
    show(deletionPrompt, true);
    (*deletionPromptText)
        .setText("Do you want to permanently delete this file (" + GetFileSize(activeURL) +
                 ") from your device storage?");
}

void DropdownSelection::DeleteFile() {
    const int i = dropdown->value() - 1;
    const std::string name = dataset(i);
    downloader->DeleteFile(name);
    show(deletionPrompt, false);
    if (!downloader->refusal.empty()) {
        (*statusText).setText("The file was not deleted (" + downloader->refusal + ")");
    } else if (!reachable()) {
        // Offline the list is the store's: the deleted dataset leaves it (a refused one stays).
        for (auto it = onlineDatasets.begin(); it != onlineDatasets.end(); ++it) {
            if (*it == name) {
                onlineDatasets.erase(it);
                break;
            }
        }
    }
    RepopulateDropdown();
    showOwner(deleteFromDeviceButton, false);
}

void DropdownSelection::CancelDeletePrompt() {
    show(deletionPrompt, false);
}

void DropdownSelection::CancelDownloadPrompt() {
    show(downloadPrompt, false);
}

void DropdownSelection::showExplanation() {
    show(explanationCanvas, true);
}

void DropdownSelection::disableExplanation() {
    show(explanationCanvas, false);
}

std::string DropdownSelection::informationPageURL() {
    // The page belongs to the publisher of the app, whatever directory a run was pointed at:
    // a local test server has no such page.
    const std::string_view directory = kDefaultDirectory;
    const std::size_t scheme = directory.find("://");
    const std::size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t hostEnd = directory.find('/', hostStart);
    return "https://" + std::string(directory.substr(hostStart, hostEnd - hostStart)) + "/ar/";
}

namespace {
void openPage(Engine& engine, const std::string& url) {
    const BrowserResult result = engine.browser().open(url);
    if (!result.ok()) {
        engine.log().plain(result.error);
    }
}
} // namespace

void DropdownSelection::UrlTrelis() {
    openPage(engine(), researchGroupURL);
}

void DropdownSelection::UrlARPage() {
    openPage(engine(), informationPageURL());
}

void DropdownSelection::UrlQuenby() {
    openPage(engine(), institutionURL);
}

} // namespace flowlens
