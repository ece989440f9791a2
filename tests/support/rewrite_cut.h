#pragma once
// Crashes in the middle of a header rewrite, for tests: a child process runs
// the writer through a seam that ends the process after so many bytes of the
// journal's or the block's write, or when the writer reaches a step.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "volume/headerfile/header_write_steps.h"

namespace cv::volume::testing {

enum class CutWrite { kNone, kJournal, kBlock };

struct RewriteCut {
    const char* name;
    CutWrite write = CutWrite::kNone;
    size_t bytes = 0;                     // of `write`, after which the process ends
    std::optional<HeaderWriteStep> step;  // or the step at which it ends
    bool newBlockExpected = false;        // the whole new block had reached the image
};

// The exit code of a child that reached its cut.
inline constexpr int kCutExit = 42;

// Cut points through a rewrite of a `blockLength`-byte block: inside the
// journal, at each step, and after 1, 64, 65, half and all but one bytes of
// the block.
std::vector<RewriteCut> RewriteCuts(size_t blockLength);

// Rewrites the image's first newBlock.size() bytes in a child process cut at
// `cut`; the child's exit code (kCutExit when it reached the cut, 0 when the
// rewrite completed, -1 when it did not end normally).
int RewriteInChild(const std::filesystem::path& image, std::span<const uint8_t> newBlock, const RewriteCut& cut);

}  // namespace cv::volume::testing
