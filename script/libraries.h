#pragma once
// The provider libraries a machine knows, in the order its scripts named them
// with Use. A library is loaded only from the installation folder and only by
// a plain file name; it stays loaded for the machine's lifetime.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/library/shared_library.h"
#include "script/output.h"
#include "script/provider_api.h"

class ILLibraries {
public:
    explicit ILLibraries(const ILOutput& output);

    void Add(const std::string& name) { names_.push_back(name); }
    // Forgets the names added after the first count (an abandoned compile).
    void Truncate(size_t count) { names_.resize(std::min(count, names_.size())); }
    const std::vector<std::string>& names() const { return names_; }

    // The folder libraries are loaded from; the program's own folder unless set.
    void SetFolder(std::filesystem::path folder) { folder_ = std::move(folder); }

    // The first export of that name among the libraries in list order, or
    // null. Only names with the "ILC_API_" prefix are looked up, so script
    // code can never reach any other export.
    ILApiFunction Resolve(const std::string& exportName);

    // The file a Use name stands for: ".dll" becomes ".so" and a name without
    // an extension gets ".so"; nullopt for a name that is not a plain file
    // name (empty, a path separator, "..").
    static std::optional<std::string> FileName(std::string_view name);

private:
    // The library of that name, loaded on first use; null when it cannot be.
    const cv::lib::SharedLibrary* Library(const std::string& name);

    const ILOutput& output_;
    std::vector<std::string> names_;
    std::filesystem::path folder_;
    // Every name tried, with its library (null when refused or not loadable),
    // so a failing name is reported once.
    std::map<std::string, std::unique_ptr<cv::lib::SharedLibrary>> loaded_;
};
