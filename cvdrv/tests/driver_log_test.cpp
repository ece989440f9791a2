/*
 * Tests the driver's logging. The tests cover the head and line ending of each log line, the
 * printf-style message conversions, the IOCTL code-to-name lookup, how registry settings switch
 * the file log on or off, and the field-by-field trace of a device extension. The settings tests
 * set up a temporary root and a registry key, read the settings through the driver's registry
 * path, and call LogTerminate in TearDown so that later tests start with the log closed.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "cvdrv/log/driver_log.h"
#include "cvdrv/log/ioctl_names.h"
#include "cvdrv/log/log_settings.h"
#include "cvdrv/log/trace_extension.h"
#include "cvdrv/tests/log_capture.h"
#include "platform/registry/registry.h"

namespace cvdrv {
namespace {

using namespace cv::kernel;

TEST(DriverLogLine, HasTheBracketedHeadAndEndsInCrLf) {
    // Only the base name of the source path is kept, for both backslash and slash separators. The
    // TID is hex right-aligned to width 4 and grows when wider, as 12345 shows. A trailing "\n"
    // becomes "\r\n", and a message without one gets no line end.
    EXPECT_EQ(FormatLogLine({9, 5, 3, 7}, 0x1A4, "C:\\src\\cvdrv\\entry.c", 120, "loaded\n", kLogBufferSize),
              "[09:05:03.007 TID= 1A4 entry.c:120]\t  loaded\r\n");
    EXPECT_EQ(FormatLogLine({23, 59, 59, 999}, 0x12345, "/work/cvdrv/icg_queue.cpp", 7, "no newline", kLogBufferSize),
              "[23:59:59.999 TID=12345 icg_queue.cpp:7]\t  no newline");
}

TEST(DriverLogLine, IsCutToItsBufferKeepingTheLineEnd) {
    // A 5000-byte message is longer than the buffer, so the line must be cut rather than overflow
    // it.
    const std::string line = FormatLogLine({0, 0, 0, 0}, 1, "a.c", 1, std::string(5000, 'x') + "\n", kLogBufferSize);
    EXPECT_LE(line.size(), kLogBufferSize);
    // The head "[00:00:00.000 TID=   1 a.c:1]\t  " is 32 bytes: this line fills the buffer exactly.
    const std::string exact =
        FormatLogLine({0, 0, 0, 0}, 1, "a.c", 1, std::string(4096 - 33, 'x') + "\n", kLogBufferSize);
    EXPECT_EQ(exact.size(), kLogBufferSize);
    // The cut drops message bytes, not the closing "\r\n".
    EXPECT_EQ(exact.substr(exact.size() - 2), "\r\n");
}

TEST(DriverLogMessage, FormatsNarrowAndWideConversions) {
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        std::string expected;
    };
    const std::u16string accented = u"\u00e9t\u00e9";
    // The cases cover a null narrow string printing "(null)", width and left-justify flags, and
    // "%%" as a literal. Wide strings are converted to UTF-8.
    const Case cases[] = {
        {"%d and %u", {-5, 7u}, "-5 and 7"},
        {"status=0x%08X", {STATUS_UNSUCCESSFUL}, "status=0xC0000001"},
        {"%x", {uint64_t{0x1122334455}}, "1122334455"},
        {"'%S' and '%s'", {u"wide", "narrow"}, "'wide' and 'narrow'"},
        {"letter %C", {char16_t(u'Z')}, "letter Z"},
        {"%s", {static_cast<const char*>(nullptr)}, "(null)"},
        {"%4X|%-3d|", {0x1A4, 5}, " 1A4|5  |"},
        {"100%% %u %u", {1}, "100% 1 "},  // a missing argument prints nothing
        {"%S", {accented}, "\xc3\xa9t\xc3\xa9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLogMessage(c.format, c.args), c.expected) << c.format;
    }
}

TEST(IoctlNames, KnownCodesAndTheUnknownText) {
    EXPECT_EQ(IoctlCodeToName(0x70000), "IOCTL_DISK_GET_DRIVE_GEOMETRY");
    EXPECT_EQ(IoctlCodeToName(0x4D0014), "IOCTL_MOUNTDEV_LINK_DELETED");
    EXPECT_EQ(IoctlCodeToName(0x80002A8C), "IOCTL_DISK_GET_MOUNT_INFO");
    // Unknown codes are split by the CTL_CODE layout. For 0x80002A80, Dev is the top 16 bits
    // 0x8000, ACC is (0x2A80 >> 14) = 0, Func is (0x2A80 >> 2) & 0xFFF = aa0 in lowercase hex, and
    // Method is the low 2 bits, 0.
    EXPECT_EQ(IoctlCodeToName(0x80002A80), "IOCTL_UNKNOWN 0x80002A80 (Dev=0x8000, ACC=0, Func=aa0, Method=0)");
    // With every bit set in the low word's ends, ACC and Method both reach their maximum of 3.
    EXPECT_EQ(IoctlCodeToName(0xB372F1EF), "IOCTL_UNKNOWN 0xB372F1EF (Dev=0xB372, ACC=3, Func=c7b, Method=3)");
}

class DriverLogSettings : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/cvdrv-logset-XXXXXX";
        // mkdtemp rewrites the XXXXXX in the pattern and returns it, so the pattern must be a
        // writable array.
        root_ = mkdtemp(pattern);
        setenv("CRYVANE_ROOT", root_.c_str(), 1);
        ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine,
                                       "System\\CurrentControlSet\\Services\\cvdrv\\Parameters", key_),
                  0u);
        logFile_ = (root_ / "driver.log").string();
    }
    void TearDown() override {
        // The log is closed before the directory holding its file is removed.
        LogTerminate();
        unsetenv("CRYVANE_ROOT");
        std::filesystem::remove_all(root_);
    }
    // The kernel-style machine path names the same Parameters key that SetUp created.
    void Read() { vddReadLogSettings(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\cvdrv\\Parameters"); }

    std::filesystem::path root_;
    cv::reg::Key key_;
    std::string logFile_;
};

TEST_F(DriverLogSettings, EnabledLogAppendsWholeLines) {
    key_.SetDword("EnableLog", 1);
    key_.SetString("LogFileName", logFile_);
    Read();
    ASSERT_TRUE(LogEnabled());
    EXPECT_EQ(CVDRV_LOG("first %d\n", 1), STATUS_SUCCESS);
    EXPECT_EQ(CVDRV_LOG("second\n"), STATUS_SUCCESS);
    // The file is read only after the log has been closed.
    LogTerminate();
    std::ifstream in(logFile_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // CVDRV_LOG puts the caller's file name in the head, here this test file.
    EXPECT_NE(text.str().find("driver_log_test.cpp:"), std::string::npos);
    EXPECT_NE(text.str().find("]\t  first 1\r\n"), std::string::npos);
    EXPECT_NE(text.str().find("]\t  second\r\n"), std::string::npos);
}

TEST_F(DriverLogSettings, DisabledOrBadSettingsLeaveTheLogOff) {
    struct Case {
        bool setEnable;
        uint32_t enable;
        std::string name;
    };
    // Names are measured as the driver reads them, two bytes per character plus a two-byte
    // terminator. The 149-character name here comes to 300 bytes and is refused.
    const Case cases[] = {
        {true, 0, logFile_},                     // "EnableLog" 0
        {false, 0, logFile_},                    // "EnableLog" absent
        {true, 1, "/" + std::string(148, 'n')},  // 300 bytes as the driver reads it
        {true, 1, ""},                           // no file name
    };
    for (const Case& c : cases) {
        // The value is deleted first so that the "absent" case does not see the previous case's
        // setting.
        key_.DeleteValue("EnableLog");
        if (c.setEnable) key_.SetDword("EnableLog", c.enable);
        key_.SetString("LogFileName", c.name);
        Read();
        EXPECT_FALSE(LogEnabled()) << c.name.size();
        // Logging while the log is off still reports success.
        EXPECT_EQ(CVDRV_LOG("nothing %d\n", 1), STATUS_SUCCESS);
    }
    // Any queued write runs before the check, so the file's absence means nothing was written.
    cv::kernel::FlushWorkQueue();
    EXPECT_FALSE(std::filesystem::exists(logFile_));
}

TEST_F(DriverLogSettings, NameOfExactly256BytesIsAccepted) {
    key_.SetDword("EnableLog", 1);
    // The full path is 127 characters whatever the root's length, which gives 127 × 2 + 2 = 256
    // bytes, the largest name accepted.
    key_.SetString("LogFileName", (root_ / std::string(127 - root_.string().size() - 1, 'n')).string());
    Read();
    EXPECT_TRUE(LogEnabled());
}

TEST(DriverLogTrace, TracesEveryFieldOfAnExtension) {
    testing::LogCapture log;
    // A null extension is traced as a single "Null CVDRV_EXTENSION" line.
    vddTraceExtension(nullptr, "none");
    CVDRV_EXTENSION extension;
    extension.Tag = kDiskDeviceTag;
    extension.ReadOnly = 1;
    extension.Win32NameString = u"\\DosDevices\\X:";
    extension.mountFolderStatus = kFolderMountedToFolder;
    extension.mountFolderSlotNumber = 24;
    vddTraceExtension(&extension, "disk");
    const std::string text = log.Text();
    // Fields that were not set still print, as an empty value or as NULL.
    for (const char* expected :
         {"Null CVDRV_EXTENSION\r\n", "=== TRACING CVDRV_EXTENSION (disk) (", "Tag=Disk\r\n",
          "Mounted=FALSE ReadOnly=TRUE IsWin32NameLinked=FALSE\r\n", "Win32NameString=\\DosDevices\\X:\r\n",
          "VolumeIdString=\r\n", "mountFolderString=NULL\r\n", "mountFolderStatus=Mounted to folder\r\n",
          "mountFolderSlotNumber=24\r\n"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(text.find("DeviceObject="), std::string::npos);
}

}  // namespace
}  // namespace cvdrv
