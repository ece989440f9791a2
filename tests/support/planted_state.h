#pragma once
// What a user may find at an image's re-encryption state name: the owner's or
// root's own state file (a re-encryption is under way), or another user's
// file planted in a shared folder, or a link (neither ever counts). One table
// for every operation that must stop while a re-encryption is under way.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <vector>

#include "tests/support/image_folder.h"

namespace cv::volume::testing {

struct PlantedState {
    const char* name;
    uid_t imageOwner;
    uid_t stateOwner;
    bool link;
    bool counts;  // a re-encryption is under way
};

inline std::vector<PlantedState> PlantedStates() {
    const uid_t self = ::geteuid();
    return {
        {"the owner's state file", self, self, false, true},
        {"root's beside a user's image", 4242, 0, false, true},
        {"another user's", 4242, 4343, false, false},
        {"another user's beside root's image", 0, 4343, false, false},
        {"a link to a file of the owner's", self, self, true, false},
    };
}

inline std::filesystem::path StateFileOf(const ImageFolder& folder) { return folder.image().string() + ".recrypting"; }

// Lays the row's entry (`size` random bytes) beside the folder's image and
// gives both their owners. False, and says so, where the row needs root to
// give files away and this is not root.
[[nodiscard]] inline bool Plant(const ImageFolder& folder, const PlantedState& row, size_t size) {
    const bool root = ::geteuid() == 0;
    if (!root && (row.imageOwner != ::geteuid() || row.stateOwner != ::geteuid())) {
        std::cout << "[ SKIPPED row ] " << row.name << ": needs root to give files to other users\n";
        return false;
    }
    const std::filesystem::path state = StateFileOf(folder);
    if (row.link) {
        WriteWhole(folder.folder() / "elsewhere", RandomBytes(size, 8));
        std::filesystem::create_symlink(folder.folder() / "elsewhere", state);
    } else {
        WriteWhole(state, RandomBytes(size, 8));
    }
    if (root && (::chown(folder.image().c_str(), row.imageOwner, row.imageOwner) != 0 ||
                 ::lchown(state.c_str(), row.stateOwner, row.stateOwner) != 0)) {
        ADD_FAILURE() << "cannot give the files of row " << row.name << " their owners";
        return false;
    }
    return true;
}

}  // namespace cv::volume::testing
