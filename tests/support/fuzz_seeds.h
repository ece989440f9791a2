#pragma once
// The seed corpora of the fuzz targets are checked in beside each target and
// made by the project's own writers: a format's seed test writes its folder
// afresh when CRYVANE_WRITE_FUZZ_SEEDS is set, and always checks that every
// seed in it is a valid input, so the seeds never rot into noise.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>
#include "tests/support/build_paths.h"

namespace cv::testing {

using SeedBytes = std::vector<uint8_t>;

inline bool WritingFuzzSeeds() { return std::getenv("CRYVANE_WRITE_FUZZ_SEEDS") != nullptr; }

// A seed folder of the source tree, relative to its root.
inline std::filesystem::path SeedFolder(const char* relative) {
    return std::filesystem::path(cv::testing::SourceDir()) / relative;
}

inline void WriteSeed(const std::filesystem::path& folder, const std::string& name, const SeedBytes& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteSeed(const std::filesystem::path& folder, const std::string& name, const std::string& text) {
    WriteSeed(folder, name, SeedBytes(text.begin(), text.end()));
}

// Every file of the folder, by name, in name order.
inline std::vector<std::pair<std::string, SeedBytes>> ReadSeeds(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, SeedBytes>> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(entry.path().filename().string(),
                           SeedBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    std::sort(seeds.begin(), seeds.end());
    return seeds;
}

}  // namespace cv::testing
