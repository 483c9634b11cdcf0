#pragma once
// DropdownSelection: the dataset catalogue of a mode scene, on its scene object "Scripts".
//
// Lists the datasets of the dataset directory (online) or of the local store (offline) in a
// dropdown whose first entry is the heading "Select dataset"; stored datasets carry " ✓". When
// the user picks one it asks for its size and whether to save it or view it once, starts the
// Downloader's load, waits for it and hands the template to the marker visualizers under
// `anchors` and the description to the legend. It also deletes stored datasets, shows an
// explanation page and opens three web pages.
//
// Public fields are set when the scene is authored; the start hook takes the dropdown, creates
// the Downloader and registers the handlers.
#include "catalogue/CatalogueLimits.h"
#include "catalogue/Downloader.h"
#include "description/Colorlegendscript.h"
#include "platform/engine/ArAnchor.h"
#include "platform/engine/Component.h"
#include "platform/engine/PerInstance.h"
#include "platform/services/ArService.h"
#include "platform/ui/Button.h"
#include "platform/ui/Dropdown.h"
#include "platform/ui/Text.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace flowlens {

class DropdownSelection : public ComponentOf<DropdownSelection> {
public:
    static constexpr const char* kDefaultDirectory = "https://datasets.example.org/3d-tests/";
    static constexpr const char* kListingPattern = "<a href=\".*\">(?<name>.*)</a>";

    DropdownSelection() = default;

    std::vector<Handle<ArAnchor>> anchors;
    std::vector<std::string> onlineDatasets;
    Handle<SceneObject> obj;
    // Made by the start hook; a copy (instantiation) starts without one.
    PerInstance<Downloader> downloader;
    Handle<Text> statusText;
    Handle<SceneObject> UILoadingAnimation_Instance;
    Handle<SceneObject> downloadPrompt;
    Handle<SceneObject> deletionPrompt;
    Handle<SceneObject> mainCanvas;
    Handle<SceneObject> reconnectPrompt;
    bool requestOffline = false;
    Handle<Button> downloadYesButton;
    Handle<Button> downloadNoButton;
    Handle<Button> deleteFromDeviceButton;
    Handle<Button> deleteYes;
    Handle<Button> deleteNo;
    Handle<Button> reconnectButton;
    Handle<Button> reconnectSymbol;
    Handle<Button> proceedOffline;
    Handle<SceneObject> dropdownObject;
    Handle<Text> downloadPromptText;
    Handle<Text> deletionPromptText;
    Handle<Colorlegendscript> legend;
    Handle<SceneObject> explanationCanvas;
    // A note under the dropdown, shown only while there is something to say: the dataset
    // directory could not be read (why, and where the list then comes from), or the local store
    // cannot be used as usual (another flowlens uses the data folder, the store is a link).
    Handle<Text> listingStatusText;

    // Settings of the scene (the program's command line may change them).
    std::string researchGroupURL = "https://research.example.org/";
    std::string institutionURL = "https://www.example.edu/";
    // What the catalogue accepts from the server and how long its blocking requests may take;
    // handed to the Downloader when the start hook makes it.
    CatalogueLimits limits;
    void setDirectoryURL(std::string url) { directoryURL = std::move(url); }
    const std::string& getDirectoryURL() const { return directoryURL; }

    void start() override;
    template <class Visit> void visitReferences(Visit&& visit) {
        visit(anchors, obj, statusText, UILoadingAnimation_Instance, downloadPrompt, deletionPrompt,
              mainCanvas, reconnectPrompt, downloadYesButton, downloadNoButton,
              deleteFromDeviceButton, deleteYes, deleteNo, reconnectButton, reconnectSymbol,
              proceedOffline, dropdownObject, downloadPromptText, deletionPromptText, legend,
              explanationCanvas, listingStatusText, dropdown);
    }

    // Selection flow and prompts.
    void YesButtonFunction();
    void NoButtonFunction();
    void PromptDeletion();
    void DeleteFile();
    void CancelDeletePrompt();
    void showExplanation();
    void disableExplanation();
    void UrlTrelis();
    void UrlARPage();
    void UrlQuenby();

    // The size question's text for a Content-Length value: whole megabytes ("3 MB"), or
    // "unknown size" for anything that is not a count of bytes from 0 to 2^63 - 1.
    static std::string sizeText(std::string_view contentLength);

    // The information page: the HTTPS page "/ar/" on the host of the default dataset
    // directory (not of the directory a run was given).
    static std::string informationPageURL();

    // Read-only views for tests and scripts.
    const std::string& getActiveURL() const { return activeURL; }
    bool getFileIsDownloaded() const { return fileIsDownloaded; }
    const std::vector<std::string>& getTestData() const { return testData; }
    Dropdown* getDropdown() const { return dropdown.get(); }
    // Whether a load has begun (stored, saved or viewed once) and its dataset has not been handed
    // over yet. The previous dataset is gone by then (its bundle is released first), so the
    // legend is hidden and the other readouts of the shown dataset hide too.
    bool isLoading() const { return m_loading; }

private:
    friend struct CatalogueTestAccess;

    // Appends the datasets listed on the page at `uri`. When the request fails, its error text
    // is logged and the catalogue goes on as without internet (reconnect prompt, store list);
    // the result is then false.
    bool DirectoryListingURL(const std::string& uri);
    void StoreListing();
    // Adds `note` to the status line one frame later, after the other start hooks have set it.
    Task ShowListingNote(std::string note);
    void RepopulateDropdown();
    static std::string Parser(const std::string& text, char c);
    void Reconnect();
    void ProceedOffline();
    void CallInternetprompt();

    void DropdownItemSelected(Dropdown& drop);
    std::string GetFileSize(const std::string& uri);
    Task WaitForDownload();
    // Starts fetching the descriptions that stored datasets of the list lack (after a listing
    // of the directory that succeeded).
    void FetchMissingDescriptions();
    void SetNewObject();
    void CancelDownloadPrompt();
    // A load begins: what described the previous dataset goes until the next one is handed over.
    void beginLoad();

    bool reachable() const;
    // Shows `note` about the directory under the dropdown, with the store's note after it; the
    // label is hidden when both are "".
    void showListingNote(const std::string& note);
    const std::string& dataset(int index) const;
    static void show(const Handle<SceneObject>& object, bool active);
    template <class T> static void showOwner(const Handle<T>& element, bool active) {
        if (T* e = element.get()) {
            e->sceneObject().setActive(active);
        }
    }

    std::string directoryURL = kDefaultDirectory;
    std::string activeURL;
    std::vector<std::string> testData;
    bool showInfo = false;
    Handle<Dropdown> dropdown;
    bool fileIsDownloaded = false;
    // What the start hook found wrong with the local store, shown for the scene's life.
    std::string storeNote;
    // See isLoading(); and whether the legend was shown when the load began (a refused save
    // changes nothing, and shows it again).
    bool m_loading = false;
    bool m_legendShownBeforeLoad = false;
};

} // namespace flowlens
