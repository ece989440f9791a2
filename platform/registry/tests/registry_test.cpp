/*
 * Tests the registry layer against real hive files under a temporary state root held by the
 * fixture. It covers keys created with their parents and found without regard to case, values of
 * several types stored and read back, argument checks that leave the file byte-for-byte unchanged,
 * deletion, the separate user hive, damaged hives refused without being rewritten, and
 * hand-written hives. The fixture's helpers create keys, read the hive file as text and overwrite
 * it directly, so tests can compare the file before and after a call. The last tests fork and drop
 * to uid 65534 to check lock and folder permissions as an unprivileged user.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/hive_store.h"
#include "platform/registry/registry.h"

namespace cv::reg {
namespace {

// The key path most tests create and open.
constexpr std::string_view kProductKey = "SOFTWARE\\Orvanta\\Cryvane";

class Registry : public ::testing::Test {
protected:
    // A failed create is recorded with its path but the (unopened) key is still returned, so the
    // test goes on and reports its later checks too.
    Key CreateKey(std::string_view path, Hive hive = Hive::LocalMachine) {
        Key key;
        EXPECT_EQ(Key::Create(hive, path, key), win32::kSuccess) << path;
        return key;
    }
    // Reads the whole hive file; when it cannot be opened nothing is streamed and the result is
    // empty.
    std::string HiveText(Hive hive = Hive::LocalMachine) {
        std::ifstream file(detail::HivePath(hive));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Binary mode writes CR and other bytes exactly as given; parent folders are made because some
    // tests write a hive before any key exists.
    void WriteHive(const std::string& text, Hive hive = Hive::LocalMachine) {
        const auto path = detail::HivePath(hive);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // Hive files resolve beneath this root: the tests find machine.reg and user.reg under
    // root_.path().
    test::ScopedStateRoot root_;
};

TEST_F(Registry, KeysAreCreatedWithParentsAndFoundWithoutCase) {
    Key key;
    // Before any key is created there is no hive, and opening reports not found.
    EXPECT_EQ(Key::Open(Hive::LocalMachine, kProductKey, key), win32::kFileNotFound);
    CreateKey("SOFTWARE\\Orvanta\\Cryvane\\Logging");
    ASSERT_EQ(Key::Open(Hive::LocalMachine, "software\\ORVANTA\\cryvane", key), win32::kSuccess);
    // Name() gives the last component as spelled in the Open call, not as stored.
    EXPECT_EQ(key.Name(), "cryvane");

    std::string name;
    EXPECT_EQ(key.EnumSubKey(0, name), win32::kSuccess);
    // Enumeration, unlike Name(), reports the stored spelling.
    EXPECT_EQ(name, "Logging");  // the case it was created with
    EXPECT_EQ(key.EnumSubKey(1, name), win32::kNoMoreItems);

    Key sub;
    EXPECT_EQ(key.OpenSubKey("LOGGING", sub), win32::kSuccess);
    EXPECT_EQ(sub.Name(), "LOGGING");
    EXPECT_TRUE(std::filesystem::exists(root_.path() / "var/lib/cryvane/machine.reg"));
}

TEST_F(Registry, ValuesOfEachTypeRoundTrip) {
    const Key key = CreateKey(kProductKey);
    ASSERT_EQ(key.SetDword("Level", 0xA1B2C3D4), win32::kSuccess);
    ASSERT_EQ(key.SetQword("Size", 0x0102030405060708ULL), win32::kSuccess);
    ASSERT_EQ(key.SetString("Path", "/var/log/cv \"quoted\" \\ \xC3\xA9"), win32::kSuccess);
    ASSERT_EQ(key.SetString("Expand", "%HOME%/x", kExpandSz), win32::kSuccess);
    ASSERT_EQ(key.SetMultiString("List", {"one", "two"}), win32::kSuccess);
    const uint8_t blob[] = {0x00, 0xFF, 0x0A, '"', 0x80};
    ASSERT_EQ(key.SetValue("Blob", kBinary, blob, sizeof blob), win32::kSuccess);
    ASSERT_EQ(key.SetValue("Empty", kBinary, nullptr, 0), win32::kSuccess);
    // A type number with no named constant is accepted and kept as given.
    ASSERT_EQ(key.SetValue("Odd", 0x12345678, "\x01\x02", 2), win32::kSuccess);

    uint32_t dword = 0;
    uint64_t qword = 0;
    std::string text;
    std::vector<std::string> list;
    // "level" finds the value stored as "Level".
    EXPECT_EQ(key.GetDword("level", dword), win32::kSuccess);
    EXPECT_EQ(dword, 0xA1B2C3D4u);
    EXPECT_EQ(key.GetQword("Size", qword), win32::kSuccess);
    EXPECT_EQ(qword, 0x0102030405060708ULL);
    EXPECT_EQ(key.GetString("Path", text), win32::kSuccess);
    EXPECT_EQ(text, "/var/log/cv \"quoted\" \\ \xC3\xA9");
    EXPECT_EQ(key.GetString("Expand", text), win32::kSuccess);
    EXPECT_EQ(text, "%HOME%/x");
    EXPECT_EQ(key.GetMultiString("List", list), win32::kSuccess);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "two"}));

    Value value;
    ASSERT_EQ(key.QueryValue("Path", value), win32::kSuccess);
    EXPECT_EQ(value.data.back(), 0);  // strings carry their terminator
    ASSERT_EQ(key.QueryValue("Blob", value), win32::kSuccess);
    EXPECT_EQ(value.type, kBinary);
    EXPECT_EQ(value.data, std::vector<uint8_t>(blob, blob + sizeof blob));
    ASSERT_EQ(key.QueryValue("Empty", value), win32::kSuccess);
    EXPECT_TRUE(value.data.empty());
    ASSERT_EQ(key.QueryValue("Odd", value), win32::kSuccess);
    EXPECT_EQ(value.type, 0x12345678u);

    // Enumeration in creation order; overwriting keeps the place.
    ASSERT_EQ(key.SetDword("LEVEL", 1), win32::kSuccess);
    ASSERT_EQ(key.EnumValue(0, value), win32::kSuccess);
    // The overwrite spelled "LEVEL" keeps the first spelling and the first place.
    EXPECT_EQ(value.name, "Level");
    // Eight values were set, so index 7 is the last ("Odd") and index 8 ends the enumeration.
    ASSERT_EQ(key.EnumValue(7, value), win32::kSuccess);
    EXPECT_EQ(value.name, "Odd");
    EXPECT_EQ(key.EnumValue(8, value), win32::kNoMoreItems);

    // The file shows the dword as eight hex digits and holds the overwritten value 1.
    EXPECT_NE(HiveText().find("\"Level\"=dword:00000001"), std::string::npos) << HiveText();
}

TEST_F(Registry, TypedGettersRefuseOtherTypesAndSizes) {
    const Key key = CreateKey(kProductKey);
    ASSERT_EQ(key.SetValue("Short", kDword, "\x01\x02", 2), win32::kSuccess);
    ASSERT_EQ(key.SetString("Text", "abc"), win32::kSuccess);
    uint32_t dword = 0;
    uint64_t qword = 0;
    std::string text;
    std::vector<std::string> list;
    EXPECT_EQ(key.GetDword("Short", dword), win32::kInvalidData);
    EXPECT_EQ(key.GetDword("Text", dword), win32::kInvalidData);
    EXPECT_EQ(key.GetQword("Text", qword), win32::kInvalidData);
    EXPECT_EQ(key.GetString("Short", text), win32::kInvalidData);
    EXPECT_EQ(key.GetMultiString("Text", list), win32::kInvalidData);
    // A missing name is told apart from data of the wrong type or size.
    EXPECT_EQ(key.GetDword("Missing", dword), win32::kFileNotFound);
}

TEST_F(Registry, StringWithoutTerminatorIsNeverReadPastItsData) {
    const Key key = CreateKey(kProductKey);
    ASSERT_EQ(key.SetValue("Bare", kSz, "abc", 3), win32::kSuccess);
    // Reading stops at the first zero byte, so "ab\0cd" reads as "ab".
    ASSERT_EQ(key.SetValue("Inner", kSz, "ab\0cd", 5), win32::kSuccess);
    // A list missing its final zero bytes still splits into its two strings.
    ASSERT_EQ(key.SetValue("BareList", kMultiSz, "one\0two", 7), win32::kSuccess);
    std::string text;
    EXPECT_EQ(key.GetString("Bare", text), win32::kSuccess);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(key.GetString("Inner", text), win32::kSuccess);
    EXPECT_EQ(text, "ab");
    std::vector<std::string> list;
    EXPECT_EQ(key.GetMultiString("BareList", list), win32::kSuccess);
    EXPECT_EQ(list, (std::vector<std::string>{"one", "two"}));
    Value value;
    ASSERT_EQ(key.QueryValue("Bare", value), win32::kSuccess);
    // The stored data stays 3 bytes; no terminator is added on write.
    EXPECT_EQ(value.data.size(), 3u);
}

TEST_F(Registry, BadArgumentsChangeNothing) {
    const Key key = CreateKey(kProductKey);
    const std::string before = HiveText();
    Key out;
    // A leading separator, an empty component, a newline, and a path of 256 characters.
    const std::string badPaths[] = {"\\Leading", "A\\\\B", "A\nB", std::string(256, 'k')};
    for (const std::string& path : badPaths) {
        EXPECT_EQ(Key::Create(Hive::LocalMachine, path, out), win32::kInvalidParameter) << path;
    }
    EXPECT_EQ(key.SetString("S", std::string_view("a\0b", 3)), win32::kInvalidParameter);
    EXPECT_EQ(key.SetString("S", "a", kBinary), win32::kInvalidParameter);
    // An empty list element is refused.
    EXPECT_EQ(key.SetMultiString("M", {"a", ""}), win32::kInvalidParameter);
    EXPECT_EQ(key.SetValue("V", kBinary, nullptr, 4), win32::kInvalidParameter);
    // A value name of 16384 characters is refused.
    EXPECT_EQ(key.SetValue(std::string(16384, 'v'), kBinary, "x", 1), win32::kInvalidParameter);
    EXPECT_EQ(Key::DeleteTree(Hive::LocalMachine, ""), win32::kInvalidParameter);
    // Several values at once: one bad name and none is written.
    const std::vector<Value> some = {{"Good", kDword, {1, 0, 0, 0}}, {std::string(16384, 'v'), kDword, {2, 0, 0, 0}}};
    // The good first value is not written either: the whole batch is checked before anything
    // changes.
    EXPECT_EQ(key.SetValues(some), win32::kInvalidParameter);
    // Byte-identical file text shows no rejected call rewrote the hive.
    EXPECT_EQ(HiveText(), before);
}

TEST_F(Registry, SeveralValuesAreWrittenInOneRewrite) {
    const Key key = CreateKey(kProductKey);
    ASSERT_EQ(key.SetDword("Old", 7), win32::kSuccess);
    // {'a', 0} is "a" with its terminator; "Old" is replaced and "Text" added in the same call.
    ASSERT_EQ(key.SetValues({{"Old", kDword, {8, 0, 0, 0}}, {"Text", kSz, {'a', 0}}}), win32::kSuccess);
    uint32_t number = 0;
    std::string text;
    EXPECT_EQ(key.GetDword("OLD", number), win32::kSuccess);
    EXPECT_EQ(number, 8U);
    EXPECT_EQ(key.GetString("text", text), win32::kSuccess);
    EXPECT_EQ(text, "a");
}

TEST_F(Registry, DeleteRemovesValuesAndWholeTrees) {
    const Key key = CreateKey("A\\B\\C");
    CreateKey("A\\D");
    ASSERT_EQ(key.SetDword("V", 1), win32::kSuccess);
    EXPECT_EQ(key.DeleteValue("v"), win32::kSuccess);
    EXPECT_EQ(key.DeleteValue("v"), win32::kFileNotFound);
    // The path matches without regard to case and removes B together with C beneath it; the
    // sibling D stays.
    EXPECT_EQ(Key::DeleteTree(Hive::LocalMachine, "a\\b"), win32::kSuccess);
    EXPECT_EQ(Key::DeleteTree(Hive::LocalMachine, "a\\b"), win32::kFileNotFound);
    Key out;
    EXPECT_EQ(Key::Open(Hive::LocalMachine, "A\\B\\C", out), win32::kFileNotFound);
    // A key handle whose key was deleted gets not found on write rather than re-creating the key.
    EXPECT_EQ(key.SetDword("V", 1), win32::kFileNotFound);  // its key is gone
    EXPECT_EQ(Key::Open(Hive::LocalMachine, "A\\D", out), win32::kSuccess);
}

TEST_F(Registry, UserHiveIsSeparateAndPrivate) {
    const Key user = CreateKey(kProductKey, Hive::CurrentUser);
    ASSERT_EQ(user.SetDword("Mine", 7), win32::kSuccess);
    Key machine;
    EXPECT_EQ(Key::Open(Hive::LocalMachine, kProductKey, machine), win32::kFileNotFound);
    const auto path = root_.path() / "config/cryvane/user.reg";
    ASSERT_TRUE(std::filesystem::exists(path));
    // The user hive must carry no read permission for others.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);
}

TEST_F(Registry, UnparsableHiveIsReportedAndNeverOverwritten) {
    // Empty, no header, a value before any key, an unclosed key name, a three-digit dword, a bad
    // hex digit, an unterminated string, and two names differing only in case.
    const std::string damaged[] = {
        "",
        "garbage\n",
        "Cryvane Registry 1\n\"Outside\"=dword:00000001\n",
        "Cryvane Registry 1\n[Key\n",
        "Cryvane Registry 1\n[Key]\n\"V\"=dword:123\n",
        "Cryvane Registry 1\n[Key]\n\"V\"=hex(3):0g\n",
        "Cryvane Registry 1\n[Key]\n\"V\"=str(1):\"unterminated\n",
        "Cryvane Registry 1\n[Key]\n\"V\"=dword:00000001\n\"v\"=dword:00000002\n",
    };
    for (const auto& text : damaged) {
        WriteHive(text);
        Key key;
        EXPECT_EQ(Key::Open(Hive::LocalMachine, "Key", key), win32::kBadDb) << text;
        // Create also fails, so no write can replace a hive the parser could not read.
        EXPECT_EQ(Key::Create(Hive::LocalMachine, "Other", key), win32::kBadDb) << text;
        // The damaged text is still exactly what was written.
        EXPECT_EQ(HiveText(), text);
    }
}

TEST_F(Registry, HandWrittenHiveIsRead) {
    // A header ending in CR LF, a comment line, a blank line and hex digits in both cases are all
    // accepted.
    WriteHive(
        "Cryvane Registry 1\r\n"
        "; a comment\n"
        "\n"
        "[SOFTWARE\\Orvanta\\Cryvane\\Logging]\n"
        "\"Interface\"=str(1):\"/var/log/cvhub.log\\0\"\n"
        "\"Count\"=dword:0000002A\n"
        "\"Raw\"=hex(3):DE,ad\n");
    Key key;
    ASSERT_EQ(Key::Open(Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane\\Logging", key), win32::kSuccess);
    std::string path;
    uint32_t count = 0;
    Value raw;
    EXPECT_EQ(key.GetString("Interface", path), win32::kSuccess);
    EXPECT_EQ(path, "/var/log/cvhub.log");
    EXPECT_EQ(key.GetDword("Count", count), win32::kSuccess);
    EXPECT_EQ(count, 42u);
    EXPECT_EQ(key.QueryValue("Raw", raw), win32::kSuccess);
    EXPECT_EQ(raw.data, (std::vector<uint8_t>{0xDE, 0xAD}));
}

// The value each writer process sets: P<child>_<write>.
std::string WriterValueName(int child, int write) {
    // E.g. child 2, write 7 gives "P2_7", so no two writes share a name.
    std::string name = "P";
    name += std::to_string(child);
    name += '_';
    name += std::to_string(write);
    return name;
}

// Four processes each write 25 distinct values through their own handle; all 100 must be present
// afterwards, so no process's rewrite of the file dropped another's.
TEST_F(Registry, ConcurrentWritersFromSeveralProcessesLoseNoUpdate) {
    CreateKey(kProductKey);
    constexpr int kChildren = 4;
    constexpr int kWrites = 25;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t child = fork();
        if (child == 0) {
            Key key;
            // Children leave with _exit and distinct codes, so gtest's teardown never runs in them
            // and a failure shows which step failed.
            if (Key::Open(Hive::LocalMachine, kProductKey, key) != 0) _exit(1);
            for (int i = 0; i < kWrites; ++i) {
                if (key.SetDword(WriterValueName(c, i), static_cast<uint32_t>(i)) != 0) _exit(2);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    Key key;
    ASSERT_EQ(Key::Open(Hive::LocalMachine, kProductKey, key), win32::kSuccess);
    for (int c = 0; c < kChildren; ++c) {
        for (int i = 0; i < kWrites; ++i) {
            uint32_t value = 0;
            EXPECT_EQ(key.GetDword(WriterValueName(c, i), value), win32::kSuccess);
            EXPECT_EQ(value, static_cast<uint32_t>(i));
        }
    }
    // No temporary files are left behind.
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(root_.path() / "var/lib/cryvane")) {
        ++files;
    }
    // Anything beyond the hive and its lock file would be a temporary file left behind.
    EXPECT_EQ(files, 2);  // the hive and its lock file
}

TEST_F(Registry, AUserReadsTheMachineHiveButCannotOpenItsLock) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to read as another user";
    const Key key = CreateKey(kProductKey);
    ASSERT_EQ(key.SetDword("Kept", 1), win32::kSuccess);
    // A lock file left open to all by an earlier version is closed at the next write.
    const std::string lock = detail::HivePath(Hive::LocalMachine).string() + ".lock";
    // Opening the lock to all first checks that the next write restores mode 0600.
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    ASSERT_EQ(key.SetDword("Kept", 2), win32::kSuccess);
    struct stat info {};
    ASSERT_EQ(stat(lock.c_str(), &info), 0);
    // Masking with 07777 keeps only the permission, setuid, setgid and sticky bits.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Others need search permission on the root to reach the hive beneath it.
    std::filesystem::permissions(root_.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    // A user could hold a lock taken through any descriptor, even one for
    // reading, and stop root's writes; they read without it.
    const pid_t child = fork();
    if (child == 0) {
        // Exit codes 100, 101 and 102 mark which step failed; 65534 is the unprivileged user the
        // child becomes.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        // Opening the lock must fail, and fail with EACCES rather than any other error.
        if (open(lock.c_str(), O_RDONLY) >= 0 || errno != EACCES) _exit(101);
        Key mine;
        uint32_t value = 0;
        // The user still reads the value 2 that root wrote last, without taking the lock.
        _exit(Key::Open(Hive::LocalMachine, kProductKey, mine) == 0 && mine.GetDword("Kept", value) == 0 && value == 2
                  ? 0
                  : 102);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Registry, UnwritableHiveGivesAccessDeniedAndChangesNothing) {
    const Key key = CreateKey(kProductKey);
    ASSERT_EQ(key.SetDword("Kept", 1), win32::kSuccess);
    const std::string before = HiveText();
    const auto folder = root_.path() / "var/lib/cryvane";
    // The folder loses all write permission, leaving read and search for owner and others.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::filesystem::permissions(root_.path(), std::filesystem::perms::others_exec, std::filesystem::perm_options::add);
    // Root writes through folder permissions: the writer runs as nobody then.
    const pid_t child = fork();
    if (child == 0) {
        // Only root drops to 65534; any other user is already stopped by the folder's permissions.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(100);
        // The writer knows beforehand that it may not.
        if (MayWriteHive(Hive::LocalMachine)) _exit(102);
        Key mine;
        if (Key::Open(Hive::LocalMachine, kProductKey, mine) != win32::kSuccess) _exit(101);
        // The error code becomes the exit status; WEXITSTATUS keeps only its low 8 bits, so the
        // check below needs kAccessDenied to fit in them.
        _exit(static_cast<int>(mine.SetDword("New", 2)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(static_cast<uint32_t>(WEXITSTATUS(status)), win32::kAccessDenied);
    // Write permission is restored so MayWriteHive can be checked again and remove_all can delete
    // the folder.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    EXPECT_EQ(HiveText(), before);
    EXPECT_TRUE(MayWriteHive(Hive::LocalMachine));
    // A hive not made yet: the nearest folder that exists decides.
    std::filesystem::remove_all(folder);
    // With the folder gone the nearest folder that exists above it decides, and that one is
    // writable.
    EXPECT_TRUE(MayWriteHive(Hive::LocalMachine));
}

}  // namespace
}  // namespace cv::reg
