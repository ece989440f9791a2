#include "cvhub/dialogs/key_manager_call.h"

#include "client/shell/shell_traces.h"
#include "cvhub/common/program_text.h"
#include "platform/base/state_root.h"
#include "platform/library/shared_library.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {

bool RunKeyManager(QWidget* owner, int mode, const std::filesystem::path& library) {
    const std::filesystem::path path = library.empty() ? ProgramFolder() / "libcvwarden.so" : library;
    lib::SharedLibrary warden;
    const auto manager =
        warden.Load(path.string()) ? warden.Function<void (*)(void*, int)>("Cvwarden_Manager") : nullptr;
    if (manager == nullptr) {
        CV_LOG(volume::ProgramLogger(), "The key manager cannot be loaded from %s: %s\n", path.c_str(),
               warden.error().c_str());
        volume::ShowErrorMessage(ProgramText("STR_KEYMGR_NOT_LOADED"));
        return false;
    }
    volume::ClearImageHistory();
    manager(owner, mode);
    volume::ClearImageHistory();
    return true;
}

}  // namespace cv::hub
