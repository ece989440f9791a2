#pragma once
// A plain folder standing for the partitions' state folder, held open as
// the readers and writers take it, with its files put and read directly.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/base/unique_fd.h"
#include "tests/support/damage.h"
#include "tests/support/scoped_state_root.h"

namespace cv::volume::testing {

class StateFolderTest : public ::testing::Test {
protected:
    using Bytes = cv::testing::Bytes;

    void SetUp() override {
        folderPath_ = root_.path() / "partitions";
        std::filesystem::create_directories(folderPath_);
        folder_.Reset(::open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder_.valid());
    }
    Bytes Contents(const std::string& name) const {
        std::ifstream in(folderPath_ / name, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    void Put(const std::string& name, const Bytes& bytes) const {
        std::ofstream(folderPath_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    cv::test::ScopedStateRoot root_;
    std::filesystem::path folderPath_;
    cv::UniqueFd folder_;
};

}  // namespace cv::volume::testing
