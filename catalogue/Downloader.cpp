#include "catalogue/Downloader.h"

#include "catalogue/DatasetAddress.h"

#include "platform/assets/BundleLoader.h"
#include "platform/engine/Engine.h"
#include "platform/services/Files.h"
#include "platform/services/Http.h"
#include "platform/services/TextForms.h"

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
    for (const std::string& path : m_engine->files().listFiles(storeFolder()).paths) {
        listing.m_fileNames.insert(lastSegment(path));
    }
    return listing;
}

bool Downloader::StoreContents::holdsBundleOf(const std::string& assetName) const {
    // Names CheckForDownload refuses (".", "", ...) are not stored, whatever files the store
    // holds: ".glb" and "..glb" belong to no dataset.
    return isSafeName(assetName) && m_fileNames.count(assetName + kBundleExtension) != 0;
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

Task Downloader::DownloadAssetFile(std::string bundleURL) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
    unloadAssets();
    refusal.clear();
    co_await nextFrame();

    const std::string name = lastSegment(bundleURL);
    if (!isSafeName(name)) {
        log.plain("\"" + name + "\" is not a dataset name of the local store");
        endWithoutTemplate();
        co_return;
    }
    const std::string bundlePath = storePath(name, kBundleExtension);
    // The store and the temporary folder must be this app's own: a link would put the download
    // somewhere else, and another flowlens on the data folder owns what is in them.
    for (const std::string& folder : {storeFolder(), downloadTempFolder()}) {
        if (const FileStatus writable = engine.files().checkWritableFolder(folder);
            !writable.ok()) {
            log.error(writable.error);
            refusal = writable.error;
            endWithoutTemplate();
            co_return;
        }
    }
    engine.files().createFolder(storeFolder());
    log.plain(bundlePath);
    auto download = engine.http().getToFile(requestAddress(bundleURL), bundlePath,
                                            downloadTempFolder(), bundleLimits(true));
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

    log.plain("Loading the bundle from file");
    auto open = engine.bundles().openFileAsync(bundlePath);
    co_await open;
    auto templates = holdOpenedBundle(*open);
    if (!templates) {
        if (savedNow) {
            // What the server sent is no bundle: it must not count as a stored dataset.
            engine.files().deleteFile(bundlePath);
            log.plain("Removed " + bundlePath + ", which is not a bundle that can be loaded");
        }
        co_return;
    }
    co_await templates;
    if (!finalizeTemplates(*templates)) {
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
        downloading = false;
    } else {
        log.error(description->errorText());
        JsonText = "";
        downloading = false;
    }
    co_await nextFrame();
}

Task Downloader::LoadFromFile(std::string assetName) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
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
