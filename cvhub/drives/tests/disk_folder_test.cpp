// Where the program says a disk's files are: the letter's folder under the
// state root, or the folder the disk is mounted on.
#include <gtest/gtest.h>

#include <string>

#include "cvhub/drives/disk_folder.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

TEST(DiskFolder, ALetterIsItsFolderUnderTheStateRootAndAFolderItself) {
    test::ScopedStateRoot root;
    const std::string drives = (root.path() / "media/cryvane").string();
    const struct {
        const char* mountPoint;
        std::string folder;
        std::string place;
    } rows[] = {
        {"Z:", drives + "/Z", "Z: \u2014 " + drives + "/Z"},
        {"k:", drives + "/K", "K: \u2014 " + drives + "/K"},
        {"/home/ann/vault", "/home/ann/vault", "/home/ann/vault"},
        {"/home/ann/a: (b)/", "/home/ann/a: (b)", "/home/ann/a: (b)"},
        {"", "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mountPoint);
        EXPECT_EQ(DiskFolder(row.mountPoint), row.folder);
        EXPECT_EQ(DiskPlaceText(row.mountPoint), row.place);
    }
}

}  // namespace
}  // namespace cv::hub
