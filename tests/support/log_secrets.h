#pragma once
// Looking for secrets in logs: every log file of a state root read at once,
// and whether a secret shows in that text, as its bytes or their hex digits.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "tests/support/hex.h"

namespace cv::test {

// Every "*.log" file under `root`, each after a line naming it.
inline std::string ReadAllLogs(const std::filesystem::path& root) {
    std::string logs;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->path().extension() != ".log") continue;
        std::ifstream in(it->path(), std::ios::binary);
        logs += "--- " + it->path().string() + "\n" + std::string(std::istreambuf_iterator<char>(in), {});
    }
    return logs;
}

// How `text` shows `secret`: "bytes", "hex" or "HEX"; empty when it does not.
// A secret under 8 bytes (a PIN) counts only where it stands alone, not
// inside a longer number or word of the log.
inline std::string SecretShown(std::string_view text, std::string_view secret) {
    if (secret.empty()) return {};
    std::string upper = cv::capi::test::ToHex(reinterpret_cast<const uint8_t*>(secret.data()), secret.size());
    const std::string lower = upper;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return char(std::toupper(c)); });
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    const struct {
        const char* name;
        std::string_view form;
    } forms[] = {{"bytes", secret}, {"hex", lower}, {"HEX", upper}};
    for (const auto& [name, form] : forms) {
        for (size_t at = text.find(form); at != std::string_view::npos; at = text.find(form, at + 1)) {
            const size_t end = at + form.size();
            const bool alone = (at == 0 || !word(text[at - 1])) && (end == text.size() || !word(text[end]));
            if (secret.size() >= 8 || alone) return name;
        }
    }
    return {};
}

}  // namespace cv::test
