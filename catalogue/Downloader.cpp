#include "catalogue/Downloader.h"

#include "catalogue/DatasetAddress.h"

#include "platform/assets/BundleLoader.h"
#include "platform/assets/SavingRangeSource.h"
#include "platform/engine/Engine.h"
#include "platform/services/Files.h"
#include "platform/services/Http.h"
#include "platform/services/TextForms.h"

#include <functional>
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
    // The dot counts only within the last segment: "x/flow.glb" becomes "x/flow.json", while
    // "a.b/flow" has its dot at 1 before the slash at 3 and becomes "a.b/flow.json". Addresses and
    // store paths both go through here.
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
    // Read as unsigned, because with a signed char the bytes of a UTF-8 name from 0x80 up would be
    // negative and be refused as control characters.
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
    // With no bundle held this does nothing, so repeated calls are harmless. obj and JsonText keep
    // their values.
    if (objAsset) {
        objAsset->unload();
        objAsset.reset();
    }
}

// Empties what the selection reads before clearing the flag it polls, so the ended load shows up
// as one without a template. A bundle already taken stays in objAsset until the next unloadAssets.
void Downloader::endWithoutTemplate() {
    obj.reset();
    JsonText = "";
    downloading = false;
}

std::shared_ptr<TemplateLoadRequest> Downloader::holdOpenedBundle(BundleFileRequest& open) {
    return holdBundle(open.takeBundle(), open.errorText());
}

std::shared_ptr<TemplateLoadRequest> Downloader::holdBundle(std::unique_ptr<AssetBundle> bundle,
                                                            const std::string& error) {
    Log& log = m_engine->log();
    log.plain("Caching the Asset Bundle");
    objAsset = std::move(bundle);
    if (!objAsset) {
        log.plain("Failed to load Assetbundle");
        log.plain(error);
        endWithoutTemplate();
        return nullptr;
    }
    log.plain(kLoadingTemplatesLine);
    return objAsset->loadAllTemplatesAsync();
}

std::shared_ptr<SteppedOpenRequest> Downloader::openStoredSteps(const std::string& path) {
    auto source = FileRangeSource::open(path);
    if (!source) {
        return nullptr; // the whole read gives the error, as before
    }
    return m_engine->bundles().openStepped(std::move(source).value());
}

void Downloader::pumpSteps(StepStream& steps) {
    steps.pump();
    for (const std::string& error : steps.takeErrors()) {
        m_engine->log().plain(error);
    }
}

// On success the flag stays set, because the caller still has the description to read; on failure
// the load is over.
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
    // The log line below reads child(0), so a template without children has to be turned away
    // before it.
    if (first.childCount() == 0) {
        log.plain("The object template \"" + first.name() + "\" has no child");
        return false;
    }
    log.plain(first.name() + " , " + first.child(0).name());
    obj = templates.front();
    return true;
}

// Moves the window of time steps of a held bundle read a step at a time on, once a frame (as
// the frame loop polls it), until the bundle is released; done at once for a bundle read whole.
// When its file changes on the server, the head is read again (`reopen`) and the steps follow
// the new version if it has the old one's layout; otherwise, or without `reopen`, no more steps
// are read: the steps shown never mix two versions.
class Downloader::StepPump final : public AsyncOperation {
public:
    using Reopen = std::function<std::shared_ptr<BundleRangeRequest>()>;
    // With `until`: done once that request is (a save going on while its steps play).
    // The pump holds its stream weakly: `steps` is only looked at.
    StepPump(Downloader& owner, const std::shared_ptr<StepStream>& steps, Reopen reopen = {},
             std::shared_ptr<HttpRequest> until = nullptr)
        : m_owner(&owner), m_steps(steps), m_reopen(std::move(reopen)), m_until(std::move(until)) {}
    bool isDone() const override {
        if (m_until && m_until->isDone()) {
            return true;
        }
        const auto steps = m_steps.lock();
        if (!steps) {
            return !m_until;
        }
        if (m_until && steps->source().changed()) {
            // A save whose file changed on the server: nothing is stored, nothing mixed.
            m_owner->m_engine->log().plain(
                "The dataset changed on the server while it was saved; it is not stored");
            steps->stopReading();
            m_until->cancel();
            return true;
        }
        auto* self = const_cast<StepPump*>(this); // polling moves the pump on
        Log& log = m_owner->m_engine->log();
        if (m_reading) {
            if (!m_reading->isDone()) {
                return false;
            }
            const auto head = m_reading->takeHead();
            if (m_reading->result() == HttpResult::Success && head &&
                steps->restart(head, m_reading->source())) {
                log.plain("The dataset's time steps are read again from its new version");
            } else {
                log.plain("The dataset's new version cannot be shown in place of this one; no "
                          "more of its time steps are read: choose it again to see it");
                steps->stopReading();
            }
            self->m_reading.reset();
        } else if (steps->reading() && steps->source().changed()) {
            log.plain("The dataset changed on the server while it was shown");
            if (m_reopen && !m_reopened) {
                self->m_reopened = true; // once: a file that keeps changing is not followed
                self->m_reading = m_reopen();
                return false;
            }
            steps->stopReading();
        }
        m_owner->pumpSteps(*steps);
        return false;
    }

private:
    Downloader* m_owner;
    std::weak_ptr<StepStream> m_steps;
    Reopen m_reopen;
    std::shared_ptr<BundleRangeRequest> m_reading;
    bool m_reopened = false;
    std::shared_ptr<HttpRequest> m_until;
};

Task Downloader::DownloadAsset(std::string bundleURL) {
    Engine& engine = *m_engine;
    Log& log = engine.log();
    ++m_loads;
    refusal.clear();
    notSaved.clear();
    unloadAssets();
    co_await nextFrame();

    // A large bundle with the step index is read a step at a time by range requests, where the
    // server answers them; any other is downloaded whole, as before.
    auto request = engine.bundles().requestBundleByRanges(engine.http(), requestAddress(bundleURL),
                                                          bundleLimits(false));
    while (!request->isDone()) {
        m_transfer = request->httpRequest(); // the request under way changes as it goes
        co_await nextFrame();
    }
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
    // The first time step is shown as soon as it is there, the others follow while it plays.
    std::shared_ptr<StepStream> steps = objAsset ? objAsset->steps() : nullptr;
    while (steps && !steps->stepReady(0)) {
        steps->stepWanted(0);
        pumpSteps(*steps);
        co_await nextFrame();
    }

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
    description.reset();
    // While the bundle is held, its window of time steps follows the animation.
    // (The pump and what it is made of are named: GCC 12 destroys a temporary of a co_await
    // expression twice.)
    const StepPump::Reopen reopen = [this, bundleURL] {
        return m_engine->bundles().reopenByRanges(m_engine->http(), requestAddress(bundleURL),
                                                  bundleLimits(false));
    };
    const auto pump = std::make_shared<StepPump>(*this, std::move(steps), reopen);
    co_await pump;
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
    const std::uint64_t load = ++m_loads;
    // A large bundle is shown while it arrives: once the download has brought the file's size,
    // it is opened a step at a time from the file as it grows (a step ahead of the download, such
    // as the data at the file's end, is asked for by a range request).
    std::shared_ptr<SteppedOpenRequest> early;
    while (!download->isDone() && !(early && early->isDone())) {
        if (!early && !download->partialFile().empty() && download->bytesExpected() > 0 &&
            download->bytesExpected() >= engine.bundles().limits().readByStepsFromBytes) {
            early = engine.bundles().openStepped(std::make_shared<SavingRangeSource>(
                download, staged, engine.http(), requestAddress(bundleURL), bundleLimits(false)));
        }
        co_await nextFrame();
    }
    if (early) {
        co_await early;
    }
    if (early && !early->readWhole()) {
        log.plain("Loading the bundle from file");
        auto templates = holdBundle(early->takeBundle(), early->errorText());
        early.reset();
        if (!templates) {
            download->cancel();
            log.plain("Not saved to " + bundlePath + ": it is not a bundle that can be loaded");
            co_return;
        }
        co_await templates;
        if (!finalizeTemplates(*templates)) {
            download->cancel();
            co_return;
        }
        std::shared_ptr<StepStream> steps = objAsset ? objAsset->steps() : nullptr;
        while (steps && !steps->stepReady(0)) {
            steps->stepWanted(0);
            pumpSteps(*steps);
            co_await nextFrame();
        }
        const std::string descriptionURL = requestAddress(descriptionAddress(bundleURL));
        log.plain(descriptionURL);
        const std::string descriptionPath = storePath(name, ".json");
        auto description = engine.http().getToFile(descriptionURL, descriptionPath,
                                                   downloadTempFolder(), descriptionLimits());
        co_await description;
        const bool described = description->result() == HttpResult::Success;
        if (described) {
            log.plain("File successfully downloaded and saved to " + descriptionPath);
            const FileText text =
                engine.files().readTextAtMost(descriptionPath, limits.descriptionBytes);
            if (!text.ok()) {
                log.plain(text.error);
            }
            JsonText = text.ok() ? text.text : "";
        } else {
            log.error(description->errorText());
            JsonText = "";
            log.plain("Not saved to " + bundlePath + ": its description could not be downloaded");
            notSaved = "its description could not be downloaded: " + description->errorText();
            download->cancel();
        }
        description.reset();
        downloading = false;
        co_await nextFrame();

        // The save goes on while the steps play. The dataset is stored only once its whole file
        // is there and every step of it decodes, as a bundle that is opened before it is stored.
        const std::weak_ptr<StepStream> shown = steps;
        const auto saving =
            std::make_shared<StepPump>(*this, std::move(steps), StepPump::Reopen{}, download);
        co_await saving;
        const auto stillShown = [&] { return load == m_loads; };
        if (download->result() != HttpResult::Success) {
            if (described) {
                log.error(download->errorText());
                if (stillShown()) {
                    notSaved = download->errorText();
                }
            }
        } else if (described) {
            log.plain("File successfully downloaded and saved to " + bundlePath);
            auto problem = std::make_shared<std::string>();
            const auto check = engine.bundles().checkSteppedFile(staged, problem);
            co_await check;
            const FileStatus moved = problem->empty() ? engine.files().moveFile(staged, bundlePath)
                                                      : FileStatus{*problem};
            if (!moved.ok()) {
                log.plain("Not saved to " + bundlePath + ": " + moved.error);
                engine.files().deleteFile(staged);
                if (stillShown()) {
                    notSaved = moved.error;
                }
            } else if (storedLater) {
                storedLater();
            }
        } else {
            engine.files().deleteFile(staged);
        }
        download.reset();
        const auto pump = std::make_shared<StepPump>(*this, shown.lock());
        co_await pump;
        co_return;
    }
    early.reset();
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
    ++m_loads;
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
    std::shared_ptr<TemplateLoadRequest> templates;
    // A large bundle with the index is read a time step at a time; any other whole.
    auto stepped = openStoredSteps(bundlePath);
    if (stepped) {
        co_await stepped;
    }
    if (stepped && !stepped->readWhole()) {
        templates = holdBundle(stepped->takeBundle(), stepped->errorText());
    } else {
        auto open = engine.bundles().openFileAsync(bundlePath);
        co_await open;
        templates = holdOpenedBundle(*open);
    }
    stepped.reset();
    if (!templates) {
        co_return;
    }
    co_await templates;
    if (!finalizeTemplates(*templates)) {
        co_return;
    }
    // The first time step is shown as soon as it is there, the others follow while it plays.
    std::shared_ptr<StepStream> steps = objAsset ? objAsset->steps() : nullptr;
    while (steps && !steps->stepReady(0)) {
        steps->stepWanted(0);
        pumpSteps(*steps);
        co_await nextFrame();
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
    // While the bundle is held, its window of time steps follows the animation.
    const auto pump = std::make_shared<StepPump>(*this, std::move(steps));
    co_await pump;
}

} // namespace flowlens
