/*
 * Builds the list of usable token plug-ins. It lists the tokens folder for ".so" files, probes
 * each one, and appends those that answer to the caller's vector.
 */
#include "cvfob/device_list.h"

#include <cstring>
#include <new>

#include "cvfob/plugin_files.h"
#include "cvfob/token_logger.h"

namespace cvfob {

namespace {

constexpr std::string_view kPluginSuffix = ".so";

}  // namespace

CvtStatus ScanDevices(std::vector<CvtDeviceInfo>& devices) {
    const std::filesystem::path folder = TokensFolder();
    // The folder's search pattern must fit kMaxPluginPath before anything is listed.
    if ((folder / "*.so").string().size() >= kMaxPluginPath) {
        CVFOB_LOG("Failed to get plugin path: the path is too long\n");
        return CVT_ERROR;
    }
    for (const std::filesystem::path& file : cv::lib::ListFiles(folder, kPluginSuffix, cv::lib::SuffixCase::kIgnore)) {
        const std::string name = file.filename().string();
        CvtDeviceInfo info{};
        // A name that is only the suffix, or that leaves no byte for the terminator in fileName,
        // is skipped; the zeroed record keeps the copied name terminated.
        if (name.size() <= kPluginSuffix.size() || name.size() >= sizeof info.fileName) {
            continue;
        }
        std::memcpy(info.fileName, name.data(), name.size());
        if (!ProbeTokenPlugin(info)) {
            continue;
        }
        try {
            devices.push_back(info);
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return CVT_OK;
}

}  // namespace cvfob
