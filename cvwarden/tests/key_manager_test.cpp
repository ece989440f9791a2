// What the key manager decides and does, on a token in memory: the states of
// a refresh, the object list with each entry's real name, and the import
// and export rules with their messages.
#include "cvwarden/key_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cvwarden/tests/key_fakes.h"
#include "cvwarden/warden_texts.h"
#include "tests/support/as_user.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

namespace fs = std::filesystem;
using testing::MemoryTokenPort;

std::vector<uint8_t> Pattern(size_t size, uint8_t seed = 7) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(seed + i * 13);
    return bytes;
}

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class KeyManagerTest : public cv::volume::testing::UserRootTest {
protected:
    void SetUp() override {
        UserRootTest::SetUp();
        SetLanguageFolder(cv::testing::DistDir() + "/Language");
    }
    fs::path Folder() const { return root() / "keys"; }
    fs::path Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        WriteFile(Folder() / name, Text(bytes));
        return Folder() / name;
    }
    static std::vector<std::string> Names(const KeyManagerView& view) {
        std::vector<std::string> names;
        for (const KeyListEntry& entry : view.entries) names.emplace_back(entry.name.name);
        return names;
    }

    MemoryTokenPort port_;
    cv::volume::testing::RecordingBoxes boxes_;
};

TEST_F(KeyManagerTest, ExactlyOneTokenIsShownAndAnythingElseIsTheNoTokenState) {
    const struct {
        bool configured;
        bool readable;
        std::vector<std::string> tokens;
        bool present;
    } cases[] = {
        {true, true, {"road"}, true}, {false, true, {"road"}, false},  {true, false, {"road"}, false},
        {true, true, {}, false},      {true, true, {"a", "b"}, false},
    };
    for (const auto& c : cases) {
        port_.configured = c.configured;
        port_.deviceReadable = c.readable;
        port_.tokens = c.tokens;
        port_.objects = {{"Ik1", Pattern(64)}};
        KeyManager manager(port_, 0);
        const KeyManagerView& view = manager.Refresh();
        EXPECT_EQ(view.tokenPresent, c.present) << c.tokens.size();
        EXPECT_EQ(port_.IsOpen(), c.present) << "the no-token state closes the device";
        if (!c.present) {
            EXPECT_EQ(view.deviceText, WardenText(kTextNoToken));
            EXPECT_TRUE(view.entries.empty());
            EXPECT_FALSE(view.pinEnabled);
        }
    }
    EXPECT_EQ(port_.opens, 5) << "every refresh opens the device again";
}

TEST_F(KeyManagerTest, TheTokenInformationNamesPluginTokenMemoryAndVersion) {
    KeyManager manager(port_, 0);
    EXPECT_EQ(manager.Refresh().deviceText, "PKCS #11: road");
    EXPECT_EQ(manager.view().infoText, "PKCS #11: road\nFree memory: 10 KB of 32 KB\nLibrary version: 2.6");
    EXPECT_TRUE(manager.view().pinEnabled);
    EXPECT_TRUE(manager.ProtectsObjects());

    port_.tokenInfo = CVT_ERROR;
    port_.capabilities = 0;
    EXPECT_EQ(manager.Refresh().infoText, "PKCS #11: road\nThe token information cannot be read.");
    EXPECT_FALSE(manager.view().pinEnabled);
    EXPECT_FALSE(manager.ProtectsObjects());
}

TEST_F(KeyManagerTest, EveryObjectIsListedByItsKindAndActedOnByItsRealName) {
    port_.objects = {{"Ik1", {1}},           {"Pdata", {2}}, {"Hdisk", {3}},   {"W0000", {4}},
                     {"BSingleSignOn", {5}}, {"Nbook", {6}}, {"Zodd %s", {7}}, {"I%%s%d", {8}}};
    // Slots that are no names: empty, and 32 characters without an end.
    port_.rawSlots.assign(32, 0);
    port_.rawSlots.insert(port_.rawSlots.end(), 32, 'I');
    KeyManager manager(port_, 0);
    const KeyManagerView& view = manager.Refresh();
    std::map<std::string, std::string> listed;
    for (const KeyListEntry& entry : view.entries) listed[entry.name.name] = entry.text;
    const std::map<std::string, std::string> expected = {
        {"BSingleSignOn", "Single sign-on profile SingleSignOn"},
        {"Hdisk", "Header backup disk"},
        {"I%%s%d", "Image key %%s%d"},
        {"Ik1", "Image key k1"},
        {"Nbook", "Notebook book"},
        {"Pdata", "Partition key data"},
        {"W0000", "Logon record 0000"},
        {"Zodd %s", "Zodd %s"},
    };
    EXPECT_EQ(listed, expected);

    // Deleting each entry deletes exactly its object, whatever its text holds.
    const std::vector<std::string> names = Names(view);
    for (size_t i = 0; i < names.size(); ++i) {
        KeyManager fresh(port_, 0);
        fresh.Refresh();
        ASSERT_EQ(Names(fresh.view()).front(), names[i]);
        EXPECT_TRUE(fresh.Delete(0));
        EXPECT_EQ(port_.touched.back(), names[i]);
    }
    EXPECT_TRUE(port_.objects.empty());
    EXPECT_FALSE(manager.Delete(99)) << "an entry out of range does nothing";
}

TEST_F(KeyManagerTest, ImportTakesWhatEachKindAllowsAndRefusesTheRestBeforeReading) {
    fs::create_directories(Folder() / "folder");
    const fs::path fifo = Folder() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> packet = Pattern(200);
    packet[0] = 0x33, packet[1] = 0x35, packet[2] = 0x87, packet[3] = 0x09;
    std::vector<uint8_t> unsigned184 = packet;
    unsigned184[3] = 0x0A;
    const struct {
        std::string file;
        std::vector<uint8_t> bytes;  // written unless the file is "missing", "folder" or "fifo"
        char letter;
        std::string name;
        int mode;
        const char* object;  // null: refused
        size_t stored;
    } cases[] = {
        {"missing", {}, 'I', "k", 0, nullptr, 0},
        {"folder", {}, 'I', "k", 0, nullptr, 0},
        {"fifo", {}, 'H', "k", 0, nullptr, 0},
        {"empty", {}, 'H', "k", 0, nullptr, 0},
        {"unreadable", Pattern(64), 'I', "k", 0, nullptr, 0},
        {"63", Pattern(63), 'I', "k", 0, nullptr, 0},
        {"64", Pattern(64), 'I', "k64", 0, "Ik64", 64},
        {"100", Pattern(100), 'I', "k100", 0, "Ik100", 64},
        {"183", Pattern(183), 'P', "p", 0, nullptr, 0},
        {"200", packet, 'P', "p200", 0, "Pp200", 184},
        {"unsigned", unsigned184, 'P', "p", 0, nullptr, 0},
        {"16196", Pattern(16196), 'H', "h", 0, "Hh", 16196},
        {"16197", Pattern(16197), 'W', "w", 0, nullptr, 0},
        {"one", Pattern(1), 'B', "ignored", 0, "BSingleSignOn", 1},
        {"64", Pattern(64), 'I', "", 0, nullptr, 0},
        {"64", Pattern(64), 'I', std::string(31, 'n'), 0, nullptr, 0},
        {"64", Pattern(64), 'S', "rsa", 0, nullptr, 0},
        {"64", Pattern(64), 'S', "rsa", 2, "Srsa", 64},
        {"64", Pattern(64), 'U', "rsa", 2, "Ursa", 64},
        {"64", Pattern(64), 'N', "note", 2, nullptr, 0},
        {"64", Pattern(64), 'X', "x", 2, nullptr, 0},
    };
    for (const auto& c : cases) {
        if (c.file != "missing" && c.file != "folder" && c.file != "fifo") Put(c.file, c.bytes);
        if (c.file == "unreadable") ::chmod((Folder() / c.file).c_str(), 0);
        port_.objects.clear();
        boxes_.shown.clear();
        KeyManager manager(port_, c.mode);
        manager.Refresh();
        const auto import = [&] { return manager.Import((Folder() / c.file).string(), c.letter, c.name, false); };
        // Root reads a file of mode 000 all the same: another user imports it.
        const bool imported =
            c.file == "unreadable" && ::geteuid() == 0
                ? cvdrv::testing::AsUser(cvdrv::testing::kNobody,
                                         [&] { return import() || !port_.objects.empty() ? 1 : 0; }) != 0
                : import();
        const std::string label = c.file + " as " + c.letter + c.name;
        EXPECT_EQ(imported, c.object != nullptr) << label;
        if (c.object == nullptr) {
            EXPECT_TRUE(port_.objects.empty()) << label;
            continue;
        }
        ASSERT_EQ(port_.objects.count(c.object), 1u) << label;
        EXPECT_EQ(port_.objects[c.object], std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + long(c.stored)));
        EXPECT_TRUE(boxes_.shown.empty()) << label;
    }
}

TEST_F(KeyManagerTest, RefusedFilesAreToldAndTheImportKindsFollowTheMode) {
    Put("short", Pattern(10));
    KeyManager manager(port_, 0);
    manager.Refresh();
    EXPECT_FALSE(manager.Import((Folder() / "short").string(), 'I', "k", false));
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{WardenText(kTextCantReadKeyFile)});
    EXPECT_EQ(boxes_.shown[0].icon, cv::volume::BoxIcon::kError);
    EXPECT_EQ(boxes_.shown[0].caption, WardenText(kTextBoxCaption));

    const auto letters = [](const KeyManager& m) {
        std::string out;
        for (const KeyObjectKind* kind : m.ImportKinds()) out += kind->letter;
        return out;
    };
    EXPECT_EQ(letters(manager), "IPHWB");
    EXPECT_EQ(letters(KeyManager(port_, 2)), "IPHWBSU");
    EXPECT_EQ(letters(KeyManager(port_, 3)), "IPHWBSU");
}

TEST_F(KeyManagerTest, PinProtectionIsAskedOnlyWherethePluginProtectsObjects) {
    Put("key", Pattern(64));
    for (const uint32_t capabilities : {CVT_CAP_PROTECTED_OBJECTS, 0u}) {
        port_.capabilities = capabilities;
        port_.written.clear();
        KeyManager manager(port_, 0);
        manager.Refresh();
        ASSERT_TRUE(manager.Import((Folder() / "key").string(), 'I', "k", true));
        ASSERT_EQ(port_.written.size(), 1u);
        EXPECT_EQ(port_.written[0].second, capabilities != 0 ? CVT_OBJ_PIN_REQUIRED : 0u);
    }
}

TEST_F(KeyManagerTest, ExportWritesTheWholeObjectInto0600FilesOrLeavesTheOldFileWhole) {
    const struct {
        size_t size;
        int reported;  // -1: the real size
        int second;    // -1: the real size
        bool copied;
    } cases[] = {
        {64, -1, -1, true},     {16368, -1, -1, true},  {1, -1, -1, true},   {0, -1, -1, false},
        {70000, -1, -1, false}, {64, 16369, -1, false}, {64, -1, 63, false}, {64, 70000, 70000, false},
    };
    for (const auto& c : cases) {
        const std::string label =
            std::to_string(c.size) + "/" + std::to_string(c.reported) + "/" + std::to_string(c.second);
        const fs::path target = Put("old.kcp", {'o', 'l', 'd'});
        port_.objects = {{"Hobject", Pattern(c.size)}};
        port_.reportedSize = c.reported;
        port_.secondSize = c.second;
        boxes_.shown.clear();
        KeyManager manager(port_, 0);
        manager.Refresh();
        EXPECT_EQ(manager.Export(0, target.string()), c.copied) << label;
        ASSERT_EQ(boxes_.shown.size(), 1u) << label;
        struct stat status {};
        ASSERT_EQ(::stat(target.c_str(), &status), 0);
        if (c.copied) {
            EXPECT_EQ(ReadFile(target), Text(Pattern(c.size))) << label;
            EXPECT_EQ(status.st_mode & 07777, 0600u) << label;
            EXPECT_EQ(boxes_.shown[0].text, WardenText(kTextKeyCopied));
            EXPECT_EQ(boxes_.shown[0].icon, cv::volume::BoxIcon::kInformation);
        } else {
            EXPECT_EQ(ReadFile(target), "old") << label;
            EXPECT_EQ(boxes_.shown[0].text, WardenText(kTextBadObject)) << label;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1) << "no leftovers";
    }
}

TEST_F(KeyManagerTest, AnExportThatCannotBeWrittenIsToldAndLeavesNothing) {
    port_.objects = {{"Ik", Pattern(64)}};
    fs::create_directories(Folder() / "taken");
    // A folder is never replaced; nobody, root included, makes files in /proc.
    for (const fs::path& target : {Folder() / "taken", fs::path("/proc/k.kcp"), Folder() / "none/k.kcp"}) {
        boxes_.shown.clear();
        KeyManager manager(port_, 0);
        manager.Refresh();
        EXPECT_FALSE(manager.Export(0, target.string())) << target;
        EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{WardenText(kTextCantWriteKeyFile)}) << target;
    }
    EXPECT_TRUE(fs::is_directory(Folder() / "taken"));
    EXPECT_TRUE(fs::is_empty(Folder() / "taken"));
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST_F(KeyManagerTest, ThePinChangeIsConfirmedOnlyWhenTheLayerDidIt) {
    KeyManager manager(port_, 0);
    manager.Refresh();
    manager.ChangePin();
    EXPECT_EQ(port_.pinChanges, 1);
    EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{WardenText(kTextPinChanged)});
}

}  // namespace
}  // namespace cvwarden
