#pragma once
// Shared set-up of the volume benchmarks: a scratch state root and the cipher
// host with the installation's plug-ins; a simple clock.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cvcipher/crypt_api.h"
#include "tests/support/build_paths.h"

namespace cv::bench {

inline bool InitCipherHost() {
    std::string root = (std::filesystem::temp_directory_path() / "cryvane-bench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) return false;
    setenv("CRYVANE_ROOT", root.c_str(), 1);
    if (Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str()) != CRYPT_OK) return false;
    uint32_t count = 0;
    if (Crypt_QueryAlgoList(nullptr, &count) != CRYPT_OK || count == 0) {
        std::fprintf(stderr, "no cipher plug-in in %s/CryptPlugins\n", cv::testing::DistDir().c_str());
        return false;
    }
    return true;
}

// Seconds taken by fn(), run repeats times.
template <typename Fn>
double Seconds(int repeats, Fn fn) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repeats; ++i) fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace cv::bench
