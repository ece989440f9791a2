/*
 * Loads libcvwarden.so, looks up one export, and calls it with the image history cleared before
 * and after. The key manager and the token settings differ only in the export's signature and in
 * how its result is turned into a bool.
 */
#include "cvhub/dialogs/key_manager_call.h"

#include "client/shell/shell_traces.h"
#include "cvhub/common/program_text.h"
#include "platform/base/state_root.h"
#include "platform/library/shared_library.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

// Runs an export of the library with the image history cleared around it;
// false (logged) when the library or the export cannot be had.
template <typename Function, typename Call>
bool RunWardenExport(const std::filesystem::path& library, const char* name, const Call& call) {
    // An empty path means the copy in the program's folder.
    const std::filesystem::path path = library.empty() ? ProgramFolder() / "libcvwarden.so" : library;
    lib::SharedLibrary warden;
    // The export is looked up only when loading succeeded; either failure leaves a null function
    // and logs the library's error.
    const auto function = warden.Load(path.string()) ? warden.Function<Function>(name) : nullptr;
    if (function == nullptr) {
        CV_LOG(volume::ProgramLogger(), "%s cannot be loaded from %s: %s\n", name, path.c_str(),
               warden.error().c_str());
        return false;
    }
    volume::ClearImageHistory();
    const bool result = call(function);
    volume::ClearImageHistory();
    return result;
}

}  // namespace

bool RunKeyManager(QWidget* owner, int mode, const std::filesystem::path& library) {
    // The manager returns nothing, so ran is true whenever the export was found and called.
    const bool ran = RunWardenExport<void (*)(void*, int)>(library, "Cvwarden_Manager", [&](auto manager) {
        manager(owner, mode);
        return true;
    });
    if (!ran) volume::ShowErrorMessage(ProgramText("STR_KEYMGR_NOT_LOADED"));
    return ran;
}

bool RunTokenSettings(QWidget* owner, const std::filesystem::path& library) {
    // A non-zero return counts as stored settings.
    return RunWardenExport<int (*)(void*)>(library, "Cvwarden_Settings",
                                           [&](auto settings) { return settings(owner) != 0; });
}

}  // namespace cv::hub
