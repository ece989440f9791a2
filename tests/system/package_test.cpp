// The Debian package as a new user meets it: CPack builds it, and dpkg
// installs, upgrades and removes it in a test root of its own (a fresh dpkg
// database, the maintainer scripts run with DPKG_ROOT). An upgrade while a
// disk is mounted is refused and changes nothing; an upgrade after a
// dismount stops the old services, replaces the files and starts the new
// ones; a removal leaves the user's image and settings alone, and a purge
// the user's image and hive; an install over an installation at another
// folder asks first. Needs root, FUSE, loop
// devices and dpkg.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "cvsetup/install_folder.h"
#include "cvsetup/setup_texts.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/diskexport/disk_export.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/registry/registry.h"
#include "platform/services/service_config.h"
#include "platform/services/service_manager.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/terminal_program.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kVolumeSize = 64ull << 20;
constexpr const char* kPassword = "correct horse";
constexpr char kLetter = 'M';
constexpr const char* kNote = "written before the upgrade\n";
// The package's version is the project's; the upgrade is a package made one step higher.
constexpr const char* kVersion = CRYVANE_VERSION;
const std::string kHigherVersion = std::string(kVersion) + ".1";

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The packages every test installs: v1 as CPack builds it, v2 derived from it.
struct Packages {
    fs::path folder;
    fs::path v1, v2;
    std::string failure;  // why they could not be made
};

Packages& BuiltPackages() {
    static Packages packages = [] {
        Packages made;
        std::string pattern = (fs::temp_directory_path() / "cvpackages.XXXXXX").string();
        made.folder = ::mkdtemp(pattern.data());
        std::string output;
        if (RunProgram({"cpack", "--config", std::string(CRYVANE_BUILD_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B",
                        made.folder.string()},
                       &output) != 0) {
            made.failure = "cpack failed: " + output;
            return made;
        }
        made.v1 = made.folder / ("cryvane_" + std::string(kVersion) + "_amd64.deb");
        // v2: a higher version with a marker file of its own.
        const fs::path tree = made.folder / "v2";
        made.v2 = made.folder / ("cryvane_" + kHigherVersion + "_amd64.deb");
        if (RunProgram({"dpkg-deb", "-R", made.v1.string(), tree.string()}) != 0) {
            made.failure = "dpkg-deb -R failed";
            return made;
        }
        std::string control = Text(tree / "DEBIAN/control");
        const std::string version = "Version: " + std::string(kVersion) + "\n";
        control.replace(control.find(version), version.size(), "Version: " + kHigherVersion + "\n");
        WriteText(tree / "DEBIAN/control", control);
        fs::remove(tree / "DEBIAN/md5sums");
        WriteText(tree / "opt/cryvane/upgrade-marker", "v2\n");
        if (RunProgram({"dpkg-deb", "-Znone", "-b", tree.string(), made.v2.string()}, &output) != 0) {
            made.failure = "dpkg-deb -b failed";
        }
        fs::remove_all(tree);
        fs::remove_all(made.folder / "_CPack_Packages");
        return made;
    }();
    return packages;
}

struct PackageFilesCleanup : ::testing::Environment {
    void TearDown() override {
        std::error_code error;
        if (!BuiltPackages().folder.empty()) fs::remove_all(BuiltPackages().folder, error);
    }
};
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new PackageFilesCleanup);

// A test root with a fresh dpkg database; the test's state root as well.
class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = cv::test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        if (RunProgram({"sh", "-c", "command -v dpkg-deb cpack >/dev/null"}) != 0) {
            GTEST_SKIP() << "needs dpkg-deb and cpack";
        }
        ASSERT_EQ(BuiltPackages().failure, "");
        fs::permissions(root_.path(), fs::perms(0755));
        for (const char* folder : {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/log", "images"}) {
            fs::create_directories(root_.path() / folder);
        }
        WriteText(root_.path() / "var/lib/dpkg/status", "");
        folder_ = root_.path() / "opt/cryvane";
    }
    void TearDown() override {
        if (folder_.empty()) return;
        Dismount(kLetter, true);
        svc::ServiceStatus status;
        for (const char* service : {"cvguard", "cvdrv"}) svc::Stop(service, status);
        CleanupStaleMounts(MountManager::DefaultDrivesFolder(), DiskExport::DefaultFolder());
    }

    TerminalRun Dpkg(std::vector<std::string> arguments, const std::string& answer = "ok") {
        arguments.insert(arguments.begin(),
                         {"dpkg", "--root=" + root_.path().string(), "--force-script-chrootless", "--force-depends"});
        return RunOnTerminal(arguments, answer);
    }
    // The package's state in the test root's database ("install ok installed" ...).
    std::string PackageStatus() {
        std::string output;
        RunProgram({"dpkg-query", "--root=" + root_.path().string(), "-W", "-f=${Status} ${Version}", "cryvane"},
                   &output);
        return output;
    }
    static bool Running(const char* service) {
        svc::ServiceStatus status;
        return svc::QueryStatus(service, status) == win32::kSuccess && status.currentState == svc::kRunning;
    }
    static std::string Program(const char* service) {
        svc::ServiceConfig config;
        return svc::ReadConfig(service, config) == win32::kSuccess && !config.command.empty() ? config.command[0]
                                                                                              : std::string();
    }
    static std::string PluginsFolder() {
        reg::Key parameters;
        std::string folder;
        reg::Key::Open(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvguard\\Parameters", parameters);
        parameters.GetString("PluginsFolder", folder);
        return folder;
    }
    // The values of the product's machine settings, as text.
    static std::string ProductSettings() {
        reg::Key key;
        std::string text;
        if (reg::Key::Open(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane", key) != 0) return text;
        reg::Value value;
        for (uint32_t i = 0; key.EnumValue(i, value) == 0; ++i) {
            text += value.name + "=" + std::to_string(value.type) + ":" +
                    std::string(value.data.begin(), value.data.end()) + "\n";
        }
        return text;
    }

    // An ext4 image of the user's own, with a folder of theirs on it.
    fs::path MakeUsersImage() {
        const fs::path image = root_.path() / "images/disk.img";
        EXPECT_EQ(MountNewExt4Image(kLetter, image, kPassword, kVolumeSize), win32::kSuccess);
        const fs::path notes = LetterFolder(kLetter) / "notes";
        fs::create_directory(notes);
        EXPECT_EQ(::chown(notes.c_str(), kNobody, kNobody), 0);
        EXPECT_EQ(Dismount(kLetter, false), win32::kSuccess);
        EXPECT_EQ(::chown(image.c_str(), kNobody, kNobody), 0);
        return image;
    }
    static fs::path Note() { return LetterFolder(kLetter) / "notes/note.txt"; }
    static uint32_t AsUser(const std::function<uint32_t()>& step) { return InChild(60, step, kNobody); }

    cv::test::ScopedStateRoot root_;
    fs::path folder_;
};

TEST_F(PackageTest, InstallUpgradeAndRemoveKeepTheUsersDisksAndSettings) {
    // 1. Install: the folder is recorded, the services run, a user's disk works.
    TerminalRun run = Dpkg({"-i", BuiltPackages().v1.string()});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.questions, 0);
    EXPECT_EQ(PackageStatus(), "install ok installed " + std::string(kVersion));
    ASSERT_EQ(setup::ReadInstallFolder(), folder_);
    ASSERT_TRUE(Running("cvdrv"));
    ASSERT_TRUE(Running("cvguard"));
    EXPECT_EQ(Program("cvguard"), (folder_ / "cvguard").string());
    const fs::path image = MakeUsersImage();
    ASSERT_EQ(AsUser([&] { return MountImage(kLetter, image, kPassword, false); }), win32::kSuccess);
    ASSERT_EQ(AsUser([&] {
                  WriteText(Note(), kNote);
                  return uint32_t(Text(Note()) == kNote ? 0 : 1);
              }),
              0u);
    {
        reg::Key settings;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Cryvane", settings), 0u);
        settings.SetDword("HotKeysEnabled", 7);
    }
    const fs::path userHive = root_.path() / "config/cryvane/user.reg";
    {
        reg::Key userKey;
        ASSERT_EQ(reg::Key::Create(reg::Hive::CurrentUser, "SOFTWARE\\Orvanta\\Cryvane", userKey), 0u);
        userKey.SetString("LastImage", image.string());
    }
    const std::string settings = ProductSettings();
    const std::string userSettings = Text(userHive);
    const pid_t driverHost = ServiceStack::ProcessOf("cvdrv");

    // 2. Upgrade while the disk is mounted: refused, v1 runs on, the file is there.
    run = Dpkg({"-i", BuiltPackages().v2.string()});
    EXPECT_NE(run.code, 0) << run.output;
    EXPECT_NE(run.output.find(std::string(setup::SetupText(setup::kDisksMountedText))), std::string::npos)
        << run.output;
    EXPECT_EQ(PackageStatus(), "install ok installed " + std::string(kVersion));
    EXPECT_FALSE(fs::exists(folder_ / "upgrade-marker"));
    EXPECT_TRUE(Running("cvguard"));
    EXPECT_EQ(ServiceStack::ProcessOf("cvdrv"), driverHost);
    EXPECT_EQ(Text(Note()), kNote);

    // 3. Dismounted, the upgrade goes through: the old services stopped (the
    // mount service before its driver: it never lost the driver under it),
    // the new files, the services running again, the disk and settings as they were.
    ASSERT_EQ(AsUser([] { return Dismount(kLetter, false); }), win32::kSuccess);
    run = Dpkg({"-i", BuiltPackages().v2.string()});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(PackageStatus(), "install ok installed " + kHigherVersion);
    EXPECT_EQ(Text(folder_ / "upgrade-marker"), "v2\n");
    EXPECT_TRUE(Running("cvdrv"));
    EXPECT_TRUE(Running("cvguard"));
    EXPECT_NE(ServiceStack::ProcessOf("cvdrv"), driverHost);
    EXPECT_EQ(Text(root_.path() / "var/log/cryvane/services/cvguard.log").find("The connection to the driver closed"),
              std::string::npos);
    ASSERT_EQ(AsUser([&] { return MountImage(kLetter, image, kPassword, false); }), win32::kSuccess);
    EXPECT_EQ(Text(Note()), kNote);
    ASSERT_EQ(AsUser([] { return Dismount(kLetter, false); }), win32::kSuccess);
    EXPECT_EQ(ProductSettings(), settings);

    // 4. Removal: services stopped and unregistered, the folder gone; the
    // image and both hives' settings stay.
    const std::string imageBytes = Text(image);
    const pid_t services[] = {ServiceStack::ProcessOf("cvdrv"), ServiceStack::ProcessOf("cvguard")};
    run = Dpkg({"-r", "cryvane"});
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_FALSE(fs::exists(folder_));
    EXPECT_FALSE(svc::IsInstalled("cvguard"));
    EXPECT_FALSE(svc::IsInstalled("cvdrv"));
    for (const pid_t service : services) EXPECT_TRUE(HasEnded(service)) << service;
    EXPECT_EQ(Text(image), imageBytes);
    EXPECT_EQ(ProductSettings(), settings);
    EXPECT_EQ(Text(userHive), userSettings);

    // 5. Purge: the machine's own state goes (a partition's operation under
    // way keeps its progress file); the image and the user's hive stay.
    EXPECT_EQ(PackageStatus(), "deinstall ok config-files " + kHigherVersion) << "purge has something to do";
    const fs::path progress = root_.path() / "var/lib/cryvane/partitions/{0F1E2D3C-0000-0000-0000-000000000001}.bin";
    WriteText(progress, "a partition half encrypted");
    run = Dpkg({"--purge", "cryvane"});
    ASSERT_EQ(run.code, 0) << run.output;
    const std::string purged = PackageStatus();
    EXPECT_TRUE(purged.empty() || purged.starts_with("unknown ok not-installed")) << purged;
    for (const char* state : {"var/lib/cryvane/machine.reg", "var/log/cryvane", "run/cryvane", "media/cryvane"}) {
        EXPECT_FALSE(fs::exists(root_.path() / state)) << state;
    }
    EXPECT_EQ(Text(progress), "a partition half encrypted");
    EXPECT_NE(run.output.find("partitions is kept"), std::string::npos) << run.output;
    EXPECT_EQ(Text(image), imageBytes);
    EXPECT_EQ(Text(userHive), userSettings);
}

TEST_F(PackageTest, FirstInstallOverAnotherInstallationAsksBeforeStoppingIt) {
    // A copy of the build's installation folder, set up as scripts/run.sh does.
    const fs::path other = root_.path() / "home/dev/cryvane/build/dist";
    fs::create_directories(other.parent_path());
    fs::copy(kDistFolder, other, fs::copy_options::recursive);
    ASSERT_EQ(RunProgram({(other / "cvsetup").string()}), 0);
    ASSERT_EQ(setup::WriteInstallFolder(other), 0u);
    ASSERT_TRUE(Running("cvdrv"));
    const pid_t otherDriverHost = ServiceStack::ProcessOf("cvdrv");

    // Cancel: the other installation runs on, the package stays unconfigured.
    TerminalRun run = Dpkg({"-i", BuiltPackages().v1.string()}, "cancel");
    EXPECT_NE(run.code, 0) << run.output;
    EXPECT_EQ(run.questions, 1) << run.output;
    EXPECT_NE(run.output.find("Previous installation of Cryvane\xC2\xAE  was found."), std::string::npos) << run.output;
    EXPECT_EQ(PackageStatus(), "install ok half-configured " + std::string(kVersion));
    EXPECT_EQ(ServiceStack::ProcessOf("cvdrv"), otherDriverHost);
    EXPECT_TRUE(Running("cvguard"));
    EXPECT_EQ(Program("cvdrv"), (other / "cvdrv").string());
    EXPECT_EQ(PluginsFolder(), (other / "CryptPlugins").string());

    // OK: it is stopped and the package's services start in its place.
    run = Dpkg({"--configure", "cryvane"}, "ok");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(run.questions, 1) << run.output;
    EXPECT_EQ(PackageStatus(), "install ok installed " + std::string(kVersion));
    EXPECT_TRUE(Running("cvdrv"));
    EXPECT_TRUE(Running("cvguard"));
    EXPECT_NE(ServiceStack::ProcessOf("cvdrv"), otherDriverHost);
    EXPECT_EQ(Program("cvdrv"), (folder_ / "cvdrv").string());
    EXPECT_EQ(Program("cvguard"), (folder_ / "cvguard").string());
    EXPECT_EQ(PluginsFolder(), (folder_ / "CryptPlugins").string());  // root loads no plug-in of the other copy
    EXPECT_EQ(setup::ReadInstallFolder(), folder_);
}

}  // namespace
}  // namespace cv::system_test
