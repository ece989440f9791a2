#pragma once
// Finding and loading token plug-ins: only files of the "Tokens" folder
// beside the token access library, always by full path. Entry points are
// looked up by name at every call and never remembered.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cvfob/cvt_plugin.h"
#include "platform/library/shared_library.h"

namespace cvfob {

// Paths of this length or more are refused.
inline constexpr size_t kMaxPluginPath = 260;

std::filesystem::path TokensFolder();

// The full path of a plug-in file; nullopt (logged) for a name that is no
// plain file name, or when the path would reach 260 characters.
std::optional<std::string> GetPluginPath(std::string_view plugin);

// Loads a plug-in (RTLD_NOW | RTLD_LOCAL); false, logged, when it cannot.
bool LoadTokenPlugin(std::string_view plugin, cv::lib::SharedLibrary& library);

// Loads the plug-in named by the record's file name, lets its CVT_GetInfo
// fill the record, and unloads it; true when that answered 0.
bool ProbeTokenPlugin(CvtDeviceInfo& info);

// Calls an entry point of a loaded plug-in, looked up at this moment;
// CVT_ERROR when the plug-in lacks it.
template <typename Entry, typename... Args>
CvtStatus CallEntry(const cv::lib::SharedLibrary& library, const char* name, Args... args) {
    const Entry entry = library.Function<Entry>(name);
    return entry != nullptr ? entry(args...) : CVT_ERROR;
}

}  // namespace cvfob

// CVT_CALL(library, CVT_Open, settings, size): the entry point's own type and name.
#define CVT_CALL(library, entry, ...) cvfob::CallEntry<decltype(&entry)>(library, #entry __VA_OPT__(, ) __VA_ARGS__)
