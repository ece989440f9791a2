// A container header made with the CryptoAPI plug-in's ciphers decodes through
// the real cipher host with both shipped plug-ins loaded, in either load order.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cryptplugins/cvalgcapi/cvalgcapi_guids.h"
#include "cryptplugins/cvalgopen/cvalgopen_guids.h"
#include "cvcipher/crypt_api.h"
#include "platform/library/shared_library.h"
#include "tests/support/scoped_state_root.h"
#include "volume/image_header.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;

// Both plug-in files are looked for here, and every test folder is filled by copying from this
// folder.
const fs::path kDist = cv::testing::DistDir() + "/CryptPlugins";

// The plug-in file names of a folder in the order the host will load them.
std::vector<std::string> LoadOrder(const fs::path& folder) {
    // Whatever order cv::lib::ListFiles gives for the folder's .so files is taken as the host's
    // load order. Only the file names are kept, so they can be compared with the copied names.
    std::vector<std::string> names;
    for (const auto& file : cv::lib::ListFiles(folder, ".so")) names.push_back(file.filename().string());
    return names;
}

// A plug-in folder whose enumeration puts the CryptoAPI plug-in first or
// last. The order is the file system's, so a few name and creation orders are
// tried until one gives the order wanted.
fs::path FolderWithOrder(const fs::path& root, bool capiFirst) {
    // Seven prefix pairs, each tried with both creation orders, give at most fourteen attempts.
    // The pairs swap which name sorts first, and the empty pair keeps the plain names.
    const char* prefixes[][2] = {{"a_", "b_"}, {"b_", "a_"}, {"", ""}, {"x", "y"}, {"y", "x"}, {"1", "2"}, {"2", "1"}};
    int attempt = 0;
    for (const auto& prefix : prefixes) {
        for (bool capiCreatedFirst : {true, false}) {
            // Each attempt gets a new folder, since copy_file with default options fails on an
            // existing file and a folder must hold just the two plug-ins.
            const fs::path folder = root / ("plugins" + std::to_string(attempt++));
            fs::create_directories(folder);
            const std::string capi = std::string(prefix[0]) + "cvalgcapi.so";
            const std::string open = std::string(prefix[1]) + "cvalgopen.so";
            if (capiCreatedFirst) fs::copy_file(kDist / "cvalgcapi.so", folder / capi);
            fs::copy_file(kDist / "cvalgopen.so", folder / open);
            if (!capiCreatedFirst) fs::copy_file(kDist / "cvalgcapi.so", folder / capi);
            const auto order = LoadOrder(folder);
            // A folder is accepted only when exactly two files were listed and whether the
            // CryptoAPI copy comes first matches capiFirst. For example, capiFirst false needs
            // order[1] == capi.
            if (order.size() == 2 && (order[0] == capi) == capiFirst) return folder;
        }
    }
    // The path is empty when no attempt gives the wanted order, and the test skips on it.
    return {};
}

struct HeaderCase {
    const char* name;
    CryptGuid keyAlgo, hashAlgo, dataAlgo;
};

class HeaderWithBothPlugins : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!fs::exists(kDist / "cvalgcapi.so") || !fs::exists(kDist / "cvalgopen.so"))
            GTEST_SKIP() << "both cipher plug-ins must be built into " << kDist;
        ASSERT_TRUE(root_.valid());
    }
    // gtest runs TearDown after skipped and failed tests too, so the host is ended even when an
    // assertion stops the body after Crypt_InitA.
    void TearDown() override { Crypt_End(); }
    cv::test::ScopedStateRoot root_;
};

TEST_P(HeaderWithBothPlugins, DecodesWhateverTheLoadOrder) {
    const bool capiFirst = GetParam();
    const fs::path folder = FolderWithOrder(root_.path(), capiFirst);
    if (folder.empty())
        GTEST_SKIP() << "this file system gives no folder order with the CryptoAPI plug-in "
                     << (capiFirst ? "first" : "last");
    ASSERT_EQ(Crypt_InitA(folder.c_str()), CRYPT_OK);

    // The first two cases use only CryptoAPI ciphers. The mixed case takes its key cipher from the
    // CryptoAPI plug-in and its hash and data cipher from the other, so decoding needs both loaded
    // at once.
    const HeaderCase cases[] = {
        {"CryptoAPI only", CVALGCAPI_GUID_AES256, CVALGCAPI_GUID_SHA1, CVALGCAPI_GUID_3DES},
        {"CryptoAPI AES-128 keys", CVALGCAPI_GUID_AES128, CVALGCAPI_GUID_SHA1, CVALGCAPI_GUID_AES128},
        {"mixed", CVALGCAPI_GUID_3DES, CVALGOPEN_GUID_SHA256, CVALGOPEN_GUID_AES},
    };
    const std::string password = "correct horse";
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        ImageHeader header{};
        ASSERT_EQ(Image_CreateHeader(c.keyAlgo, c.hashAlgo, c.dataAlgo, 1 << 20, 512, &header), IMAGE_OK);
        uint32_t size = 0;
        // A null buffer asks only for the block size, returned in size. The second call writes the
        // block into a buffer of that size.
        ASSERT_EQ(Image_SaveHeader(&header, password.data(), password.size(), nullptr, &size), IMAGE_OK);
        std::vector<uint8_t> block(size);
        ASSERT_EQ(Image_SaveHeader(&header, password.data(), password.size(), block.data(), &size), IMAGE_OK);

        ImageHeader loaded{};
        ASSERT_EQ(Image_LoadHeader(block.data(), size, password.data(), password.size(), &loaded), IMAGE_OK);
        // Decoding must give back every algorithm and the master key of the header that was saved.
        EXPECT_TRUE(loaded.KeyAlgo == c.keyAlgo && loaded.HashAlgo == c.hashAlgo && loaded.DataAlgo == c.dataAlgo);
        EXPECT_EQ(0, std::memcmp(loaded.MasterKey, header.MasterKey, sizeof header.MasterKey));

        const std::string wrong = "wrong horse";
        // The same block under another password must be refused as no match.
        EXPECT_EQ(Image_LoadHeader(block.data(), size, wrong.data(), wrong.size(), &loaded), IMAGE_NO_MATCH);
    }
}

INSTANTIATE_TEST_SUITE_P(LoadOrders, HeaderWithBothPlugins, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CryptoApiFirst" : "CryptoApiLast"; });

}  // namespace
