#pragma once
// What the re-encryption dialogs show, without widgets: whether an image's
// re-encryption can be continued and how far it got, the time left, and
// the algorithm a choice list's entry stands for.
#include <cstdint>
#include <optional>
#include <string>

#include "cvcipher/crypt_types.h"
#include "volume/algorithms/algo_list.h"

namespace cv::volume {

// The percent done: count × 100 / (the image's 512-byte units - 1), as the
// status has always shown it; 0 for an image of fewer than two units, and
// never above 100.
int RecryptPercent(uint64_t count, uint64_t imageBytes);

// The time left when `done` sectors took `elapsedMs` and `left` remain:
// elapsed × left / done, computed without overflow; 0 before anything is done.
uint64_t RecryptRemainingMs(uint64_t elapsedMs, uint64_t done, uint64_t left);

struct RecryptStatus {
    bool opened = false;      // the image could be opened alone (no status without)
    bool continuing = false;  // a state file that counts lies beside it (recrypt_state.h)
    int percent = 0;          // continuing: how far it got, when the user may read the file
};

// The status of the image at `path`: opened exclusively for reading and
// writing (a mounted image is not), then its state file read. An entry at
// the state file's name that does not count (another user's file, a link,
// a folder) is no re-encryption to continue.
RecryptStatus ReadRecryptStatus(const std::string& path);

// The algorithm of the entry at `index` of a choice list of `list` (counting
// only the entries the list shows with `visibleOnly`); nothing when out of range.
std::optional<CryptGuid> AlgoAtChoice(const AlgoList& list, int index, bool visibleOnly);

}  // namespace cv::volume
