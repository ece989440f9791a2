// Hive files are edited by people and may be damaged: parsing any bytes must
// neither crash nor accept something it cannot write back identically.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/hive_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cv::reg::detail;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    KeyNode root;
    std::string error;
    if (!ParseHive(text, root, error)) {
        return 0;
    }
    const std::string formatted = FormatHive(root);
    KeyNode again;
    if (!ParseHive(formatted, again, error) || FormatHive(again) != formatted) {
        std::abort();
    }
    return 0;
}
