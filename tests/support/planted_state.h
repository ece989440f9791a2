#pragma once
// What a user may find beside an image at the names its re-encryption keeps
// files under: the owner's or root's own state file (a re-encryption is under
// way), or another user's file planted in a shared folder, or a link (neither
// ever counts); and anything at the chunk journal's name, which never says a
// re-encryption is under way. One table for every operation that must stop
// while a re-encryption is under way, and go on whatever else is planted.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "tests/support/image_folder.h"

namespace cv::volume::testing {

enum class PlantedKind { kFile, kLink, kFifo, kFolder };

inline constexpr const char* kStateName = ".recrypting";
inline constexpr const char* kChunkJournalName = ".recrypting.jnl";

struct PlantedState {
    const char* name;
    uid_t imageOwner;
    uid_t stateOwner;  // the planted entry's
    PlantedKind kind;
    bool counts;                      // a re-encryption is under way
    const char* suffix = kStateName;  // the entry's name: the image's with this
};

inline std::vector<PlantedState> PlantedStates() {
    const uid_t self = ::geteuid();
    using K = PlantedKind;
    return {
        {"the owner's state file", self, self, K::kFile, true},
        {"root's beside a user's image", 4242, 0, K::kFile, true},
        {"another user's", 4242, 4343, K::kFile, false},
        {"another user's beside root's image", 0, 4343, K::kFile, false},
        {"a link to a file of the owner's", self, self, K::kLink, false},
        {"another user's chunk journal", 4242, 4343, K::kFile, false, kChunkJournalName},
        {"another user's link at the chunk journal's name", 4242, 4343, K::kLink, false, kChunkJournalName},
        {"another user's FIFO at the chunk journal's name", 4242, 4343, K::kFifo, false, kChunkJournalName},
        {"another user's folder at the chunk journal's name", 4242, 4343, K::kFolder, false, kChunkJournalName},
        {"the owner's chunk journal without a state file", self, self, K::kFile, false, kChunkJournalName},
    };
}

inline std::filesystem::path StateFileOf(const ImageFolder& folder) { return folder.image().string() + kStateName; }
inline std::filesystem::path PlantedPath(const ImageFolder& folder, const PlantedState& row) {
    return folder.image().string() + row.suffix;
}
// Whether anything (a link too) is at the row's name.
inline bool IsPlanted(const ImageFolder& folder, const PlantedState& row) {
    return std::filesystem::symlink_status(PlantedPath(folder, row)).type() != std::filesystem::file_type::not_found;
}

// Lays the row's entry (`size` random bytes) beside the folder's image and
// gives both their owners. False, and says so, where the row needs root to
// give files away and this is not root.
[[nodiscard]] inline bool Plant(const ImageFolder& folder, const PlantedState& row, size_t size) {
    const bool root = ::geteuid() == 0;
    if (!root && (row.imageOwner != ::geteuid() || row.stateOwner != ::geteuid())) {
        std::cout << "[ SKIPPED row ] " << row.name << ": needs root to give files to other users\n";
        return false;
    }
    const std::filesystem::path state = PlantedPath(folder, row);
    switch (row.kind) {
        case PlantedKind::kFile: WriteWhole(state, RandomBytes(size, 8)); break;
        case PlantedKind::kLink:
            WriteWhole(folder.folder() / "elsewhere", RandomBytes(size, 8));
            std::filesystem::create_symlink(folder.folder() / "elsewhere", state);
            break;
        case PlantedKind::kFifo: EXPECT_EQ(::mkfifo(state.c_str(), 0666), 0) << state; break;
        case PlantedKind::kFolder: std::filesystem::create_directory(state); break;
    }
    if (root && (::chown(folder.image().c_str(), row.imageOwner, row.imageOwner) != 0 ||
                 ::lchown(state.c_str(), row.stateOwner, row.stateOwner) != 0)) {
        ADD_FAILURE() << "cannot give the files of row " << row.name << " their owners";
        return false;
    }
    return true;
}

}  // namespace cv::volume::testing
