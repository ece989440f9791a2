// A new user creates an image as the management program lets them: the
// casual creation wizard driven through its widgets, the image created,
// mounted and formatted through the drive facade behind the progress
// dialog; a file written on the new disk is there after a dismount and a
// new mount, and the image holds none of its plaintext. A cancel during the
// random fill ends the wizard and leaves no file, no disk and no message. A permanent image
// mounts at start, and an image named on the command line opens the mount
// dialog on a free letter. Shrinking is offered
// for NTFS disks only, asks first, and leaves a disk in use as it was. Needs
// root, FUSE, loop devices and the FAT, NTFS and ext4 tools.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTimer>
#include <QWizard>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "cvhub/operations/create_image_operation.h"
#include "tests/system/facade_requests.h"
#include "cvhub/drives/disk_folder.h"
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/operations/facade_image_creator.h"
#include "cvhub/operations/mount_operations.h"
#include "cvhub/operations/shrink_operation.h"
#include "cvhub/wizard/create_wizard.h"
#include "cvhub/wizard/wizard_page.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/user_programs.h"
#include "client/drives/virtual_driver.h"
#include "tests/support/recording_boxes.h"
#include "client/mount/mount_library.h"
#include "volume/helpers/mount_point.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"
#include "tests/support/sync_file_system.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61051, kOther = 61052;
constexpr const char* kPassword = "road password 1";
constexpr const char* kSecret = "The plaintext of a file on the new disk, never seen in its image.";

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The widgets of one process: offscreen, made once in the child that needs them.
void EnsureApplication() {
    static int argc = 1;
    static char name[] = "cvhub";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

QWidget* ControlOf(QWizard& wizard, int id) {
    auto* page = dynamic_cast<hub::WizardPage*>(wizard.currentPage());
    return page != nullptr ? page->Control(id) : nullptr;
}
void SetText(QWizard& wizard, int id, const std::string& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(ControlOf(wizard, id))) edit->setText(QString::fromStdString(text));
}

// Drives the casual wizard: the image, 64 MB of `fileSystem` (0 FAT, 1
// NTFS, 2 ext4), `filling` box (0: none), the default algorithms, the password.
std::function<bool(volume::ImageCreateRequest&, const hub::CreateRunner&)> CasualWizard(const fs::path& image,
                                                                                        int fileSystem, int filling) {
    return [=](volume::ImageCreateRequest& request, const hub::CreateRunner& create) {
        hub::CreateWizard wizard(false);
        wizard.SetCreate(create);
        wizard.SetOnShown([=](QWizard& w) {
            SetText(w, 1094, image.string());
            w.next();
            SetText(w, 1097, "64");
            if (auto* combo = qobject_cast<QComboBox*>(ControlOf(w, 1100))) combo->setCurrentIndex(fileSystem);
            if (auto* box = qobject_cast<QAbstractButton*>(ControlOf(w, filling)); box != nullptr) box->click();
            w.next();
            w.next();
            SetText(w, 1107, kPassword);
            SetText(w, 1109, kPassword);
            w.next();
            if (w.currentId() == 5) w.button(QWizard::FinishButton)->click();
        });
        return wizard.DoModal(nullptr, request);
    };
}

class CreateWizardRoadTest : public UserProgramsTest<kUser, kOther> {};

TEST_F(CreateWizardRoadTest, ANewImageTakesAFileThatSurvivesAMountAndStaysEncrypted) {
    const struct {
        const char* name;
        int fileSystem;
    } cases[] = {{"fat.grd", 0}, {"ntfs.grd", 1}, {"ext4.grd", 2}};
    for (const auto& c : cases) {
        const fs::path image = programs_.home() / c.name;
        const uint32_t made = As(kUser, [&]() -> uint32_t {
            EnsureApplication();
            volume::testing::RecordingBoxes boxes;
            boxes.Answer(volume::kIdYes);  // back up the new disk's header
            hub::FacadeImageCreator creator;
            hub::CreateOperationHooks hooks;
            hooks.runWizard = CasualWizard(image, c.fileSystem, 0);
            std::string mountPoint;
            hooks.backUpHeader = [&](std::unique_ptr<hub::HeaderBackupRequest> backup) {
                mountPoint = backup->mountPoint;
            };
            if (!hub::RunCreateWizard(nullptr, programs_.home().c_str(), false, creator, hooks)) return 1;
            if (mountPoint != "Z:") return 2;
            volume::MountPoint point;
            point.Parse(mountPoint.c_str());
            const fs::path root = volume::MountPointPath(point);
            if (!fs::is_directory(root / "Startup")) return 3;
            struct statfs kind {};
            if (::statfs(root.c_str(), &kind) != 0 || (c.fileSystem == 2) != (kind.f_type == EXT4_SUPER_MAGIC)) {
                return 7;
            }
            std::ofstream(root / "secret.txt") << kSecret;
            if (volume::VirtualDriver().Unmount(point.GetDriveIndex(), true) != volume::kDriveOk) return 4;
            // Mounted again with the password alone.
            const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
            if (volume::VirtualDriver().Mount({.slot = 21,
                                               .imagePath = image.string(),
                                               .keyMode = volume::kKeyModePassword,
                                               .key = {key.data(), uint32_t(key.size())}}) != 0) {
                return 5;
            }
            volume::MountPoint x;
            x.Set(21, nullptr);
            if (Text(fs::path(volume::MountPointPath(x)) / "secret.txt") != kSecret) return 6;
            return uint32_t(volume::VirtualDriver().UnmountAll(true)) * 10;
        });
        EXPECT_EQ(made, 0u) << c.name << "\n" << Logs();
        EXPECT_GE(fs::file_size(image), uint64_t(64) << 20) << c.name;
        EXPECT_EQ(Text(image).find("plaintext of a file"), std::string::npos) << c.name;
    }
}

TEST_F(CreateWizardRoadTest, ACancelDuringTheFillLeavesNothing) {
    const fs::path image = programs_.home() / "filled.grd";
    const uint32_t result = As(kUser, [&]() -> uint32_t {
        EnsureApplication();
        volume::testing::RecordingBoxes boxes;
        hub::FacadeImageCreator creator;
        hub::CreateOperationHooks hooks;
        hooks.runWizard = CasualWizard(image, 0, 1102);
        // Cancel as soon as the progress dialog over the wizard shows the fill.
        bool finished = false, cancelled = false;
        std::function<void()> cancel = [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (qobject_cast<QWizard*>(dialog) != nullptr) dialog = nullptr;
            auto* button = dialog != nullptr ? dialog->findChild<QAbstractButton*>(QStringLiteral("1102")) : nullptr;
            if (button == nullptr || dialog->findChild<QWidget*>(QStringLiteral("1101")) == nullptr) {
                QTimer::singleShot(2, cancel);
                return;
            }
            cancelled = true;
            button->click();
        };
        hooks.runWizard = [inner = hooks.runWizard, &cancel, &finished](volume::ImageCreateRequest& request,
                                                                        const hub::CreateRunner& create) {
            QTimer::singleShot(0, cancel);
            finished = inner(request, create);
            return finished;
        };
        if (hub::RunCreateWizard(nullptr, programs_.home().c_str(), false, creator, hooks)) return 1;
        if (!finished || !cancelled) return 4;
        if (!boxes.shown.empty()) return 2;
        if (!volume::VirtualDriver().GetMountedImages().empty()) return 3;
        return 0;
    });
    EXPECT_EQ(result, 0u) << Logs();
    EXPECT_FALSE(fs::exists(image));
}

// A new image of the user's on `slot` through the facade, with a file on it.
int NewDisk(const fs::path& image, int slot, uint32_t fileSystem, const std::string& file) {
    const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
    if (const int made =
            volume::VirtualDriver().Create(AesImageRequest(image, 16 << 20, volume::kSizeAllocate, fileSystem),
                                           {key.data(), uint32_t(key.size())}, nullptr, slot)) {
        return made;
    }
    volume::MountPoint point;
    point.Set(slot, nullptr);
    std::ofstream(fs::path(volume::MountPointPath(point)) / "kept.txt") << file;
    cv::testing::SyncFileSystemOf(volume::MountPointPath(point));
    return 0;
}

// The mount dialog as the user answers it: the password typed, Mount
// pressed. Records the parameters it was opened with.
hub::MountDialogRunner TypedPasswordDialog(hub::MountDriver& driver, std::vector<hub::MountParams>& opened) {
    return [&driver, &opened](const hub::MountParams* params) {
        if (params != nullptr) opened.push_back(*params);
        hub::CMount dialog(driver);
        QObject shown;  // ends the timer with the dialog when it mounted without showing itself
        QTimer::singleShot(0, &shown, [&dialog] {
            if (auto* edit = qobject_cast<QLineEdit*>(dialog.Control(1150)))
                edit->setText(QString::fromUtf8(kPassword));
            if (auto* mount = qobject_cast<QAbstractButton*>(dialog.Control(1080))) mount->click();
        });
        const int status = dialog.Mount(nullptr, params);
        return hub::MountDialogResult{status, dialog.MountedParams()};
    };
}

// What a user's program mounts with: the facade, the typed-password dialog
// and the boxes shown.
struct MountingProgram {
    MountingProgram() { EnsureApplication(); }
    volume::testing::RecordingBoxes boxes;
    hub::FacadeMountDriver driver;
    std::vector<hub::MountParams> opened;
    hub::MountDialogRunner dialog = TypedPasswordDialog(driver, opened);
};

TEST_F(CreateWizardRoadTest, APermanentImageMountsAtStartAndACommandLineImageOpensTheMountDialog) {
    constexpr int kX = 21, kZ = 23;
    const fs::path image = programs_.home() / "permanent.grd";
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int made = NewDisk(image, kZ, 0, kSecret)) return 100 + made;
                     return uint32_t(volume::VirtualDriver().UnmountAll(true));
                 }),
              0u)
        << Logs();
    // The permanent list is the administrator's.
    const auto entry = volume::PackPermanentInfo(false, "X:", volume::kKeyModePassword, 0, image.string(), "", "");
    ASSERT_TRUE(entry);
    ASSERT_EQ(volume::SetPermanentInfo("Image_0", *entry), 0u);

    EXPECT_EQ(
        As(kUser,
           [&]() -> uint32_t {
               MountingProgram program;
               hub::MountPermanent(program.driver, program.dialog);
               if (program.opened.size() != 1 || program.opened[0].mountPoint.Text() != "X:") return 1;
               // The one box says where the files are.
               if (program.boxes.Texts() != std::vector<std::string>{"STR_MOUNTED_FILES_IN\n" + hub::DiskFolder("X:") +
                                                                     "\n\nSTR_MOUNTED_OPEN_FOLDER"} ||
                   !volume::CVIsSlotMounted(kX)) {
                   return 2;
               }
               volume::MountPoint x;
               x.Set(kX, nullptr);
               if (Text(fs::path(volume::MountPointPath(x)) / "kept.txt") != kSecret) return 3;
               // Mounted already: the next start leaves it alone.
               hub::MountPermanent(program.driver, program.dialog);
               if (program.opened.size() != 1) return 4;
               return uint32_t(volume::VirtualDriver().UnmountAll(true)) * 10;
           }),
        0u)
        << Logs();

    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     MountingProgram program;
                     const auto& opened = program.opened;
                     // A folder is refused before any dialog.
                     if (!hub::ProcessCommandLine(programs_.home().string(), program.driver, program.dialog)) return 1;
                     if (!opened.empty() || program.boxes.shown.size() != 1) return 2;
                     if (!hub::ProcessCommandLine("\"" + image.string() + "\"", program.driver, program.dialog)) {
                         return 3;
                     }
                     if (opened.size() != 1 || opened[0].imagePath != image.string() || !opened[0].usePassword)
                         return 4;
                     if (opened[0].mountPoint.Text() != "Z:" || !volume::CVIsSlotMounted(kZ)) return 5;
                     return uint32_t(volume::VirtualDriver().UnmountAll(true)) * 10;
                 }),
              0u)
        << Logs();
}

TEST_F(CreateWizardRoadTest, ShrinkingIsOfferedForNtfsDisksAndAsksFirst) {
    constexpr int kZ = 23, kY = 22;
    const fs::path ntfs = programs_.home() / "ntfs.grd", fat = programs_.home() / "fat.grd";
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     if (const int made = NewDisk(ntfs, kZ, 1, kSecret)) return 100 + made;
                     if (const int made = NewDisk(fat, kY, 0, kSecret)) return 200 + made;
                     if (!hub::CanShrinkImage(ntfs.string(), kZ)) return 1;
                     if (hub::CanShrinkImage(fat.string(), kY)) return 2;
                     if (hub::CanShrinkImage("\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", kZ)) return 3;
                     volume::testing::RecordingBoxes boxes;  // answers No
                     if (hub::ShrinkImage(kZ) != 0 || boxes.shown.size() != 1) return 4;
                     if (boxes.shown[0].text != "STR_SHRINK_WARNING") return 5;
                     return volume::CVIsSlotMounted(kZ) ? 0 : 6;
                 }),
              0u)
        << Logs();
    // A file open on the disk: refused, the image as it was.
    {
        volume::MountPoint z;
        z.Set(kZ, nullptr);
        const auto holder = HoldOpen(kUser, fs::path(volume::MountPointPath(z)) / "kept.txt");
        const std::string before = Text(ntfs);
        EXPECT_EQ(As(kUser,
                     [&]() -> uint32_t {
                         volume::testing::RecordingBoxes boxes;
                         boxes.Answer(volume::kIdYes);
                         hub::ShrinkImage(kZ);
                         return boxes.shown.size() == 2 && boxes.shown[1].text == "STR_SHRINK_DRIVERERROR" &&
                                        boxes.shown[1].icon == volume::BoxIcon::kError
                                    ? 0
                                    : 1;
                     }),
                  0u);
        EXPECT_EQ(holder->Finish(), 0u);
        EXPECT_TRUE(Text(ntfs) == before) << "the image is unchanged";
    }
    EXPECT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     volume::testing::RecordingBoxes boxes;
                     boxes.Answer(volume::kIdYes);
                     hub::ShrinkImage(kZ);
                     if (boxes.shown.size() != 2 || boxes.shown[1].text != "STR_SHRINK_SUCCESS") return 1;
                     if (volume::CVIsSlotMounted(kZ)) return 2;
                     return uint32_t(volume::VirtualDriver().UnmountAll(true));
                 }),
              0u)
        << Logs();
}

}  // namespace
}  // namespace cv::system_test
