#pragma once
// Test fixture: a folder of its own holding an image file (a header block of
// chosen bytes followed by a data area) and, where a test lays one, the
// journal beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_files.h"
#include "tests/support/scoped_state_root.h"
#include "volume/headerfile/header_journal.h"
#include "volume/headerfile/journal_place.h"

namespace cv::volume::testing {

using Bytes = std::vector<uint8_t>;

using cv::test::RandomBytes;
using cv::test::ReadWhole;

inline void WriteWhole(const std::filesystem::path& path, const Bytes& bytes, mode_t mode = 0600) {
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ASSERT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// The entries beside the image under a journal's name: the temporary ones or
// the others.
inline std::vector<std::filesystem::path> JournalsBeside(const std::filesystem::path& image, bool temporary = false) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(image.parent_path())) {
        const auto name = detail::ParseJournalName(image.filename().string(), entry.path().filename().string());
        if (name && name->temporary == temporary) found.push_back(entry.path());
    }
    return found;
}

class ImageFolder {
public:
    static constexpr size_t kDataSize = 8192;

    ImageFolder() {
        std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
        folder_ = root_.path() / "images";
        std::filesystem::create_directory(folder_);
    }

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path image() const { return folder_ / "disk.img"; }
    // A journal of the writer's, as the writer names it (the digits are the
    // test's own).
    std::filesystem::path journal(uid_t writer = ::geteuid()) const {
        return folder_ / ("disk.img" + std::string(kJournalInfix) + std::to_string(writer) + ".0123456789abcdef");
    }
    std::filesystem::path temporary(uid_t writer = ::geteuid()) const {
        return journal(writer).string() + kJournalTemporarySuffix;
    }
    // The entries beside the image under a journal's name, temporary ones or
    // the others.
    std::vector<std::filesystem::path> Journals(bool temporary = false) const {
        return JournalsBeside(image(), temporary);
    }

    // The image: `start`, then a data area of its own pattern.
    void MakeImage(const Bytes& start) {
        data_ = RandomBytes(kDataSize, 7);
        Bytes bytes = start;
        bytes.insert(bytes.end(), data_.begin(), data_.end());
        WriteWhole(image(), bytes);
    }
    Bytes ImageStart(size_t length) const {
        const Bytes bytes = ReadWhole(image());
        return Bytes(bytes.begin(), bytes.begin() + std::min(length, bytes.size()));
    }
    // The data area is never touched by a header rewrite.
    bool DataIntact(size_t headerLength) const {
        const Bytes bytes = ReadWhole(image());
        return bytes.size() == headerLength + kDataSize && Bytes(bytes.begin() + headerLength, bytes.end()) == data_;
    }
    bool HasJournal() const { return !Journals().empty(); }
    bool HasTemporary() const { return !Journals(true).empty(); }

private:
    cv::test::ScopedStateRoot root_;
    std::filesystem::path folder_;
    Bytes data_;
};

}  // namespace cv::volume::testing
