// The VTK readers behind `flowlens pack`, built as the module flowlens_vtk_input (see
// VtkInputReader.h and SimulationInput.h for what each input gives).
#include "platform/assets/data/VtkInputReader.h"

#include "platform/assets/data/InputProbe.h"
#include "platform/assets/data/PlyImporter.h"
#include "platform/assets/data/VtkImporter.h"
#include "platform/assets/data/VtkLegacyCheck.h"
#include "platform/assets/data/VtkXmlCheck.h"
#include "platform/assets/gltf/ByteBuffer.h"
#include "platform/core/QuotedPath.h"

#include <nlohmann/json.hpp>
#include <vtkCallbackCommand.h>
#include <vtkCellData.h>
#include <vtkCellDataToPointData.h>
#include <vtkCompositeDataIterator.h>
#include <vtkCompositeDataSet.h>
#include <vtkDataArray.h>
#include <vtkDataSet.h>
#include <vtkDoubleArray.h>
#include <vtkDummyController.h>
#include <vtkFloatArray.h>
#include <vtkGenericDataObjectReader.h>
#include <vtkLogger.h>
#include <vtkObjectFactory.h>
#include <vtkOpenFOAMReader.h>
#include <vtkOutputWindow.h>
#include <vtkPOpenFOAMReader.h>
#include <vtkPointData.h>
#include <vtkPointSet.h>
#include <vtkPoints.h>
#include <vtkSmartPointer.h>
#include <vtkXMLDataElement.h>
#include <vtkXMLGenericDataObjectReader.h>
#include <vtkXMLUtilities.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

namespace flowlens::data {

namespace {

namespace fs = std::filesystem;

// How this module reads a step (InputStep::format); steps of PLY files it names go to the PLY
// importer instead.
constexpr std::string_view kXml = "xml";
constexpr std::string_view kLegacy = "legacy";
constexpr std::string_view kOpenFoam = "openfoam";
constexpr std::string_view kOpenFoamDecomposed = "openfoam-decomposed";

// How an OpenFOAM case holds its times: in the case folder, or in processor folders only.
enum class FoamLayout { Reconstructed, Decomposed };

bool isOpenFoam(const InputStep& step) {
    return step.format == kOpenFoam || step.format == kOpenFoamDecomposed;
}

FoamLayout layoutOf(const InputStep& step) {
    return step.format == kOpenFoamDecomposed ? FoamLayout::Decomposed : FoamLayout::Reconstructed;
}

// VTK's text of an error, "ERROR: In FILE, line N\nCLASS (0xADDRESS): what\n\n", or of a
// warning ("Warning: In ..."), as its "what".
std::string vtkErrorText(const char* raw) {
    std::string text = raw ? raw : "";
    if (text.rfind("ERROR: In ", 0) == 0 || text.rfind("Warning: In ", 0) == 0 ||
        text.rfind("Generic Warning: In ", 0) == 0) {
        const auto line = text.find('\n');
        text.erase(0, line == std::string::npos ? text.size() : line + 1);
    }
    if (const auto cut = text.find("): "); cut != std::string::npos && text.find(" (0x") < cut) {
        text.erase(0, cut + 3);
    }
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

// Where the output window puts the first error and the first warning raised on a thread: the
// ErrorCatcher living on it. (A map, not a thread_local: this code is a module loaded at run
// time, and LeakSanitizer fails on the thread-local storage of such modules.)
struct RaisedMessages {
    std::string error;
    std::string warning;
};
std::mutex g_errorSinksMutex;
std::map<std::thread::id, RaisedMessages*> g_errorSinks;

// Sets this thread's sink; returns the one it had.
RaisedMessages* swapErrorSink(RaisedMessages* sink) {
    const std::lock_guard<std::mutex> lock(g_errorSinksMutex);
    const auto id = std::this_thread::get_id();
    const auto it = g_errorSinks.find(id);
    RaisedMessages* previous = it == g_errorSinks.end() ? nullptr : it->second;
    if (sink) {
        g_errorSinks[id] = sink;
    } else if (it != g_errorSinks.end()) {
        g_errorSinks.erase(it);
    }
    return previous;
}

// VTK reports through its output window (and its logger), and only while its global warning
// display is on: with it off no error reaches an observer either. This window prints nothing and
// hands the errors of the objects nobody observes (the reader a generic reader delegates to, the
// XML parser) to the ErrorCatcher of the thread.
class ErrorSinkWindow final : public vtkOutputWindow {
public:
    static ErrorSinkWindow* New();
    vtkTypeMacro(ErrorSinkWindow, vtkOutputWindow);
    void DisplayText(const char*) override {}
    void DisplayErrorText(const char* text) override { keep(text, &RaisedMessages::error); }
    void DisplayWarningText(const char* text) override { keep(text, &RaisedMessages::warning); }
    void DisplayGenericWarningText(const char* text) override {
        keep(text, &RaisedMessages::warning);
    }
    void DisplayDebugText(const char*) override {}

private:
    static void keep(const char* text, std::string RaisedMessages::*which) {
        const std::lock_guard<std::mutex> lock(g_errorSinksMutex);
        const auto it = g_errorSinks.find(std::this_thread::get_id());
        if (it != g_errorSinks.end() && (it->second->*which).empty()) {
            it->second->*which = vtkErrorText(text);
        }
    }
};
vtkStandardNewMacro(ErrorSinkWindow);

// Has to run before a VTK reader is used, which is why pvdSteps, openFoamReader and readObject
// each begin with it. Its effect is on the whole process; call_once makes concurrent first calls
// wait until the window is in place.
void silenceVtkOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        vtkNew<ErrorSinkWindow> window;
        // SetInstance takes its own reference, so the window outlives the vtkNew that made it.
        vtkOutputWindow::SetInstance(window);
        // VTK's logger writes every error to the standard error as well, beside the window.
        vtkLogger::SetStderrVerbosity(vtkLogger::VERBOSITY_OFF);
    });
}

// Collects the first error a VTK object reports, or failing that the first one raised on this
// thread while it lives (by the objects the observed one uses). With Warnings::AreErrors, a
// warning counts as an error where no error came: VTK's XML and legacy readers only warn about
// data that is cut short or does not match what the file declares ("Error reading binary
// data!"), and then hand over what they have, zeros in the place of what is missing. The
// OpenFOAM reader's warnings stay warnings: it warns about parts of a case it passes over too,
// and a case that packs must not start to fail for them.
enum class Warnings { Ignored, AreErrors };

class ErrorCatcher {
public:
    ErrorCatcher(vtkObject* object, Warnings warnings) : m_warnings(warnings) {
        m_command->SetClientData(this);
        m_command->SetCallback([](vtkObject*, unsigned long event, void* self, void* message) {
            auto* catcher = static_cast<ErrorCatcher*>(self);
            std::string& kept =
                event == vtkCommand::ErrorEvent ? catcher->m_message : catcher->m_warning;
            if (kept.empty() && message) {
                kept = vtkErrorText(static_cast<const char*>(message));
            }
        });
        object->AddObserver(vtkCommand::ErrorEvent, m_command);
        object->AddObserver(vtkCommand::WarningEvent, m_command);
        m_previousSink = swapErrorSink(&m_raised);
    }
    ~ErrorCatcher() { swapErrorSink(m_previousSink); }
    ErrorCatcher(const ErrorCatcher&) = delete;
    ErrorCatcher& operator=(const ErrorCatcher&) = delete;
    const std::string& message() const {
        for (const std::string* text : {&m_message, &m_raised.error}) {
            if (!text->empty()) {
                return *text;
            }
        }
        if (m_warnings == Warnings::AreErrors) {
            for (const std::string* text : {&m_warning, &m_raised.warning}) {
                if (!text->empty()) {
                    return *text;
                }
            }
        }
        return m_raised.error;
    }

private:
    Warnings m_warnings;
    vtkNew<vtkCallbackCommand> m_command;
    std::string m_message;
    std::string m_warning;
    RaisedMessages m_raised;
    RaisedMessages* m_previousSink = nullptr;
};

// The error_code overload makes an unreadable or missing folder count as "no case" instead of
// throwing.
bool isOpenFoamCase(const fs::path& folder) {
    std::error_code error;
    return fs::is_regular_file(folder / "system" / "controlDict", error);
}

// A name from a collection (`kind`: "time collection", "multiblock file"), relative to its
// folder, that stays inside that folder.
Result<fs::path> memberPath(const fs::path& collection, const std::string& name,
                            const char* kind = "time collection") {
    const fs::path relative = fs::path(name).lexically_normal();
    if (name.empty() || relative.is_absolute() || relative.begin() == relative.end() ||
        *relative.begin() == "..") {
        return failure(std::string("the ") + kind + " " + quotedPath(collection) + " names \"" +
                       name + "\", which is not a file inside its folder");
    }
    return collection.parent_path() / relative;
}

// A time collection or a multiblock, by its extension or, without one of theirs, its first
// bytes.
bool isCollection(const fs::path& path) {
    const std::string ext = inputExtension(path);
    if (ext == ".pvd" || ext == ".series" || ext == ".vtm") {
        return true;
    }
    const ProbedInput probed = probeInput(path);
    return probed == ProbedInput::VtkCollection || probed == ProbedInput::VtkMultiblock;
}

// The files a multiblock file (.vtm) names, which VTK's reader opens: each inside the file's
// folder (as a time collection's members must be) and no collection itself (a multiblock naming
// itself would be read without end).
Result<std::vector<fs::path>> multiblockMembers(const fs::path& vtm) {
    auto facts = checkVtkXml(vtm);
    if (!facts) {
        return failure("cannot read " + vtm.string() + ": " + facts.error());
    }
    std::vector<fs::path> members;
    for (const std::string& name : facts.value().files) {
        auto path = memberPath(vtm, name, "multiblock file");
        if (!path) {
            return failure(path.error());
        }
        if (isCollection(path.value())) {
            return failure("the multiblock file " + quotedPath(vtm) +
                           " names another collection, \"" + name + "\"");
        }
        members.push_back(std::move(path).value());
    }
    return members;
}

// One file of one step: by its extension, or by its first bytes when it has none of these.
Result<InputStep> singleFile(const fs::path& file, std::optional<double> time) {
    std::error_code error;
    if (!fs::is_regular_file(file, error)) {
        return failure("the input " + quotedPath(file) + " does not exist or is not a file");
    }
    const std::string ext = inputExtension(file);
    InputStep step;
    step.file = file;
    step.time = time;
    step.label = file.string();
    bool multiblock = ext == ".vtm";
    if (ext == ".ply") {
        step.importer = PlyImporter::kName;
    } else if (ext == ".vtu" || ext == ".vtp" || ext == ".vti" || ext == ".vts" || ext == ".vtr" ||
               ext == ".vtm") {
        step.format = kXml;
    } else if (ext == ".vtk") {
        step.format = kLegacy;
    } else {
        switch (probeInput(file)) {
        case ProbedInput::Ply:
            step.importer = PlyImporter::kName;
            break;
        case ProbedInput::VtkLegacy:
            step.format = kLegacy;
            break;
        case ProbedInput::VtkMultiblock:
            multiblock = true;
            step.format = kXml;
            break;
        case ProbedInput::VtkXml:
            step.format = kXml;
            break;
        case ProbedInput::VtkCollection:
        case ProbedInput::OpenFoamCase:
        case ProbedInput::Unknown:
            return failure("the input " + quotedPath(file) +
                           " is not a kind pack reads as one step (.ply, .vtu, .vtp, .vti, "
                           ".vts, .vtr, .vtm, .vtk, or one of these by its first bytes)");
        }
    }
    if (step.importer.empty()) {
        step.importer = VtkImporter::kName;
    }
    if (multiblock) {
        if (auto members = multiblockMembers(file); !members) {
            return failure(members.error());
        }
    }
    return step;
}

// One entry as its collection wrote it; the name has not been checked yet, which memberPath does.
struct TimedName {
    double time;
    std::string name;
};

Result<std::vector<InputStep>> collectionSteps(const fs::path& collection,
                                               std::vector<TimedName> entries) {
    if (entries.empty()) {
        return failure("the time collection " + quotedPath(collection) + " lists no files");
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const TimedName& a, const TimedName& b) { return a.time < b.time; });
    std::vector<InputStep> steps;
    for (const TimedName& entry : entries) {
        auto path = memberPath(collection, entry.name);
        if (!path) {
            return failure(path.error());
        }
        if (inputExtension(path.value()) == ".pvd" || inputExtension(path.value()) == ".series") {
            return failure("the time collection " + quotedPath(collection) +
                           " names another collection, \"" + entry.name + "\"");
        }
        auto step = singleFile(path.value(), entry.time);
        if (!step) {
            return failure(quotedPath(collection) + ": " + step.error());
        }
        steps.push_back(std::move(step).value());
    }
    return steps;
}

Result<std::vector<InputStep>> pvdSteps(const fs::path& file) {
    // VTK's XML parser and element tree recurse: a file nested too deep is refused first.
    if (auto checked = checkVtkXml(file); !checked) {
        return failure("the time collection " + quotedPath(file) +
                       " cannot be read: " + checked.error());
    }
    silenceVtkOnce();
    vtkSmartPointer<vtkXMLDataElement> root;
    root.TakeReference(vtkXMLUtilities::ReadElementFromFile(file.string().c_str()));
    if (!root || std::string(root->GetName() ? root->GetName() : "") != "VTKFile") {
        return failure("the time collection " + quotedPath(file) + " is not a VTKFile XML text");
    }
    vtkXMLDataElement* collection = root->FindNestedElementWithName("Collection");
    if (!collection) {
        return failure("the time collection " + quotedPath(file) + " has no Collection element");
    }
    std::vector<TimedName> entries;
    for (int i = 0; i < collection->GetNumberOfNestedElements(); ++i) {
        vtkXMLDataElement* data = collection->GetNestedElement(i);
        if (std::string(data->GetName() ? data->GetName() : "") != "DataSet") {
            continue;
        }
        const char* name = data->GetAttribute("file");
        if (!name) {
            return failure("the time collection " + quotedPath(file) + ": DataSet " +
                           std::to_string(i) + " has no file attribute");
        }
        double time = static_cast<double>(entries.size());
        if (const char* t = data->GetAttribute("timestep")) {
            char* end = nullptr;
            time = std::strtod(t, &end);
            if (end == t || !std::isfinite(time)) {
                return failure("the time collection " + quotedPath(file) + ": DataSet " +
                               std::to_string(i) + " has the timestep \"" + t +
                               "\", which is not a number");
            }
        }
        entries.push_back({time, name});
    }
    return collectionSteps(file, std::move(entries));
}

Result<std::vector<InputStep>> seriesSteps(const fs::path& file) {
    using Json = nlohmann::json;
    auto bytes = gltf::readWholeFile(file, std::size_t(64) << 20);
    if (!bytes) {
        return failure(bytes.error());
    }
    const auto span = bytes.value()->span();
    const Json json =
        Json::parse(reinterpret_cast<const char*>(span.data()),
                    reinterpret_cast<const char*>(span.data()) + span.size(), nullptr, false);
    const auto files = json.is_object() ? json.find("files") : json.end();
    if (json.is_discarded() || files == json.end() || !files->is_array()) {
        return failure("the time collection " + quotedPath(file) +
                       " is not a series file (JSON with a \"files\" array)");
    }
    std::vector<TimedName> entries;
    for (std::size_t i = 0; i < files->size(); ++i) {
        const Json& entry = (*files)[i];
        const auto name = entry.is_object() ? entry.find("name") : entry.end();
        const auto time = entry.is_object() ? entry.find("time") : entry.end();
        if (name == entry.end() || !name->is_string() || time == entry.end() ||
            !time->is_number() || !std::isfinite(time->get<double>())) {
            return failure("the time collection " + quotedPath(file) + ": entry " +
                           std::to_string(i) + " needs a \"name\" and a numeric \"time\"");
        }
        entries.push_back({time->get<double>(), name->get<std::string>()});
    }
    return collectionSteps(file, std::move(entries));
}

// The case folder of the file an OpenFOAM reader opens (system/controlDict or a .foam file).
fs::path caseFolderOf(const fs::path& file) {
    // "case/system/controlDict" goes up two levels to "case", while "case/run.foam" goes up one.
    return file.filename() == "controlDict" ? file.parent_path().parent_path() : file.parent_path();
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
}

// The processor folders of a case (processor0, processor1, ...), in their numbers' order.
std::vector<fs::path> processorFolders(const fs::path& caseFolder) {
    // The number is kept beside the path so that the sort is numeric: as text, "processor10" would
    // come before "processor2".
    std::vector<std::pair<unsigned long, fs::path>> found;
    std::error_code error;
    // A folder that cannot be listed gives an empty result, since the error_code forms do not
    // throw. An error part way ends the walk with what was found so far.
    for (fs::directory_iterator it(caseFolder, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        // "processor" has 9 letters, so substr(9) is the number, and the prefix test before it
        // guarantees that the name is that long. A size below 18 leaves at most 8 digits, which
        // std::stoul can hold.
        if (name.rfind("processor", 0) == 0 && allDigits(std::string_view(name).substr(9)) &&
            name.size() < 18 && it->is_directory(kind)) {
            found.emplace_back(std::stoul(name.substr(9)), it->path());
        }
    }
    std::sort(found.begin(), found.end());
    std::vector<fs::path> out;
    out.reserve(found.size());
    for (auto& entry : found) {
        out.push_back(std::move(entry.second));
    }
    return out;
}

// The names of a folder's time folders: sub-folders named by a number.
std::set<std::string> timeFolders(const fs::path& folder) {
    std::set<std::string> out;
    std::error_code error;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Stays null for an empty name, and the test below then skips the entry.
        char* rest = nullptr;
        if (!name.empty()) {
            std::strtod(name.c_str(), &rest);
        }
        std::error_code kind;
        // The whole name must be used up by strtod: "0", "0.5" and "1e-05" pass, while "0.orig"
        // stops at "orig" and "constant" at its first letter.
        if (rest && *rest == '\0' && it->is_directory(kind)) {
            out.insert(name);
        }
    }
    return out;
}

// Why the processor folders of a decomposed case cannot be read as one, or "" when they can.
// VTK's reader leaves out a processor whose mesh it cannot read, and joins processors that
// hold different times into steps without the fields: both would lose data unseen.
std::string processorFoldersProblem(const std::vector<fs::path>& processors) {
    // The first processor is the yardstick for the others, so the list must not be empty;
    // openFoamSteps checks that before it calls. Times are compared as folder names, not as
    // numbers.
    const std::set<std::string> times = timeFolders(processors.front());
    for (const fs::path& processor : processors) {
        std::error_code error;
        if (!fs::is_directory(processor / "constant" / "polyMesh", error)) {
            return processor.filename().string() + " has no constant/polyMesh";
        }
        const std::set<std::string> own = timeFolders(processor);
        // Compared in both directions, to find missing times here and surplus ones in the next
        // loop. With 0 and 0.1 in processor0 but only 0 in processor1, the text is "processor1
        // lacks the time 0.1 that processor0 holds".
        for (const std::string& time : times) {
            if (own.count(time) == 0) {
                return processor.filename().string() + " lacks the time " + time + " that " +
                       processors.front().filename().string() + " holds";
            }
        }
        for (const std::string& time : own) {
            if (times.count(time) == 0) {
                return processor.filename().string() + " holds a time " + time + " that " +
                       processors.front().filename().string() + " lacks";
            }
        }
    }
    return "";
}

vtkSmartPointer<vtkOpenFOAMReader> openFoamReader(const fs::path& file, FoamLayout layout,
                                                  const std::string& region, std::string& error) {
    silenceVtkOnce();
    vtkSmartPointer<vtkOpenFOAMReader> reader;
    if (layout == FoamLayout::Decomposed) {
        // VTK's parallel reader joins the processor folders; in a program without MPI it reads
        // all of them in this one process, which it needs a controller of one process for.
        auto parallel = vtkSmartPointer<vtkPOpenFOAMReader>::New();
        vtkNew<vtkDummyController> oneProcess;
        parallel->SetController(oneProcess);
        parallel->SetCaseType(vtkPOpenFOAMReader::DECOMPOSED_CASE);
        reader = parallel;
    } else {
        reader = vtkSmartPointer<vtkOpenFOAMReader>::New();
    }
    ErrorCatcher catcher(reader, Warnings::Ignored);
    reader->SetFileName(file.string().c_str());
    reader->UpdateInformation();
    if (!catcher.message().empty()) {
        error = "the OpenFOAM case " + quotedPath(file) + " cannot be read: " + catcher.message();
        return nullptr;
    }
    if (!region.empty()) {
        std::string names;
        bool found = false;
        for (int i = 0; i < reader->GetNumberOfPatchArrays(); ++i) {
            const std::string name = reader->GetPatchArrayName(i);
            names += (names.empty() ? "\"" : ", \"") + name + "\"";
            found = found || name == region;
            reader->SetPatchArrayStatus(name.c_str(), 0);
        }
        if (!found) {
            error = "the OpenFOAM case " + quotedPath(file) + " has no region \"" + region +
                    "\" (it has " + names + ")";
            return nullptr;
        }
        reader->SetPatchArrayStatus(region.c_str(), 1);
    }
    return reader;
}

// The written times of a case as `layout` reads it (none when it cannot be read: `error`).
std::vector<double> openFoamTimes(const fs::path& file, FoamLayout layout, std::string& error) {
    // An empty result has two meanings, told apart by `error`: set when the case could not be
    // opened, empty when it has no times.
    std::vector<double> out;
    if (auto reader = openFoamReader(file, layout, "", error)) {
        if (vtkDoubleArray* times = reader->GetTimeValues()) {
            for (vtkIdType i = 0; i < times->GetNumberOfTuples(); ++i) {
                out.push_back(times->GetValue(i));
            }
        }
    }
    return out;
}

// Every written time one step. A case with processor folders is read from them when they hold
// more times than the case folder itself: a parallel run that was not reconstructed (its case
// folder often keeps the initial time 0 alone).
Result<std::vector<InputStep>> openFoamSteps(const fs::path& file) {
    const fs::path caseFolder = caseFolderOf(file);
    const std::vector<fs::path> processors = processorFolders(caseFolder);
    std::string error;
    std::vector<double> times = openFoamTimes(file, FoamLayout::Reconstructed, error);
    FoamLayout layout = FoamLayout::Reconstructed;
    if (!processors.empty()) {
        std::string decomposedError;
        std::vector<double> decomposed =
            openFoamTimes(file, FoamLayout::Decomposed, decomposedError);
        if (decomposed.size() > times.size() || (times.empty() && !decomposedError.empty())) {
            if (const std::string problem = processorFoldersProblem(processors);
                !problem.empty() || !decomposedError.empty()) {
                return failure(
                    "the decomposed OpenFOAM case " + quotedPath(caseFolder) +
                    " cannot be read: " + (problem.empty() ? decomposedError : problem) +
                    ". Every processor folder needs its constant/polyMesh and the same written "
                    "times: run decomposePar again, or reconstructPar to pack the reconstructed "
                    "case");
            }
            times = std::move(decomposed);
            layout = FoamLayout::Decomposed;
        }
    }
    if (times.empty()) {
        return failure(error.empty()
                           ? "the OpenFOAM case " + quotedPath(file) + " has no written times"
                           : error);
    }
    std::vector<InputStep> steps;
    for (const double time : times) {
        InputStep step;
        step.importer = VtkImporter::kName;
        step.format = layout == FoamLayout::Decomposed ? kOpenFoamDecomposed : kOpenFoam;
        step.file = file;
        step.time = time;
        step.labelHasTime = true;
        std::ostringstream label;
        label << caseFolder.string();
        if (layout == FoamLayout::Decomposed) {
            label << " (decomposed, " << processors.size() << " processors)";
        }
        label << " at time " << time;
        step.label = label.str();
        steps.push_back(std::move(step));
    }
    return steps;
}

Result<std::vector<InputStep>> stepsOf(const fs::path& input) {
    std::error_code error;
    if (fs::is_directory(input, error)) {
        if (!isOpenFoamCase(input)) {
            return failure("the folder " + quotedPath(input) +
                           " is not an OpenFOAM case (it has no system/controlDict)");
        }
        return openFoamSteps(input / "system" / "controlDict");
    }
    const std::string ext = inputExtension(input);
    if (ext == ".foam" || ext == ".openfoam") {
        return openFoamSteps(input);
    }
    if (ext == ".pvd") {
        return pvdSteps(input);
    }
    if (ext == ".series") {
        return seriesSteps(input);
    }
    if (ext != ".vtm" && probeInput(input) == ProbedInput::VtkCollection) {
        return pvdSteps(input);
    }
    auto step = singleFile(input, std::nullopt);
    if (!step) {
        return failure(step.error());
    }
    return std::vector<InputStep>{std::move(step).value()};
}

// The data object of one step, or an error text.
vtkSmartPointer<vtkDataObject> readObject(const InputStep& step, const std::string& region,
                                          std::string& error) {
    silenceVtkOnce();
    vtkSmartPointer<vtkDataObject> out;
    std::string message;
    if (step.format == kXml) {
        // What VTK's reader would crash on or read wrong without a word, found out first: in the
        // file, and in each file it names (a multiblock's members, whatever the file is called:
        // VTK's reader goes by the type inside).
        auto members = multiblockMembers(step.file);
        if (!members) {
            error = members.error();
            return nullptr;
        }
        for (const fs::path& file : members.value()) {
            if (auto checked = checkVtkXml(file); !checked) {
                error = "cannot read " + file.string() + ": " + checked.error();
                return nullptr;
            }
        }
        auto reader = vtkSmartPointer<vtkXMLGenericDataObjectReader>::New();
        ErrorCatcher catcher(reader, Warnings::AreErrors);
        reader->SetFileName(step.file.string().c_str());
        reader->Update();
        message = catcher.message();
        out = reader->GetOutputDataObject(0);
    } else if (step.format == kLegacy) {
        // Declared sizes beyond the file are refused before VTK's reader allocates for them.
        if (auto checked = checkVtkLegacy(step.file); !checked) {
            error = "cannot read " + step.label + ": " + checked.error();
            return nullptr;
        }
        auto reader = vtkSmartPointer<vtkGenericDataObjectReader>::New();
        ErrorCatcher catcher(reader, Warnings::AreErrors);
        reader->SetFileName(step.file.string().c_str());
        reader->ReadAllScalarsOn();
        reader->ReadAllVectorsOn();
        reader->ReadAllNormalsOn();
        reader->ReadAllTensorsOn();
        reader->ReadAllColorScalarsOn();
        reader->ReadAllFieldsOn();
        reader->Update();
        message = catcher.message();
        out = reader->GetOutputDataObject(0);
    } else if (isOpenFoam(step)) {
        auto reader = openFoamReader(step.file, layoutOf(step), region, error);
        if (!reader) {
            return nullptr;
        }
        ErrorCatcher catcher(reader, Warnings::Ignored);
        reader->UpdateTimeStep(step.time.value_or(0.0));
        message = catcher.message();
        out = reader->GetOutputDataObject(0);
    } else {
        error = "cannot read " + step.label + ": the VTK input module does not know the format \"" +
                step.format + "\"";
        return nullptr;
    }
    if (!message.empty() || !out) {
        error = "cannot read " + step.label + ": " + (message.empty() ? "no data" : message);
        return nullptr;
    }
    return out;
}

// The datasets of an object: itself, or a composite's leaves with points.
std::vector<vtkDataSet*> leavesOf(vtkDataObject* object) {
    // The pointers are borrowed from `object`, which has to outlive the vector; readStep and
    // describeFirst hold it in a local for that reason.
    std::vector<vtkDataSet*> out;
    if (auto* set = vtkDataSet::SafeDownCast(object)) {
        // A plain dataset is listed even without points, so callers must not read a non-empty list
        // as "has points"; readStep counts them itself.
        out.push_back(set);
    } else if (auto* composite = vtkCompositeDataSet::SafeDownCast(object)) {
        vtkSmartPointer<vtkCompositeDataIterator> it;
        it.TakeReference(composite->NewIterator());
        for (it->InitTraversal(); !it->IsDoneWithTraversal(); it->GoToNextItem()) {
            if (auto* leaf = vtkDataSet::SafeDownCast(it->GetCurrentDataObject())) {
                if (leaf->GetNumberOfPoints() > 0) {
                    out.push_back(leaf);
                }
            }
        }
    }
    return out;
}

// What a --scalar text asks for, once parsed.
struct ScalarChoice {
    std::string name;
    int component = -1; // -1: the magnitude of a vector, the value of a scalar
};

Result<ScalarChoice> parseScalar(const std::string& text) {
    ScalarChoice choice{text, -1};
    const auto colon = text.rfind(':');
    if (colon == std::string::npos) {
        return choice;
    }
    choice.name = text.substr(0, colon);
    const std::string part = text.substr(colon + 1);
    if (part == "mag") {
        choice.component = -1;
    } else if (part == "x" || part == "X") {
        choice.component = 0;
    } else if (part == "y" || part == "Y") {
        choice.component = 1;
    } else if (part == "z" || part == "Z") {
        choice.component = 2;
    } else if (!part.empty() && part.size() < 4 &&
               std::all_of(part.begin(), part.end(),
                           [](unsigned char c) { return std::isdigit(c) != 0; })) {
        choice.component = std::stoi(part);
    } else {
        return failure("the scalar \"" + text + "\" asks for the component \"" + part +
                       "\"; use x, y, z, mag or a number");
    }
    return choice;
}

// For the message about a missing array: the names in quotes, point arrays before cell arrays,
// unnamed ones left out. An array present as both point and cell data is listed twice.
std::string arrayList(vtkDataSet* set) {
    std::string names;
    for (vtkFieldData* data : {static_cast<vtkFieldData*>(set->GetPointData()),
                               static_cast<vtkFieldData*>(set->GetCellData())}) {
        for (int i = 0; i < data->GetNumberOfArrays(); ++i) {
            if (data->GetArrayName(i)) {
                names +=
                    (names.empty() ? "\"" : ", \"") + std::string(data->GetArrayName(i)) + "\"";
            }
        }
    }
    return names.empty() ? "none" : names;
}

// The chosen array as point data of `set` (cell data is brought to the points).
vtkSmartPointer<vtkDataArray> pointArray(vtkDataSet* set, const std::string& name) {
    // Point data is looked up first, so with "p" stored both ways the point values are used as
    // written and nothing is interpolated.
    if (vtkDataArray* array = set->GetPointData()->GetArray(name.c_str())) {
        return array;
    }
    if (!set->GetCellData()->GetArray(name.c_str())) {
        return nullptr;
    }
    vtkNew<vtkCellDataToPointData> filter;
    filter->SetInputData(set);
    // Limits the filter to the one array that is wanted; by default it would convert every cell
    // array, at a cost in time and memory on a large mesh.
    filter->ProcessAllArraysOff();
    filter->AddCellDataArray(name.c_str());
    filter->Update();
    auto* converted = vtkDataSet::SafeDownCast(filter->GetOutput());
    // The returned smart pointer takes its reference before the filter is destroyed, so the array
    // outlives it.
    return converted ? converted->GetPointData()->GetArray(name.c_str()) : nullptr;
}

// Joins points of equal coordinates into the first of them, with the mean of their scalars: the
// processors of a decomposed case each hold the points on the boundaries they share, each with
// a value interpolated from its own side's cells.
// A 64-bit finaliser that spreads every input bit over the result (coordinates on a lattice
// differ in a few bits only).
std::uint64_t mix(std::uint64_t h) {
    // The shifts bring high bits down, the multiplications carry low bits up. Both matter because
    // the table below uses the low bits alone. Each step can be undone (the factors are odd), so
    // two different inputs cannot end in the same 64-bit value.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

void mergeCoincidentPoints(StepPoints& points) {
    std::vector<glm::vec3>& positions = points.positions;
    const std::size_t n = positions.size();
    if (n >= std::numeric_limits<std::uint32_t>::max() / 2) {
        return; // more than any bundle can hold: pack refuses it later
    }
    // An open-addressing table of the kept points' places + 1 (0: free), at most half full:
    // 8 bytes a point, where a node-based map would take several times that.
    std::size_t size = 2;
    while (size < 2 * n) {
        size *= 2;
    }
    std::vector<std::uint32_t> table(size, 0);
    // Every value per point: the scalar and the further fields, averaged alike.
    std::vector<std::vector<float>*> values;
    if (!points.scalar.empty()) {
        values.push_back(&points.scalar);
    }
    for (std::vector<float>& field : points.fields) {
        values.push_back(&field);
    }
    const bool withScalar = !values.empty();
    std::vector<std::uint32_t> counts;
    if (withScalar) {
        counts.reserve(n);
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const glm::vec3 p = positions[i] + 0.0f; // -0 and 0 alike
        std::uint32_t bits[3];
        std::memcpy(bits, &p, sizeof(bits));
        const std::size_t slot0 =
            mix(mix((std::uint64_t{bits[0]} << 32 | bits[1])) ^ bits[2]) & (size - 1);
        std::size_t slot = slot0;
        while (table[slot] != 0 && positions[table[slot] - 1] != p) {
            slot = (slot + 1) & (size - 1);
        }
        if (table[slot] == 0) {
            table[slot] = static_cast<std::uint32_t>(kept + 1);
            positions[kept] = p;
            if (withScalar) {
                for (std::vector<float>* v : values) {
                    (*v)[kept] = (*v)[i];
                }
                counts.push_back(1);
            }
            ++kept;
        } else if (withScalar) {
            for (std::vector<float>* v : values) {
                (*v)[table[slot] - 1] += (*v)[i];
            }
            ++counts[table[slot] - 1];
        }
    }
    positions.resize(kept);
    for (std::vector<float>* v : values) {
        v->resize(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            (*v)[i] /= static_cast<float>(counts[i]);
        }
    }
}

// Uses the stream's default of six significant digits: 0 and 0.123456789 give "0 .. 0.123457".
std::string formatRange(double lo, double hi) {
    std::ostringstream out;
    out << lo << " .. " << hi;
    return out.str();
}

// Appends the values of `choice` at the points of `set` to `out`.
Status appendValues(vtkDataSet* set, const InputStep& step, const ScalarChoice& choice,
                    std::vector<float>& out) {
    const vtkIdType n = set->GetNumberOfPoints();
    const auto array = pointArray(set, choice.name);
    if (!array) {
        return failure(step.label + " has no point or cell array \"" + choice.name +
                       "\" (it has: " + arrayList(set) + ")");
    }
    const int components = array->GetNumberOfComponents();
    if (choice.component >= components) {
        return failure(step.label + ": the array \"" + choice.name + "\" has " +
                       std::to_string(components) + " component(s), so it has no component " +
                       std::to_string(choice.component));
    }
    const auto* floatValues = vtkFloatArray::SafeDownCast(array.GetPointer());
    for (vtkIdType i = 0; i < n; ++i) {
        double value = 0.0;
        if (floatValues && components == 1) {
            value = floatValues->GetValue(i);
        } else if (choice.component >= 0) {
            value = array->GetComponent(i, choice.component);
        } else if (components == 1) {
            value = array->GetComponent(i, 0);
        } else {
            double sum = 0.0;
            for (int c = 0; c < components; ++c) {
                const double v = array->GetComponent(i, c);
                sum += v * v;
            }
            value = std::sqrt(sum);
        }
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<float>::max()) {
            return failure(step.label + ": the array \"" + choice.name + "\" at point " +
                           std::to_string(i) + " is not a finite 32-bit number");
        }
        out.push_back(static_cast<float>(value));
    }
    return Done{};
}

Result<StepPoints> readStep(const InputStep& step, const ImportRequest& request) {
    StepPoints points;
    // What to read: the scalar, then the further fields, each with where its values go.
    std::vector<std::pair<ScalarChoice, std::vector<float>*>> choices;
    points.fields.resize(request.fields.size());
    const auto ask = [&](const std::string& text, std::vector<float>& target) -> Status {
        auto parsed = parseScalar(text);
        if (!parsed) {
            return failure(parsed.error());
        }
        choices.emplace_back(parsed.value(), &target);
        return Done{};
    };
    if (!request.scalar.empty()) {
        if (auto asked = ask(request.scalar, points.scalar); !asked) {
            return failure(asked.error());
        }
    }
    for (std::size_t f = 0; f < request.fields.size(); ++f) {
        if (auto asked = ask(request.fields[f], points.fields[f]); !asked) {
            return failure(asked.error());
        }
    }
    std::string error;
    const auto object = readObject(step, request.region, error);
    if (!object) {
        return failure(error);
    }
    const auto leaves = leavesOf(object);
    std::size_t total = 0;
    for (vtkDataSet* leaf : leaves) {
        total += static_cast<std::size_t>(leaf->GetNumberOfPoints());
    }
    if (total == 0) {
        return failure(step.label + " has no points");
    }
    points.positions.reserve(total);
    for (auto& [choice, target] : choices) {
        target->reserve(total);
    }
    for (vtkDataSet* leaf : leaves) {
        const vtkIdType n = leaf->GetNumberOfPoints();
        auto* pointSet = vtkPointSet::SafeDownCast(leaf);
        vtkDataArray* data =
            pointSet && pointSet->GetPoints() ? pointSet->GetPoints()->GetData() : nullptr;
        if (auto* floats = vtkFloatArray::SafeDownCast(data);
            floats && floats->GetNumberOfComponents() == 3) {
            // The usual case: float points, copied as they are.
            const float* p = floats->GetPointer(0);
            const std::size_t start = points.positions.size();
            points.positions.resize(start + static_cast<std::size_t>(n));
            std::memcpy(points.positions.data() + start, p, static_cast<std::size_t>(n) * 12);
        } else if (data) {
            for (vtkIdType i = 0; i < n; ++i) {
                double p[3];
                data->GetTuple(i, p);
                points.positions.emplace_back(p[0], p[1], p[2]);
            }
        } else {
            for (vtkIdType i = 0; i < n; ++i) {
                double p[3];
                leaf->GetPoint(i, p);
                points.positions.emplace_back(p[0], p[1], p[2]);
            }
        }
        for (auto& [choice, target] : choices) {
            if (auto appended = appendValues(leaf, step, choice, *target); !appended) {
                return failure(appended.error());
            }
        }
    }
    for (const glm::vec3& p : points.positions) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
            return failure(step.label + " has a point whose coordinates are not finite");
        }
    }
    if (step.format == kOpenFoamDecomposed) {
        mergeCoincidentPoints(points);
    }
    return points;
}

// Each array of a step's blocks once, with its range over all blocks (the magnitude's for
// vectors), in the order the blocks give them (a block's point data before its cell data).
std::vector<ArrayInfo> arraysOf(const std::vector<vtkDataSet*>& leaves) {
    std::vector<ArrayInfo> arrays;
    for (vtkDataSet* leaf : leaves) {
        for (const auto association :
             {ArrayInfo::Association::Point, ArrayInfo::Association::Cell}) {
            vtkFieldData* data = association == ArrayInfo::Association::Point
                                     ? static_cast<vtkFieldData*>(leaf->GetPointData())
                                     : static_cast<vtkFieldData*>(leaf->GetCellData());
            for (int i = 0; i < data->GetNumberOfArrays(); ++i) {
                vtkDataArray* array = data->GetArray(i);
                if (!array || !array->GetName()) {
                    continue;
                }
                double range[2];
                array->GetRange(range, array->GetNumberOfComponents() == 1 ? 0 : -1);
                auto found = std::find_if(arrays.begin(), arrays.end(), [&](const ArrayInfo& a) {
                    return a.name == array->GetName() && a.association == association;
                });
                if (found == arrays.end()) {
                    arrays.push_back({array->GetName(), association, array->GetNumberOfComponents(),
                                      std::array<double, 2>{range[0], range[1]}});
                } else {
                    (*found->range)[0] = std::min((*found->range)[0], range[0]);
                    (*found->range)[1] = std::max((*found->range)[1], range[1]);
                }
            }
        }
    }
    return arrays;
}

Result<std::vector<ArrayInfo>> arraysOfStep(const InputStep& step, const ImportRequest& request) {
    std::string error;
    const auto object = readObject(step, request.region, error);
    if (!object) {
        return failure(error);
    }
    return arraysOf(leavesOf(object));
}

Result<std::string> describeFirst(const InputStep& first, const ImportRequest& request) {
    const std::string& region = request.region;
    std::ostringstream out;
    std::string error;
    const auto object = readObject(first, region, error);
    if (!object) {
        return failure(error);
    }
    const auto leaves = leavesOf(object);
    vtkIdType total = 0;
    for (vtkDataSet* leaf : leaves) {
        total += leaf->GetNumberOfPoints();
    }
    if (first.format == kOpenFoamDecomposed) {
        // The points the processors share count once, as pack stores them.
        auto joined = readStep(first, {"", region, PointColors::Ignore});
        if (!joined) {
            return failure(joined.error());
        }
        out << "step 0: " << joined.value().positions.size() << " points (" << total
            << " in the processor folders, those on their shared boundaries joined)\n";
    } else {
        out << "step 0: " << total << " points in " << leaves.size() << " block(s)\n";
    }
    if (isOpenFoam(first)) {
        auto reader = openFoamReader(first.file, layoutOf(first), region, error);
        if (reader) {
            out << "regions (--region):";
            for (int i = 0; i < reader->GetNumberOfPatchArrays(); ++i) {
                out << " " << reader->GetPatchArrayName(i);
            }
            out << "\n";
        }
    }
    out << "arrays (--scalar NAME, or NAME:x|y|z for a component):\n";
    for (const ArrayInfo& array : arraysOf(leaves)) {
        out << "  " << array.name << "  "
            << (array.association == ArrayInfo::Association::Point ? "point" : "cell") << " data, "
            << array.components
            << (array.components == 1 ? " component, range " : " components, magnitude range ")
            << formatRange((*array.range)[0], (*array.range)[1]) << "\n";
    }
    return out.str();
}

class VtkSimulationReader final : public VtkInputReader {
public:
    Result<std::vector<InputStep>> steps(const fs::path& input) const override {
        return stepsOf(input);
    }
    Result<std::vector<ArrayInfo>> arrays(const InputStep& step,
                                          const ImportRequest& request) const override {
        return arraysOfStep(step, request);
    }
    Result<StepPoints> read(const InputStep& step, const ImportRequest& request) const override {
        return readStep(step, request);
    }
    Result<std::string> describe(const InputStep& first,
                                 const ImportRequest& request) const override {
        return describeFirst(first, request);
    }
};

} // namespace

} // namespace flowlens::data

extern "C" __attribute__((visibility("default"))) const flowlens::data::VtkInputReader*
flowlens_vtk_input_reader(int version) {
    static const flowlens::data::VtkSimulationReader reader;
    return version == flowlens::data::VtkInputReader::kVersion ? &reader : nullptr;
}
