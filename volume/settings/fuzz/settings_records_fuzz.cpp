// The binary records of the settings store come from hives that users and
// root write: no record may be read beyond its bytes, and a record that is
// taken must give back the texts it holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    cv::volume::KeyModeSetting keyMode;
    if (keyMode.Assign(bytes)) {
        (void)keyMode.Flags();
        // The path and its terminator lie within the record, after the 36-byte head.
        if (keyMode.ObjectName().size() > 32 || keyMode.KeyFilePath().size() + 37 > size) std::abort();
    }
    if (const auto record = cv::volume::ParsePermanentInfo(bytes)) {
        const auto again = cv::volume::PackPermanentInfo(
            record->head().readOnly != 0, record->MountPoint(), record->head().keyMode, record->head().size,
            record->ImagePath(), record->KeyFilePath(), record->ObjectName());
        // A stored key file path counts only with its key-mode bit.
        const bool keyFile = (record->head().keyMode & cv::volume::kKeyModeKeyFile) != 0;
        if (!again || again->ImagePath() != record->ImagePath() ||
            again->KeyFilePath() != (keyFile ? record->KeyFilePath() : "")) {
            std::abort();
        }
    }
    return 0;
}
