#include "catalogue/Downloader.h"

#include "catalogue/DatasetAddress.h"

#include "platform/assets/BundleLoader.h"
#include "platform/engine/Engine.h"
#include "platform/services/Files.h"
#include "platform/services/Http.h"
#include "platform/services/TextForms.h"

#include <random>
#include <string_view>

namespace flowlens {

Downloader::Downloader(Engine& engine) : JsonText(""), m_engine(&engine) {}

std::string Downloader::storeFolder() const {
    return m_engine->files().persistentDataPath() + "/assetbundles/";
}

std::string Downloader::downloadTempFolder() const {
    return m_engine->files().persistentDataPath() + "/downloads-in-progress/";
}

HttpLimits Downloader::bundleLimits(bool intoStore) const {
    return HttpLimits{intoStore ? limits.storedBundleBytes : limits.viewOnceBundleBytes,
                      "the dataset", limits.downloadSeconds};
}

HttpLimits Downloader::descriptionLimits() const {
    return HttpLimits{limits.descriptionBytes, "the dataset description", limits.downloadSeconds};
}

std::string Downloader::descriptionAddress(const std::string& address) {
    const std::size_t slash = address.rfind('/');
    const std::size_t dot = address.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        return address.substr(0, dot) + ".json";
    }
    return address + ".json";
}

std::string Downloader::lastSegment(const std::string& address) {
    const std::size_t slash = address.rfind('/');
    return slash == std::string::npos ? address : address.substr(slash + 1);
}

bool Downloader::isSafeName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

std::string Downloader::storePath(const std::string& name, const std::string& suffix) const {
    if (!isSafeName(name)) {
        throw PlatformError("\"" + name + "\" is not a dataset name of the local store");
    }
    return storeFolder() + name + suffix;
}

bool Downloader::CheckForDownload(const std::string& assetName) const {
    if (!isSafeName(assetName) || !storeIsOwn()) {
        return false;
    }
    return m_engine->files().exists(storePath(assetName, kBundleExtension));
}

bool Downloader::storeIsOwn() const {
    return m_engine->files().checkOwnFolder(storeFolder()).ok();
}

Downloader::StoreContents Downloader::storeContents() const {
    StoreContents listing;
    if (!storeIsOwn()) {
        return listing;
    }
    const std::vector<std::string> paths = m_engine->files().listFiles(storeFolder()).paths;
    const std::string_view extension = kBundleExtension;
    listing.m_slots.resize(16);
    while (listing.m_slots.size() < 2 * paths.size()) {
        listing.m_slots.resize(listing.m_slots.size() * 2);
    }
    for (const std::string& path : paths) {
        std::string_view name = path;
        name.remove_prefix(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
        if (name.size() > extension.size() &&
            name.substr(name.size() - extension.size()) == extension) {
            listing.add(name.substr(0, name.size() - extension.size()));
        }
    }
    return listing;
}

void Downloader::StoreContents::add(std::string_view assetName) {
    if (contains(assetName)) {
        return;
    }
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>()(assetName));
    const std::size_t mask = m_slots.size() - 1;
    std::size_t slot = hash & mask;
    while (m_slots[slot].index != 0) {
        slot = (slot + 1) & mask;
    }
    m_names.emplace_back(m_block.size(), assetName.size());
    m_block.append(assetName);
    m_slots[slot] = {hash, static_cast<std::uint32_t>(m_names.size())};
}

bool Downloader::StoreContents::contains(std::string_view assetName) const {
    if (m_slots.empty()) {
        return false;
    }
    const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>()(assetName));
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t slot = hash & mask; m_slots[slot].index != 0; slot = (slot + 1) & mask) {
        if (m_slots[slot].hash != hash) {
            continue;
        }
        const auto& [offset, length] = m_names[m_slots[slot].index - 1];
        if (std::string_view(m_block).substr(offset, length) == assetName) {
            return true;
        }
    }
    return false;
}

bool Downloader::StoreContents::holdsBundleOf(const std::string& assetName) const {
    // Names CheckForDownload refuses (".", "", ...) are not stored, whatever files the store
    // holds: ".glb" and "..glb" belong to no dataset.
    return isSafeName(assetName) && contains(assetName);
}

void Downloader::DeleteFile(const std::string& assetName) {
    Files& files = m_engine->files();
    const std::string bundle = storePath(assetName, kBundleExtension);
    refusal.clear();
    if (const FileStatus writable = files.checkWritableFolder(storeFolder()); !writable.ok()) {
        m_engine->log().plain(writable.error);
        refusal = writable.error;
        return;
    }
    for (const std::string& path : {bundle, descriptionAddress(bundle)}) {
        const FileStatus status = files.deleteFile(path);
        if (!status.ok()) {
            m_engine->log().plain(status.error);
        }
    }
}

void Downloader::unloadAssets() {
    if (objAsset) {
        objAsset->unload();
        objAsset.reset();
    }
}

void Downloader::endWithoutTemplate() {
    obj.reset();
    JsonText = "";
    downloading = false;
}

std::shared_ptr<TemplateLoadRequest> Downloader::holdOpenedBundle(BundleFileRequest& open) {
    Log& log = m_engine->log();
    log.plain("Caching the Asset Bundle");
    objAsset = open.takeBundle();
    if (!objAsset) {
        log.plain("Failed to load Assetbundle");
        log.plain(open.errorText());
        endWithoutTemplate();
        return nullptr;
    }
    log.plain(kLoadingTemplatesLine);
    return objAsset->loadAllTemplatesAsync();
}

bool Downloader::finalizeTemplates(const TemplateLoadRequest& request) {
    m_engine->log().plain(kFinalizingTemplatesLine);
    if (!takeFirstTemplate(request.templates())) {
        endWithoutTemplate();
        return false;
    }
    return true;
}

bool Downloader::takeFirstTemplate(const std::vector<Handle<SceneObject>>& templates) {
    Log& log = m_engine->log();
    if (templates.empty() || !templates.front()) {
        log.plain("The bundle holds no object template");
        return false;
    }
    SceneObject& first = *templates.front();
    if (first.childCount() == 0) {
        log.plain("The object template \"" + first.name() + "\" has no child");
        return false;
    }
    log.plain(first.name() + " , " + first.child(0).name());
    obj = templates.front();
    return true;
}

Task Downloader::DownloadAsset(std::string bundleURL) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
    refusal.clear();
    notSaved.clear();
    unloadAssets();
    co_await nextFrame();

    auto request = engine.bundles().requestBundle(engine.http(), requestAddress(bundleURL),
                                                  bundleLimits(false));
    m_transfer = request->httpRequest();
    co_await request;
    const HttpResult result = request->result();
    if (result == HttpResult::ConnectionError || result == HttpResult::ProtocolError) {
        log.plain(request->errorText());
        downloading = false;
        co_await nextFrame();
    } else if (result != HttpResult::Success) {
        // Not a bundle this program can load: nothing is shown for it.
        log.plain(request->errorText());
        endWithoutTemplate();
        co_return;
    } else {
        objAsset = request->takeBundle();
        const std::vector<BundleAsset> assets = objAsset->loadAllAssets();
        if (assets.empty()) {
            log.plain("The bundle holds no assets");
            endWithoutTemplate();
            co_return;
        }
        log.plain(assets.front().name());
        obj = assets.front().isTemplate() ? assets.front().object : Handle<SceneObject>();
        co_await nextFrame();
    }
    request.reset();

    auto description =
        engine.http().getAsync(requestAddress(descriptionAddress(bundleURL)), descriptionLimits());
    co_await description;
    // A description over its cap fails as a data processing error: logged, not shown.
    if (description->result() != HttpResult::Success) {
        log.plain(description->errorText());
        downloading = false;
        JsonText = "";
        co_await nextFrame();
    } else {
        JsonText = description->text();
        downloading = false;
        co_await nextFrame();
    }
}

std::string Downloader::saveRefusal() const {
    for (const std::string& folder : {storeFolder(), downloadTempFolder()}) {
        if (const FileStatus writable = m_engine->files().checkWritableFolder(folder);
            !writable.ok()) {
            return writable.error;
        }
    }
    return "";
}

std::string Downloader::stagingPath() const {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // Frame thread only (the web build has no thread-local storage).
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, kLetters.size() - 1);
    std::string path;
    do {
        std::string name = "download-";
        for (int k = 0; k < 6; ++k) {
            name += kLetters[pick(random)];
        }
        path = downloadTempFolder() + name + ".part";
    } while (m_engine->files().exists(path));
    return path;
}

Task Downloader::DownloadAssetFile(std::string bundleURL) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
    refusal.clear();
    notSaved.clear();
    const std::string name = lastSegment(bundleURL);
    // Refused before anything changes: the dataset shown so far stays shown. The store and the
    // temporary folder must be this app's own (a link would put the download somewhere else),
    // and another flowlens on the data folder owns what is in them.
    if (!isSafeName(name)) {
        refusal = "\"" + name + "\" is not a dataset name of the local store";
        log.plain(refusal);
        downloading = false;
        co_return;
    }
    refusal = saveRefusal();
    if (!refusal.empty()) {
        log.error(refusal);
        downloading = false;
        co_return;
    }
    unloadAssets();
    co_await nextFrame();

    const std::string bundlePath = storePath(name, kBundleExtension);
    engine.files().createFolder(storeFolder());
    log.plain(bundlePath);
    // The bundle waits beside the store until its description is whole.
    const std::string staged = stagingPath();
    auto download = engine.http().getToFile(requestAddress(bundleURL), staged, downloadTempFolder(),
                                            bundleLimits(true));
    m_transfer = download;
    co_await download;
    const bool savedNow = download->result() == HttpResult::Success;
    if (savedNow) {
        log.plain("File successfully downloaded and saved to " + bundlePath);
    } else {
        log.error(download->errorText());
    }
    download.reset();
    unloadAssets();
    co_await nextFrame();

    // A download that failed leaves the store as it was: what it holds under the name, if
    // anything, is opened.
    const std::string opened = savedNow ? staged : bundlePath;
    const auto dropStaged = [&] {
        if (savedNow) {
            engine.files().deleteFile(staged);
        }
    };
    log.plain("Loading the bundle from file");
    auto open = engine.bundles().openFileAsync(opened);
    co_await open;
    auto templates = holdOpenedBundle(*open);
    if (!templates) {
        if (savedNow) {
            // What the server sent is no bundle: it must not count as a stored dataset.
            log.plain("Not saved to " + bundlePath + ": it is not a bundle that can be loaded");
        }
        dropStaged();
        co_return;
    }
    co_await templates;
    if (!finalizeTemplates(*templates)) {
        dropStaged();
        co_return;
    }

    const std::string descriptionURL = requestAddress(descriptionAddress(bundleURL));
    log.plain(descriptionURL);
    const std::string descriptionPath = storePath(name, ".json");
    auto description = engine.http().getToFile(descriptionURL, descriptionPath,
                                               downloadTempFolder(), descriptionLimits());
    co_await description;
    if (description->result() == HttpResult::Success) {
        log.plain("File successfully downloaded and saved to " + descriptionPath);
        // A stored description has the cap of a downloaded one: a huge file is not read whole.
        const FileText text =
            engine.files().readTextAtMost(descriptionPath, limits.descriptionBytes);
        if (!text.ok()) {
            log.plain(text.error);
        }
        JsonText = text.ok() ? text.text : "";
        if (savedNow) {
            // The pair is whole: the bundle goes into the store, and the dataset counts as
            // stored from now on.
            if (const FileStatus moved = engine.files().moveFile(staged, bundlePath); !moved.ok()) {
                log.error(moved.error);
                notSaved = moved.error;
                dropStaged();
            }
        }
        downloading = false;
    } else {
        log.error(description->errorText());
        JsonText = "";
        if (savedNow) {
            // Without its description the dataset would count as stored yet show no legend,
            // orientation or scale, and nothing would fetch the description again.
            log.plain("Not saved to " + bundlePath + ": its description could not be downloaded");
            notSaved = "its description could not be downloaded: " + description->errorText();
            dropStaged();
        }
        downloading = false;
    }
    co_await nextFrame();
}

bool Downloader::lacksDescription(const std::string& assetName) const {
    if (!CheckForDownload(assetName)) {
        return false;
    }
    return !m_engine->files().exists(storePath(assetName, ".json"));
}

Task Downloader::FetchMissingDescriptions(std::vector<std::string> bundleURLs) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
    for (const std::string& bundleURL : bundleURLs) {
        const std::string name = lastSegment(bundleURL);
        if (!isSafeName(name) || !lacksDescription(name) || !saveRefusal().empty()) {
            continue;
        }
        const std::string descriptionURL = requestAddress(descriptionAddress(bundleURL));
        const std::string descriptionPath = storePath(name, ".json");
        log.plain("The stored dataset \"" + name + "\" has no description; fetching it again");
        log.plain(descriptionURL);
        auto description = engine.http().getToFile(descriptionURL, descriptionPath,
                                                   downloadTempFolder(), descriptionLimits());
        co_await description;
        if (description->result() != HttpResult::Success) {
            log.error(description->errorText());
            continue;
        }
        log.plain("File successfully downloaded and saved to " + descriptionPath);
        // Deleted while its description arrived: no description without its bundle.
        if (!CheckForDownload(name)) {
            engine.files().deleteFile(descriptionPath);
        }
    }
}

Task Downloader::LoadFromFile(std::string assetName) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
    refusal.clear();
    notSaved.clear();
    unloadAssets();
    if (!isSafeName(assetName)) {
        log.plain("\"" + assetName + "\" is not a dataset name of the local store");
        endWithoutTemplate();
        co_return;
    }

    if (const FileStatus own = engine.files().checkOwnFolder(storeFolder()); !own.ok()) {
        log.error(own.error);
        endWithoutTemplate();
        co_return;
    }
    const std::string bundlePath = storePath(assetName, kBundleExtension);
    log.plain("Loading the bundle from file");
    auto open = engine.bundles().openFileAsync(bundlePath);
    co_await open;
    auto templates = holdOpenedBundle(*open);
    if (!templates) {
        co_return;
    }
    co_await templates;
    if (!finalizeTemplates(*templates)) {
        co_return;
    }

    const std::string descriptionPath = descriptionAddress(bundlePath);
    if (engine.files().exists(descriptionPath)) {
        log.plain("Json Exists");
        // A stored description has the cap of a downloaded one: a huge file is not read whole.
        const FileText text =
            engine.files().readTextAtMost(descriptionPath, limits.descriptionBytes);
        if (!text.ok()) {
            log.plain(text.error);
        }
        JsonText = text.ok() ? text.text : "";
    } else {
        JsonText = "";
    }
    downloading = false;
    co_await nextFrame();
}

} // namespace flowlens
