/*
 * Helpers that create a header, save it into a block under a password and load it back, each
 * checking the library's status with EXPECT_EQ so a failure is reported while the test carries on.
 */
#pragma once
// Small helpers shared by the header and sector tests: a header created,
// saved and loaded under a password.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "volume/image_header.h"

namespace cv::volume::testing {

using Bytes = std::vector<uint8_t>;

// The password's characters as key material, with no terminating zero.
inline Bytes Material(const std::string& password) { return Bytes(password.begin(), password.end()); }

inline ImageHeader NewHeader(const CryptGuid& keyAlgo, const CryptGuid& hashAlgo, const CryptGuid& dataAlgo,
                             uint64_t volumeSize = 1 << 20) {
    ImageHeader header{};
    // Sector size 512, and a default volume of 1 MiB (1 << 20 bytes).
    EXPECT_EQ(Image_CreateHeader(keyAlgo, hashAlgo, dataAlgo, volumeSize, 512, &header), IMAGE_OK);
    return header;
}

// Two calls: the first, with no buffer, only reports the block size, and the second fills a block
// of exactly that size.
inline Bytes SaveBlock(const ImageHeader& header, const Bytes& material) {
    uint32_t size = 0;
    EXPECT_EQ(Image_SaveHeader(&header, material.data(), static_cast<uint32_t>(material.size()), nullptr, &size),
              IMAGE_OK);
    Bytes block(size);
    EXPECT_EQ(Image_SaveHeader(&header, material.data(), static_cast<uint32_t>(material.size()), block.data(), &size),
              IMAGE_OK);
    return block;
}

inline int LoadBlock(const Bytes& block, const Bytes& material, ImageHeader& out) {
    return Image_LoadHeader(block.data(), static_cast<uint32_t>(block.size()), material.data(),
                            static_cast<uint32_t>(material.size()), &out);
}

// Everything a save and load must carry over (the block positions are the writer's).
inline void ExpectSameVolume(const ImageHeader& a, const ImageHeader& b) {
    EXPECT_EQ(0, std::memcmp(a.HeaderIV, b.HeaderIV, sizeof(a.HeaderIV)));
    EXPECT_TRUE(a.HeaderAlgo == b.HeaderAlgo && a.KeyAlgo == b.KeyAlgo && a.DataAlgo == b.DataAlgo &&
                a.HashAlgo == b.HashAlgo);
    // Unary plus passes each field by value, promoted to at least int, so EXPECT_EQ binds no
    // reference to the header's member and a one-byte field prints as a number.
    EXPECT_EQ(+a.Version, +b.Version);
    EXPECT_EQ(0, std::memcmp(a.DiskID, b.DiskID, sizeof(a.DiskID)));
    EXPECT_EQ(+a.CreationTime, +b.CreationTime);
    EXPECT_EQ(+a.SectorSize, +b.SectorSize);
    EXPECT_EQ(+a.VolumeSize, +b.VolumeSize);
    EXPECT_EQ(0, std::memcmp(a.MasterKeyIV, b.MasterKeyIV, sizeof(a.MasterKeyIV)));
    EXPECT_EQ(0, std::memcmp(a.MasterKey, b.MasterKey, sizeof(a.MasterKey)));
    EXPECT_EQ(0, std::memcmp(a.ScramblerIV, b.ScramblerIV, sizeof(a.ScramblerIV)));
}

}  // namespace cv::volume::testing
