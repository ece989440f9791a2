// The summary page's text.
#include <gtest/gtest.h>

#include "cvhub/wizard/summary_text.h"

namespace cv::hub {
namespace {

TEST(SummaryTextTest, OneLinePerChoiceWithTheKeySourcesJoined) {
    // Without a language map every text shows as its key.
    char password[volume::kRequestPasswordSize] = "secret-password";
    volume::ImageCreateRequest request;
    request.path = "/home/u/Image1.grd";
    // 4096 GB in bytes; the summary shows it in KB, and 4096 * 1024 * 1024 gives the 4294967296
    // expected below.
    request.size = uint64_t(4096) << 30;
    request.fileSystem = volume::kNewFileSystemNtfs;
    request.SizeMode = volume::kSizeRandomFill;
    request.password = password;
    // 15 is the length of "secret-password". Together with the key file, the key type line joins
    // both sources with " + ".
    request.passwordLength = 15;
    request.keyFile = "/home/u/key";
    const SummaryAlgorithms algorithms{"Long-256", "Short-A", "Hash-1"};
    // Each line is a key followed directly by its value, lines are joined with \n, and the last
    // line has no trailing newline.
    EXPECT_EQ(SummaryText(request, algorithms),
              "STR_PAGE5_IMAGENAME/home/u/Image1.grd\n"
              "STR_PAGE5_FILESYSTEMNTFS\n"
              "STR_PAGE5_DISKSIZE_KB4294967296\n"
              "STR_DESC_RANDOM_FILLED\n"
              "STR_DESC_KEY_TYPESTR_DESC_PASSWORD + STR_DESC_FILEKEY\n"
              "STR_PAGE5_KEYCRYPTLong-256\n"
              "STR_PAGE5_DATACRYPTShort-A\n"
              "STR_PAGE5_HASHHash-1");
    const struct {
        uint32_t sizeMode;
        const char* key;
    } fillings[] = {{volume::kSizeVariable, "STR_DESC_FLOAT_SIZE"},
                    {volume::kSizeAllocate, "STR_DESC_CONST_SIZE"},
                    {volume::kSizeSparse, "STR_DESC_SPARSE"}};
    // With no password and no key file, the token object is the only key source left, so the key
    // type reads as the electronic key.
    request.passwordLength = 0;
    request.keyFile.clear();
    request.tokenObject = "I:key";
    request.fileSystem = volume::kNewFileSystemFat;
    for (const auto& f : fillings) {
        request.SizeMode = f.sizeMode;
        const std::string text = SummaryText(request, algorithms);
        // The \n on both sides makes the filling key match a whole line of its own, not part of
        // another line.
        EXPECT_NE(text.find(std::string("\n") + f.key + "\n"), std::string::npos) << text;
        EXPECT_NE(text.find("STR_PAGE5_FILESYSTEMFAT\n"), std::string::npos) << text;
        EXPECT_NE(text.find("STR_DESC_KEY_TYPESTR_DESC_ELECTRONICKEY\n"), std::string::npos) << text;
    }
    // ext4 keeps its lower case in the key, unlike NTFS and FAT.
    request.fileSystem = volume::kNewFileSystemExt4;
    EXPECT_NE(SummaryText(request, algorithms).find("STR_PAGE5_FILESYSTEMext4\n"), std::string::npos);
}

}  // namespace
}  // namespace cv::hub
