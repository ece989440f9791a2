/*
 * Builds plug-in paths inside the Tokens folder of the library's folder and loads plug-ins only
 * from such paths. It probes a plug-in by loading it for a single CVT_GetInfo call. Every name
 * passes GetPluginPath's checks before any load.
 */
#include "cvfob/plugin_files.h"

#include <cstring>

#include "cvfob/library_state.h"
#include "cvfob/token_logger.h"

namespace cvfob {

std::filesystem::path TokensFolder() { return Library().folder / "Tokens"; }

std::optional<std::string> GetPluginPath(std::string_view plugin) {
    // A name reaching out of the folder would load a library from elsewhere.
    if (plugin.empty() || plugin.find('/') != std::string_view::npos || plugin == "." || plugin == "..") {
        CVFOB_LOG("Failed to get plugin path: <%.*s> is no file name\n", static_cast<int>(plugin.size()),
                  plugin.data());
        return std::nullopt;
    }
    std::string path = (TokensFolder() / plugin).string();
    // The limit counts the bytes of the whole path, folder included.
    if (path.size() >= kMaxPluginPath) {
        CVFOB_LOG("Failed to get plugin path: the path is too long\n");
        return std::nullopt;
    }
    return path;
}

bool LoadTokenPlugin(std::string_view plugin, cv::lib::SharedLibrary& library) {
    const std::optional<std::string> path = GetPluginPath(plugin);
    if (!path) {
        CVFOB_LOG("Failed to load plugin: failed to get plugin path\n");
        return false;
    }
    // The library's own error text is logged on a second line.
    if (!library.Load(*path)) {
        CVFOB_LOG("Failed to load plugin: failed to load its DLL\n");
        CVFOB_LOG("%s\n", library.error().c_str());
        return false;
    }
    return true;
}

bool ProbeTokenPlugin(CvtDeviceInfo& info) {
    // The library is local, so the plug-in is unloaded on every return path.
    cv::lib::SharedLibrary library;
    // The name may fill the whole field with no terminator; strnlen stops at its end.
    const std::string_view plugin(info.fileName, strnlen(info.fileName, sizeof info.fileName));
    if (!LoadTokenPlugin(plugin, library)) {
        CVFOB_LOG("Failed to get plugin info: failed to load plugin\n");
        return false;
    }
    // CVT_GetInfo writes into the caller's own record, so a failed call can still leave fields
    // changed.
    const CvtStatus status = CVT_CALL(library, CVT_GetInfo, &info);
    // Whatever the plug-in wrote, the display name stays a terminated string.
    info.displayName[sizeof info.displayName - 1] = 0;
    return status == CVT_OK;
}

}  // namespace cvfob
