/*
 * Loads the warden library, by default libcvwarden.so from the program folder, and looks up its
 * Cvwarden_Settings export. It runs that export with the owner widget and turns a nonzero result
 * into true; a failed load or a missing export is logged and gives false.
 */
#include "cvhub/options/token_settings_call.h"

#include "platform/base/state_root.h"
#include "platform/library/shared_library.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {

bool RunTokenSettings(QWidget* owner, const std::filesystem::path& library) {
    const std::filesystem::path path = library.empty() ? ProgramFolder() / "libcvwarden.so" : library;
    lib::SharedLibrary warden;
    const auto settings = warden.Load(path.string()) ? warden.Function<int (*)(void*)>("Cvwarden_Settings") : nullptr;
    if (settings == nullptr) {
        CV_LOG(volume::ProgramLogger(), "The token settings cannot be loaded from %s: %s\n", path.c_str(),
               warden.error().c_str());
        return false;
    }
    return settings(owner) != 0;
}

}  // namespace cv::hub
