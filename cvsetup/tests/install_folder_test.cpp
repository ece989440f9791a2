// The recorded installation folder as the installer reads it, and the
// attribute word of the main program in it (CvsetupSysIni's answer).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <string>

#include "cvsetup/install_folder.h"
#include "cvsetup/setup_steps.h"
#include "tests/support/scoped_state_root.h"
#include "platform/registry/registry.h"

namespace cv::setup {
namespace {

namespace fs = std::filesystem;

// Writes one byte so the file exists and is not empty; an existing file is truncated first, as
// ofstream does by default.
void Touch(const fs::path& path) { std::ofstream(path) << "x"; }

// Each call opens, creating it if needed, the product key; the cases write its unnamed value,
// which is where the installation folder is recorded.
reg::Key ProductKey() {
    reg::Key key;
    reg::Key::Create(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane", key);
    return key;
}

// Stores raw bytes as the unnamed value with a chosen type; bytes.size() counts only what the
// caller gave, so a terminating NUL is stored only when the string ends with '\0'.
void SetFolderBytes(const std::string& bytes, uint32_t type = reg::kSz) {
    ProductKey().SetValue("", type, bytes.data(), bytes.size());
}

// One table row: name becomes the instance's suffix, prepare runs inside a new state root, and
// attributes is what InstalledProgramAttributes must answer.
struct FolderCase {
    const char* name;
    // Records the folder value (given the installation folder) and lays out the folder.
    std::function<void(const fs::path& folder)> prepare;
    uint32_t attributes;
};

class SysIniTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SysIniTest, AnswersTheMainProgramsAttributesOrInvalid) {
    test::ScopedStateRoot root;
    const fs::path folder = root.path() / "opt" / "cryvane";
    fs::create_directories(folder);
    // prepare runs after the folder exists, so a case can put cvhub, a folder or a link under it.
    GetParam().prepare(folder);
    EXPECT_EQ(InstalledProgramAttributes(), GetParam().attributes);
}

// Cases that record a readable absolute folder holding cvhub get cvhub's attributes; every absent,
// malformed, relative or dangling record gets kInvalidAttributes.
const FolderCase kFolderCases[] = {
    {"NoProductKey", [](const fs::path&) {}, kInvalidAttributes},
    {"NoFolderValue", [](const fs::path&) { ProductKey().SetDword("Other", 1); }, kInvalidAttributes},
    {"EmptyValue", [](const fs::path&) { SetFolderBytes(std::string(1, '\0')); }, kInvalidAttributes},
    // A DWORD that reads 2 must not pass for a hidden file.
    {"DwordValue", [](const fs::path&) { ProductKey().SetDword("", 2); }, kInvalidAttributes},
    {"ValueOf300Characters",
     [](const fs::path& folder) {
         const std::string longFolder = folder.string() + "/" + std::string(300, 'a');
         SetFolderBytes(longFolder + '\0');
     },
     kInvalidAttributes},
    {"RelativeValue", [](const fs::path&) { SetFolderBytes(std::string("opt/cryvane") + '\0'); }, kInvalidAttributes},
    {"ProgramMissing", [](const fs::path& folder) { ProductKey().SetString("", folder.string()); }, kInvalidAttributes},
    {"PlainProgram",
     [](const fs::path& folder) {
         ProductKey().SetString("", folder.string());
         Touch(folder / "cvhub");
     },
     kAttributeArchive},
    {"UnterminatedValue",
     [](const fs::path& folder) {
         // Stored without a trailing NUL, the value is still read as the whole folder.
         SetFolderBytes(folder.string());
         Touch(folder / "cvhub");
     },
     kAttributeArchive},
    {"ExpandStringValue",
     [](const fs::path& folder) {
         // An expandable-string value with no variables in it is read like a plain string.
         SetFolderBytes(folder.string() + '\0', reg::kExpandSz);
         Touch(folder / "cvhub");
     },
     kAttributeArchive},
    {"ReadOnlyProgram",
     [](const fs::path& folder) {
         ProductKey().SetString("", folder.string());
         // The following chmod to 0555 clears every write bit, which turns the answer into
         // read-only instead of archive.
         Touch(folder / "cvhub");
         ::chmod((folder / "cvhub").c_str(), 0555);
     },
     kAttributeReadOnly},
    {"ProgramIsAFolder",
     [](const fs::path& folder) {
         ProductKey().SetString("", folder.string());
         // A directory named cvhub answers the directory flag alone, without the archive flag a
         // plain file gets.
         fs::create_directory(folder / "cvhub");
     },
     kAttributeDirectory},
    {"DanglingLink",
     [](const fs::path& folder) {
         ProductKey().SetString("", folder.string());
         // The link is followed, so a link to a missing target answers invalid rather than the
         // link's own attributes.
         fs::create_symlink(folder / "gone", folder / "cvhub");
     },
     kInvalidAttributes},
};

// Names each instance after its case, e.g.
// Folders/SysIniTest.AnswersTheMainProgramsAttributesOrInvalid/DanglingLink.
INSTANTIATE_TEST_SUITE_P(Folders, SysIniTest, ::testing::ValuesIn(kFolderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileAttributesTest, FlagsCombineAndAPlainFileIsArchive) {
    test::ScopedStateRoot root;
    const fs::path hidden = root.path() / ".hidden";
    Touch(hidden);
    ::chmod(hidden.c_str(), 0444);
    // A leading dot gives hidden and mode 0444 read-only; archive does not appear with them, it is
    // the answer only for a file with no other flag, as PlainProgram shows.
    EXPECT_EQ(FileAttributes(hidden), kAttributeHidden | kAttributeReadOnly);
    const fs::path folder = root.path() / "folder";
    fs::create_directory(folder);
    EXPECT_EQ(FileAttributes(folder), kAttributeDirectory);
    // A missing path answers the same kInvalidAttributes the installer gets for an unusable
    // record.
    EXPECT_EQ(FileAttributes(root.path() / "missing"), kInvalidAttributes);
}

TEST(InstallFolderTest, WrittenFolderReadsBack) {
    test::ScopedStateRoot root;
    // 0u is WriteInstallFolder's success answer; the read-back must then give the same path.
    ASSERT_EQ(WriteInstallFolder("/opt/cryvane"), 0u);
    ASSERT_TRUE(ReadInstallFolder().has_value());
    EXPECT_EQ(*ReadInstallFolder(), fs::path("/opt/cryvane"));
}

}  // namespace
}  // namespace cv::setup
