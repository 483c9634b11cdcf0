#pragma once
// Downloader: fetches a dataset's bundle and description from the dataset directory (into
// memory for one viewing, or into the local store) or loads them from the local store; holds
// the loaded bundle, its object template and the description text for the other components;
// tells whether a dataset is stored, deletes stored datasets and unloads the held bundle.
//
// The local store is the folder "<persistent data folder>/assetbundles/", holding "<name>.glb"
// (the bundle extension) and "<name>.json" for each saved dataset. Downloads into the store go
// through a temporary folder beside it and are renamed into place only when complete. A dataset
// counts as stored when its bundle is there, so a saved bundle waits in the temporary folder
// until its description is whole and is moved into the store last: a save whose description
// fails (or a run killed before it is whole) stores nothing.
//
// Ownership: owned by its DropdownSelection; its frame tasks run on that component and end with
// it. Thread: frame thread.
#include "catalogue/CatalogueLimits.h"
#include "platform/assets/AssetBundle.h"
#include "platform/assets/BundleLoader.h"
#include "platform/core/Handle.h"
#include "platform/engine/SceneObject.h"
#include "platform/engine/Task.h"
#include "platform/services/HttpLimits.h"
#include "platform/services/HttpRequest.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

class Engine;

class Downloader {
public:
    static constexpr const char* kBundleExtension = ".glb";

    // The object template of the dataset loaded last.
    Handle<SceneObject> obj;
    // The held dataset bundle.
    std::unique_ptr<AssetBundle> objAsset;
    // The busy flag of a load: set by the selection before it starts one, cleared by the load.
    bool downloading = false;
    // The description text of the dataset loaded last; "" when there is none.
    std::string JsonText;
    // The caps on what the server may send (set by the DropdownSelection that owns this).
    CatalogueLimits limits;
    // Why the last save or deletion was refused before it began (another flowlens uses the data
    // folder, or a folder of the store is a link to elsewhere); "" when it was not. A refused
    // save changes nothing: the held bundle, `obj` and `JsonText` stay those of the dataset
    // shown before. Cleared when a load starts.
    std::string refusal;
    // Why the dataset the last save shows was not kept in the store (its description could not
    // be saved); "" when it was kept, and for a load that is no save.
    std::string notSaved;
    // Called when a large dataset, shown while it was being saved, has been stored (its whole
    // file arrived and was checked), after the load's end.
    std::function<void()> storedLater;

    explicit Downloader(Engine& engine);

    Task DownloadAsset(std::string bundleURL);
    Task DownloadAssetFile(std::string bundleURL);
    Task LoadFromFile(std::string assetName);
    // Fetches again, into the store, the descriptions of stored datasets that lack theirs (a
    // store kept by an older flowlens, a description removed by hand): `bundleURLs` are the
    // datasets' bundle addresses in the dataset directory. Runs beside a load; does nothing
    // where the store takes no saves.
    Task FetchMissingDescriptions(std::vector<std::string> bundleURLs);
    // Whether the store holds the bundle of `assetName` without its description.
    bool lacksDescription(const std::string& assetName) const;
    // False also when the store is a link to elsewhere: nothing is loaded from there.
    bool CheckForDownload(const std::string& assetName) const;
    // The same answer as CheckForDownload for many names, from one listing of the store (a
    // long dataset list would otherwise cost a file test per name).
    // The names are kept in one block with a flat table over them: a fill of a million names
    // (half of them stored) looks each up with a memory access or two, not the four or five of
    // a set of strings.
    class StoreContents {
    public:
        bool holdsBundleOf(const std::string& assetName) const;

    private:
        friend class Downloader;
        // Adds a dataset whose bundle the store holds (its name without the extension).
        void add(std::string_view assetName);
        bool contains(std::string_view assetName) const;
        struct Entry {
            std::uint32_t hash = 0;
            std::uint32_t index = 0; // into m_names, plus one; 0: an empty slot
        };
        std::string m_block;                                      // the names, one after another
        std::vector<std::pair<std::size_t, std::size_t>> m_names; // offset and length in m_block
        std::vector<Entry> m_slots;                               // a power of two, half empty
    };
    // Empty when the store is a link to elsewhere.
    StoreContents storeContents() const;
    // Whether the store is the app's own folder (or missing), so that it may be listed and read.
    bool storeIsOwn() const;
    void DeleteFile(const std::string& assetName);
    void unloadAssets();

    // The bundle's transfer while one runs (for the progress shown to the user); nullptr
    // between transfers and once it is over.
    std::shared_ptr<const HttpRequest> transfer() const {
        auto request = m_transfer.lock();
        return request && !request->isDone() ? request : nullptr;
    }

    // "<persistent data folder>/assetbundles/"
    std::string storeFolder() const;
    // The folder beside the store where downloads are written before they are complete.
    std::string downloadTempFolder() const;

    // The extension rule: the last "." after the last "/" and everything after it become
    // ".json"; without such a dot ".json" is appended.
    static std::string descriptionAddress(const std::string& bundleAddressOrPath);
    // The text after the last "/".
    static std::string lastSegment(const std::string& address);
    // Whether a dataset name stays inside the local store: not empty, not "." or "..", without
    // "/", "\" or control characters.
    static bool isSafeName(const std::string& name);

private:
    // The store path of `name` + `suffix`; throws PlatformError for a name that would leave the
    // store.
    std::string storePath(const std::string& name, const std::string& suffix) const;
    // After a load that got no bundle or no usable template: nothing is shown for it.
    void endWithoutTemplate();
    HttpLimits bundleLimits(bool intoStore) const;
    // Why the store cannot take a save now ("" when it can): the store and the temporary folder
    // must be this app's own and the data folder this flowlens's.
    std::string saveRefusal() const;
    // A new name in the temporary folder for a bundle that waits for its description there:
    // named as the Http service names its temporary files, so that what a killed run left is
    // removed at the next start.
    std::string stagingPath() const;
    HttpLimits descriptionLimits() const;
    // The steps after a bundle file was opened, shared by both file loads: hold the bundle and
    // start loading its templates (nullptr, and the load ended, when no bundle was opened);
    // then take the first template (false, and the load ended, when there is none to show).
    std::shared_ptr<TemplateLoadRequest> holdOpenedBundle(BundleFileRequest& open);
    std::shared_ptr<TemplateLoadRequest> holdBundle(std::unique_ptr<AssetBundle> bundle,
                                                    const std::string& error);
    // Opens the bundle file at `path`: a time step at a time when it is large and has the index
    // (then done at once with the bundle), else whole as before. The task waits for it.
    std::shared_ptr<SteppedOpenRequest> openStoredSteps(const std::string& path);
    // Moves the held bundle's window of time steps on and logs the steps that failed.
    void pumpSteps(StepStream& steps);
    class StepPump;
    bool finalizeTemplates(const TemplateLoadRequest& request);
    bool takeFirstTemplate(const std::vector<Handle<SceneObject>>& templates);

    Engine* m_engine;
    std::weak_ptr<const HttpRequest> m_transfer;
    // Counts the loads started, so that a save finishing in the background can tell whether
    // another load has started since (it then leaves that load's fields alone).
    std::uint64_t m_loads = 0;
};

} // namespace flowlens
