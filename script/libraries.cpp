/*
 * Maps Use names to provider libraries and looks up script functions in them. Resolve walks the
 * names in the order they were added and asks Library for each one. Library checks the name with
 * FileName, loads the file from the folder on first use and stores the outcome, success or
 * failure, in loaded_, so a refused or missing library is reported only the first time it is asked
 * for.
 */
#include "script/libraries.h"

#include "platform/base/state_root.h"
#include "platform/base/text.h"
#include "script/format.h"
#include "script/opcode.h"

ILLibraries::ILLibraries(const ILOutput& output) : output_(output), folder_(cv::ProgramFolder()) {}

std::optional<std::string> ILLibraries::FileName(std::string_view name) {
    // Any separator or ".." anywhere in the name is refused, so a name can only reach a file
    // directly inside the folder; even "a..b" is refused.
    if (name.empty() || name == "." || name.find_first_of("/\\") != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string file(name);
    constexpr std::string_view dll = ".dll";
    // The suffix test ignores case and needs at least one character before it: "Foo.DLL" becomes
    // "Foo.so", while ".dll" alone keeps its name because it already holds a dot.
    if (file.size() > dll.size() && cv::EqualsNoCase(std::string_view(file).substr(file.size() - dll.size()), dll)) {
        file.replace(file.size() - dll.size(), dll.size(), ".so");
    } else if (file.find('.') == std::string::npos) {
        file += ".so";
    }
    return file;
}

const cv::lib::SharedLibrary* ILLibraries::Library(const std::string& name) {
    auto found = loaded_.find(name);
    if (found != loaded_.end()) return found->second.get();
    std::unique_ptr<cv::lib::SharedLibrary> library;
    if (const auto file = FileName(name)) {
        library = std::make_unique<cv::lib::SharedLibrary>();
        if (!library->Load((folder_ / *file).string())) {
            output_.Failure(ILFormat("Script library '%s' not loaded: %s", name.c_str(), library->error().c_str()));
            library.reset();
        }
    } else {
        output_.Failure(ILFormat("Script library '%s' refused: not a plain file name", name.c_str()));
    }
    // A failed name is stored with a null library, so later lookups return null at once without
    // loading or reporting again.
    return loaded_.emplace(name, std::move(library)).first->second.get();
}

ILApiFunction ILLibraries::Resolve(const std::string& exportName) {
    if (exportName.rfind(kApiPrefix, 0) != 0) return nullptr;
    // By index: a provider may compile into this machine while it runs.
    for (size_t i = 0; i < names_.size(); ++i) {
        // The name is copied because adding names can reallocate names_ while the library is used.
        const std::string name = names_[i];
        if (const cv::lib::SharedLibrary* library = Library(name)) {
            if (void* symbol = library->Symbol(exportName.c_str())) return reinterpret_cast<ILApiFunction>(symbol);
        }
    }
    return nullptr;
}
