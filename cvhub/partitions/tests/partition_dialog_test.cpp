// The partition dialog driven offscreen over partitions that are files: the
// states read from their starts (ext4, FAT, random bytes, zeros), from
// progress files and journals (damaged ones show as unknown), a partition
// mounted as one of our disks, the size and percent in the rows, and the
// operation buttons each state allows of those the program carries out,
// "/PARTITION_RECOVER" included; a partition the user may not open, and an
// empty list that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "cvhub/common/program_flags.h"
#include "cvhub/partitions/partition_dialog.h"
#include "platform/base/unique_fd.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_state_root.h"
#include "volume/helpers/program_context.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/volume_label.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each test partition is 8 MiB: 8388608 / 512 = 16384 sectors, the size GetDiskStatus is given.
constexpr uint64_t kBytes = 8 << 20;
constexpr uint64_t kSectors = kBytes / 512;

std::string VolumeName(int n) {
    // The last two digits are 10 + n, so volumes 0 to 6 end in 0a10 to 0a16.
    return "\\\\?\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a" + std::to_string(10 + n) + "}\\";
}

void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes Record(uint32_t processed, uint32_t operation) {
    // Only Processed and Operation are set; every other field of the record is zero.
    volume::PartitionProgressFile file{};
    file.Processed = processed;
    file.Operation = operation;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&file);
    return Bytes(bytes, bytes + sizeof file);
}

class PartitionDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        // The shipped language files are loaded so that state texts and button captions can be
        // compared as the user sees them.
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str()), 0);
        fs::create_directories(root_.path() / "partitions");
        // The status query and the saved-label calls read and write through this folder
        // descriptor.
        folder_.Reset(::open((root_.path() / "partitions").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder_.valid());
    }
    void TearDown() override {
        // The recovery flag is reset so one test's setting does not reach the next.
        SetPartitionRecoveryFlag(false);
        volume::ProgramTextMap().Clear();
    }

    // A partition file of 8 MiB made by `tool` ("" keeps zeros).
    volume::VolumeRecord Volume(int n, const std::string& tool, const std::string& label = {},
                                const std::string& mountPath = {}) {
        const fs::path path = root_.path() / ("volume" + std::to_string(n));
        { std::ofstream out(path, std::ios::binary); }
        fs::resize_file(path, kBytes);
        if (!tool.empty()) {
            const std::string command =
                "PATH=\"$PATH:/sbin:/usr/sbin\" " + tool + " '" + path.string() + "' >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << tool;
        }
        return {VolumeName(n), mountPath, label, path, kBytes, 512};
    }
    void Progress(int n, const Bytes& bytes) {
        // Skips the 10 characters before the brace and keeps the 38-character braced GUID, so the
        // progress file is named "{...}.bin".
        const std::string guid = VolumeName(n).substr(10, 38);
        Write(root_.path() / "partitions" / (guid + ".bin"), bytes);
    }

    PartitionDialogServices Services(const std::vector<volume::VolumeRecord>& volumes,
                                     const std::vector<MountedImage>& mounted) {
        PartitionDialogServices services;
        services.listVolumes = [volumes] { return volumes; };
        services.mountedDisks = [mounted] { return mounted; };
        services.status = [this](const volume::VolumeRecord& record, uint64_t& processed) {
            // States come from the real GetDiskStatus over the progress folder, with kSectors as
            // the partition size.
            return volume::GetDiskStatus(folder_.get(), record.volumeName, record.device, kSectors, processed);
        };
        return services;
    }

    cv::test::ScopedStateRoot root_;
    UniqueFd folder_;
};

std::set<int> EnabledButtons(const CPartitionDialog& dialog) {
    std::set<int> enabled;
    // The five PartitionButton ids, from encrypt to dismount.
    for (int id = 1160; id <= 1164; ++id) {
        if (dialog.Control(id)->isEnabled()) enabled.insert(id);
    }
    return enabled;
}

TEST_F(PartitionDialogTest, RowsShowEachPartitionsStateAndEnableWhatFitsIt) {
    std::mt19937 random(3);
    std::vector<volume::VolumeRecord> volumes = {
        Volume(0, "mkfs.ext4 -q -F -L data", "data", "/media/data"),
        Volume(1, "mkfs.vfat"),
        Volume(2, ""),
        Volume(3, ""),
        Volume(4, ""),
        Volume(5, ""),
        Volume(6, ""),
    };
    Bytes noise(1 << 20);
    for (uint8_t& byte : noise) byte = uint8_t(random());
    // Volume 2's file is rewritten with 1 MiB of random bytes, while its record still gives 8 MiB;
    // it is listed as encrypted.
    Write(volumes[2].device, noise);
    // 8192 of 16384 sectors done by operation 1160 (encrypt), which the row shows as 50%.
    Progress(3, Record(uint32_t(kSectors / 2), 1160));
    // An unknown operation id, listed as unknown.
    Progress(4, Record(1024, 1337));  // damaged
    // A 47-byte progress file, also listed as unknown.
    Progress(5, Bytes(47, 0));
    const std::vector<MountedImage> mounted = {
        {8, "\\??\\Volume{0B7F4FE9-6BB0-4C47-A3C0-3E6C3B3E0A16}", "/media/k", "Backup"}};
    PartitionDialogServices services = Services(volumes, mounted);
    // All five operations are offered, so only the state limits the buttons.
    services.operations = {1160, 1161, 1162, 1163, 1164};
    std::vector<std::pair<int, std::string>> performed;
    services.perform = [&](int id, const PartitionRow& row, QWidget*) { performed.emplace_back(id, row.volumeName); };

    CPartitionDialog dialog(std::move(services));
    ASSERT_TRUE(dialog.Create(CPartitionDialog::kTemplate, nullptr, false));
    auto* list = qobject_cast<QTreeWidget*>(dialog.Control(CPartitionDialog::kList));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->columnCount(), 2);
    EXPECT_EQ(list->headerItem()->text(1).toStdString(), "State");
    struct Expected {
        const char* text;
        const char* state;
        std::set<int> buttons;
    };
    // Rows without a saved label get "?". Services leaves the label callbacks empty, so no saved
    // label is ever found.
    const Expected expected[] = {
        {"data (/media/data) (8 MB)", "Not encrypted", {1160}},
        {"? (8 MB)", "Not encrypted", {1160}},
        {"? (8 MB)", "Encrypted", {1161, 1162, 1163}},
        {"? (8 MB)", "Encrypting (50% done)", {1161, 1163}},
        {"? (8 MB)", "Unknown (see Help)", {}},
        {"? (8 MB)", "Unknown (see Help)", {}},
        {"Backup (/media/k) (8 MB)", "Mounted", {1164}},  // the label of the disk it is mounted as
    };
    ASSERT_EQ(list->topLevelItemCount(), int(std::size(expected)));
    EXPECT_EQ(EnabledButtons(dialog), std::set<int>{}) << "nothing selected";
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list->topLevelItem(i)->text(0).toStdString(), expected[i].text);
        EXPECT_EQ(list->topLevelItem(i)->text(1).toStdString(), expected[i].state);
        list->setCurrentItem(list->topLevelItem(i));
        EXPECT_EQ(EnabledButtons(dialog), expected[i].buttons);
    }
    // 8192 * 100 / 16384 = 50.
    EXPECT_EQ(dialog.rows()[3].percent, 50u);

    // A button runs its operation on the selected row, and the list is built anew.
    list->setCurrentItem(list->topLevelItem(2));
    // Mount on row 2 calls perform with its id and that row's volume name. The list is then built
    // again with the same rows.
    qobject_cast<QAbstractButton*>(dialog.Control(1163))->click();
    ASSERT_EQ(performed.size(), 1u);
    EXPECT_EQ(performed[0], std::make_pair(1163, VolumeName(2)));
    EXPECT_EQ(list->topLevelItemCount(), int(std::size(expected)));

    // With "/PARTITION_RECOVER" a plain partition may be decrypted.
    SetPartitionRecoveryFlag(true);
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(EnabledButtons(dialog), (std::set<int>{1160, 1161}));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(dialog.Control(1161))->text().toStdString(), "Recover...");
    list->setCurrentItem(list->topLevelItem(2));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(dialog.Control(1161))->text().toStdString(), "Decrypt...");
    dialog.Close();
}

TEST_F(PartitionDialogTest, EncryptedPartitionsAreListedUnderTheirSavedLabels) {
    std::vector<volume::VolumeRecord> volumes = {
        Volume(0, "", {}, "/media/fresh"),
        Volume(1, "", {}, "/media/old"),
        Volume(2, "mkfs.ext4 -q -F -L data", "data", "/media/data"),
        Volume(3, ""),
    };
    Bytes noise(1 << 20, 0x5A);
    // Volumes 0, 1 and 3 start with 0x5A bytes, so they read as encrypted; volume 3's progress
    // file makes it encrypting.
    for (const int n : {0, 1, 3}) Write(volumes[size_t(n)].device, noise);
    Progress(3, Record(1024, 1160));
    const auto put = [this](int n, const volume::SavedVolumeLabel& saved) {
        ASSERT_EQ(volume::WriteSavedVolumeLabel(folder_.get(), VolumeName(n), saved), 0u);
    };
    put(1, {2, "Old data"});
    // A saved label on a plain partition is ignored.
    put(2, {-1, "stale"});
    put(3, {-1, "Half"});

    std::vector<std::pair<std::string, int>> saves;
    const auto texts = [&] {
        PartitionDialogServices services = Services(volumes, {});
        services.labels.read = [this](const std::string& volumeName, std::string& label) {
            volume::SavedVolumeLabel saved;
            if (volume::ReadSavedVolumeLabel(folder_.get(), volumeName, saved) != 0) return false;
            label = saved.label;
            return true;
        };
        // The save records its call and stores "Fresh" for volume 0, so the second listing finds
        // that label.
        services.labels.save = [&](const std::string& volumeName, int driveIndex) {
            saves.emplace_back(volumeName, driveIndex);
            put(0, {driveIndex, "Fresh"});
        };
        CPartitionDialog dialog(std::move(services));
        EXPECT_TRUE(dialog.Create(CPartitionDialog::kTemplate, nullptr, false));
        auto* list = qobject_cast<QTreeWidget*>(dialog.Control(CPartitionDialog::kList));
        std::vector<std::string> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) out.push_back(list->topLevelItem(i)->text(0).toStdString());
        dialog.Close();
        return out;
    };
    // Volume 0 has nothing saved: it shows its mount path and is saved with drive -1. Volume 1
    // shows its saved label without "/media/old".
    EXPECT_EQ(texts(), (std::vector<std::string>{"(/media/fresh) (8 MB)", "Old data (8 MB)",
                                                 "data (/media/data) (8 MB)", "Half (8 MB)"}));
    EXPECT_EQ(saves, (std::vector<std::pair<std::string, int>>{{VolumeName(0), -1}})) << "only the unsaved one";
    // The second listing reads "Fresh" and calls save no more.
    EXPECT_EQ(texts()[0], "Fresh (8 MB)") << "the next listing shows the label saved by the first";
    EXPECT_EQ(saves.size(), 1u);
}

// An empty list says why, in a note that cannot be selected: no partition
// at all, or only partitions on disks the user may not open.
TEST_F(PartitionDialogTest, AnEmptyListSaysWhy) {
    struct Row {
        size_t closed;
        const char* key;
    };
    // A closed count of 0 gives the empty-list note, and 3 gives the closed-disks note.
    for (const Row row : {Row{0, "STR_PART_LIST_EMPTY"}, Row{3, "STR_PART_LIST_CLOSED"}}) {
        SCOPED_TRACE(row.key);
        PartitionDialogServices services = Services({}, {});
        services.closedPartitions = [&] { return row.closed; };
        services.operations = {1160, 1161, 1162, 1163, 1164};
        CPartitionDialog dialog(std::move(services));
        ASSERT_TRUE(dialog.Create(CPartitionDialog::kTemplate, nullptr, false));
        auto* list = qobject_cast<QTreeWidget*>(dialog.Control(CPartitionDialog::kList));
        ASSERT_EQ(list->topLevelItemCount(), 1);
        QTreeWidgetItem* note = list->topLevelItem(0);
        EXPECT_EQ(note->text(0).toStdString(), volume::ProgramTextMap().Get(row.key));
        // Proves the text came from the language file, not the raw key.
        EXPECT_NE(note->text(0).toStdString(), row.key) << "the text is in the language file";
        list->setCurrentItem(note);
        // The note cannot be selected, is no row, and enables no button.
        EXPECT_FALSE(note->isSelected());
        EXPECT_TRUE(dialog.rows().empty());
        EXPECT_EQ(EnabledButtons(dialog), std::set<int>{});
        dialog.Close();
    }
}

// A partition the user may not open says so, with the reason as its tip,
// and offers nothing; its list still shows the partitions beside it.
TEST_F(PartitionDialogTest, APartitionTheUserMayNotOpenSaysSo) {
    PartitionDialogServices services = Services({Volume(0, "mkfs.ext4 -q -F"), Volume(1, "")}, {});
    // The status is forced: volume 0 has no access, and volume 1 is encrypted whatever its bytes.
    services.status = [](const volume::VolumeRecord& record, uint64_t&) {
        return record.volumeName == VolumeName(0) ? volume::PARTST_NOACCESS : volume::PARTST_ENCRYPTED;
    };
    services.closedPartitions = [] { return size_t(5); };
    services.operations = {1160, 1161, 1162, 1163, 1164};
    CPartitionDialog dialog(std::move(services));
    ASSERT_TRUE(dialog.Create(CPartitionDialog::kTemplate, nullptr, false));
    auto* list = qobject_cast<QTreeWidget*>(dialog.Control(CPartitionDialog::kList));
    // A closed count of 5 adds no note while partitions are listed.
    ASSERT_EQ(list->topLevelItemCount(), 2) << "no note beside partitions";
    QTreeWidgetItem* closed = list->topLevelItem(0);
    EXPECT_EQ(closed->text(1).toStdString(), "No access (see Help)");
    EXPECT_EQ(closed->toolTip(1).toStdString(), volume::ProgramTextMap().Get("STR_PART_OPENDISK"));
    list->setCurrentItem(closed);
    EXPECT_EQ(EnabledButtons(dialog), std::set<int>{});
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_EQ(EnabledButtons(dialog), (std::set<int>{1161, 1162, 1163}));
    dialog.Close();
}

TEST_F(PartitionDialogTest, OperationsTheProgramLacksStayGreyed) {
    // operations is left empty, so even an encrypted row enables nothing.
    CPartitionDialog dialog(Services({Volume(0, "")}, {}));
    ASSERT_TRUE(dialog.Create(CPartitionDialog::kTemplate, nullptr, false));
    auto* list = qobject_cast<QTreeWidget*>(dialog.Control(CPartitionDialog::kList));
    ASSERT_EQ(list->topLevelItemCount(), 1);
    list->setCurrentItem(list->topLevelItem(0));
    EXPECT_EQ(EnabledButtons(dialog), std::set<int>{});
    EXPECT_EQ(list->topLevelItem(0)->text(1).toStdString(), "Encrypted");
    // Control 2 closes the dialog, after which it has no window.
    qobject_cast<QAbstractButton*>(dialog.Control(2))->click();
    EXPECT_EQ(dialog.window(), nullptr) << "closed";
}

}  // namespace
}  // namespace cv::hub
