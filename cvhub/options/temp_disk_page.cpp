// The temporary disk and security page.
#include "cvhub/options/temp_disk_page.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>

#include "cvhub/mount/mount_point_dialog.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/option_numbers.h"
#include "cvhub/options/page_controls.h"
#include "cvhub/options/page_factories.h"
#include "platform/base/state_root.h"
#include "volume/helpers/program_context.h"
#include "widgets/file_dialogs.h"

namespace cv::hub {
namespace {

// Each number names one control of template 247 and matches the numbers in the comments of
// TempDiskValues' fields. ApplyTempDisk returns one of them as the control to focus, for example
// 1242 for a refused image name or 1241 for a missing size.
constexpr int kClearPageFileBox = 1236;
constexpr int kOnBox = 1237;
constexpr int kMountPointText = 3060;
constexpr int kMountPointButton = 1058;
constexpr int kPreviousDiskRadio = 1239;
constexpr int kNewDiskRadio = 1238;
constexpr int kSizeEdit = 1241;
constexpr int kSizeLabel = 1244;
constexpr int kFileEdit = 1242;
constexpr int kFileLabel = 1245;
constexpr int kBrowseButton = 1243;
constexpr int kFolderList = 1130;

// The rows of the folder list, bit n of "RedirectedFolders" each. Cookies and
// Favorites have no counterpart on this system: shown disabled, bits kept.
struct FolderRow {
    // The row's text in the folder list.
    const char* name;
    // false leaves the row checkable but without ItemIsEnabled, so the user cannot toggle it. Read
    // still reads its check state, so a bit stored for it comes back unchanged on Apply.
    bool available;
};
// Row n stands for bit n, because Read and Show shift by the row index. Reordering these rows
// would move every stored bit to another folder.
constexpr FolderRow kFolderRows[kTempFolderCount] = {
    {"Temporary Files", true}, {"Temporary Internet Files", true}, {"Cookies", false}, {"Favorites", false},
    {"Recent", true},
};

}  // namespace

// The rows are filled before the first Show so it can set their check states. The signals are
// connected only after that Show, so filling the controls does not run Changed or emit Edited.
TempDiskPage::TempDiskPage(GeneralOptions& options, QWidget* parent) : OptionsPage(parent), options_(options) {
    form_ = LoadTemplate(kTemplate);
    // When the template does not load, form_ stays null. Read then returns shown_, and Show and
    // Apply return at once, so the page reports no changes and accepts Apply.
    if (form_ == nullptr) return;
    // Only the page-file switch is the machine's; the temporary disk is the user's own.
    LockMachineControls(options_, form_, {kClearPageFileBox});
    // Five digits allow sizes up to 99999 MB. Read parses with the same digit count, so longer or
    // non-digit text reads as 0.
    LimitToDigits(form_, kSizeEdit, kTempSizeDigits);
    if (auto* list = FindControl<QListWidget>(form_, kFolderList)) {
        for (const FolderRow& row : kFolderRows) {
            auto* item = new QListWidgetItem(QString::fromUtf8(row.name), list);
            // Every row can be checked, but only the rows marked available can be changed by the
            // user.
            Qt::ItemFlags flags = Qt::ItemIsUserCheckable;
            if (row.available) flags |= Qt::ItemIsEnabled;
            item->setFlags(flags);
        }
    }
    // shown_ is the baseline that HasChanges and ApplyTempDisk compare the controls against.
    shown_ = LoadTempDiskValues();
    // mountPoint_ seeds the chooser dialog. Stored text that does not parse leaves it as it was
    // default-constructed.
    if (const std::optional<MountTarget> target = ParseMountPointText(shown_.mountPoint)) mountPoint_ = *target;
    Show(shown_);

    // Clicks run Changed at once. Edits emit Edited on every keystroke but run Changed only when
    // editing finishes, because Changed may rewrite the field (an empty size becomes 100) and must
    // not do so in the middle of typing.
    for (const int id : {kClearPageFileBox, kOnBox, kPreviousDiskRadio, kNewDiskRadio}) {
        if (auto* box = FindControl<QAbstractButton>(form_, id))
            connect(box, &QAbstractButton::clicked, this, [this] { Changed(); });
    }
    for (const int id : {kSizeEdit, kFileEdit}) {
        if (auto* edit = FindControl<QLineEdit>(form_, id)) {
            connect(edit, &QLineEdit::textEdited, this, [this] { emit Edited(); });
            connect(edit, &QLineEdit::editingFinished, this, [this] { Changed(); });
        }
    }
    if (auto* list = FindControl<QListWidget>(form_, kFolderList)) {
        // Show blocks this list's signals, so its own setCheckState calls do not come back here
        // and call Show again.
        connect(list, &QListWidget::itemChanged, this, [this] { Changed(); });
    }
    if (auto* button = FindControl<QAbstractButton>(form_, kMountPointButton)) {
        connect(button, &QAbstractButton::clicked, this, [this] { ChooseMountPoint(); });
    }
    if (auto* button = FindControl<QAbstractButton>(form_, kBrowseButton)) {
        connect(button, &QAbstractButton::clicked, this, [this] { BrowseImage(); });
    }
}

TempDiskValues TempDiskPage::Read() const {
    TempDiskValues values;
    if (form_ == nullptr) return shown_;
    values.clearPageFile = IsControlChecked(form_, kClearPageFileBox);
    values.on = IsControlChecked(form_, kOnBox);
    values.mountPoint = ControlText(form_, kMountPointText);
    values.previousDisk = IsControlChecked(form_, kPreviousDiskRadio);
    // The previous disk always reads as size 0. Text that fails to parse also gives 0: "123456"
    // has six digits, gets nullopt and becomes 0, which CompleteTempDiskValues turns into 100
    // while the disk is on.
    values.sizeMb =
        values.previousDisk ? 0 : ParseOptionNumber(ControlText(form_, kSizeEdit), kTempSizeDigits).value_or(0);
    values.fileName = ControlText(form_, kFileEdit);
    if (const auto* list = FindControl<QListWidget>(form_, kFolderList)) {
        // Rows 0 and 4 checked give 0b10001, that is 17; the bound on kTempFolderCount keeps every
        // bit at 4 or below.
        for (int row = 0; row < list->count() && row < int(kTempFolderCount); ++row) {
            if (list->item(row)->checkState() == Qt::Checked) values.folders |= 1u << row;
        }
    }
    return values;
}

void TempDiskPage::Show(const TempDiskValues& values) {
    if (form_ == nullptr) return;
    SetControlChecked(form_, kClearPageFileBox, values.clearPageFile);
    SetControlChecked(form_, kOnBox, values.on);
    SetControlText(form_, kMountPointText, values.mountPoint);
    // Only the radio for the chosen kind of disk is set; the other is never written here.
    SetControlChecked(form_, values.previousDisk ? kPreviousDiskRadio : kNewDiskRadio, true);
    // The size field is left empty for a previous disk; the round-trip test expects exactly this,
    // together with the field being disabled.
    SetControlText(form_, kSizeEdit, values.previousDisk ? std::string() : std::to_string(values.sizeMb));
    SetControlText(form_, kFileEdit, values.fileName);
    if (auto* list = FindControl<QListWidget>(form_, kFolderList)) {
        // Without the blocker, each setCheckState would emit itemChanged and rerun Changed from
        // inside Show.
        const QSignalBlocker listBlocker(list);
        for (int row = 0; row < list->count() && row < int(kTempFolderCount); ++row) {
            list->item(row)->setCheckState((values.folders >> row & 1) != 0 ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Enabling is derived from the values passed in, not from the controls, so after Changed
    // completes the values the enabling already matches them.
    const TempDiskEnabling enabling = TempDiskEnablingOf(values);
    for (const int id : {kMountPointText, kMountPointButton, kPreviousDiskRadio, kNewDiskRadio, kFileEdit, kFileLabel,
                         kBrowseButton, kFolderList}) {
        EnableControl(form_, id, enabling.details);
    }
    EnableControl(form_, kSizeEdit, enabling.size);
    EnableControl(form_, kSizeLabel, enabling.size);
}

// For example, checking 1237 with both fields empty shows the default image under the home folder
// and a size of "100" before anything is applied.
void TempDiskPage::Changed() {
    TempDiskValues values = Read();
    CompleteTempDiskValues(values);
    Show(values);
    emit Edited();
}

// The page-file box is compared on its own, because TempDiskChanged looks only at the switch and
// the disk's values.
bool TempDiskPage::HasChanges() const {
    const TempDiskValues now = Read();
    return now.clearPageFile != shown_.clearPageFile || TempDiskChanged(shown_, now);
}

void TempDiskPage::ChooseMountPoint() {
    // The driver from the services is used when one is set; otherwise the page's own facade_ is
    // used.
    MountDriver& driver = options_.services.mountDriver != nullptr ? *options_.services.mountDriver : facade_;
    CMountPointDialog chooser(driver);
    // Only a result of 1 goes on. The field then shows mountPoint_'s text, and Changed runs as it
    // does for a click.
    if (chooser.DoModal(window(), mountPoint_, true) != 1) return;
    SetControlText(form_, kMountPointText, mountPoint_.Text());
    Changed();
}

void TempDiskPage::BrowseImage() {
    volume::OpenFileRequest request = volume::ImageBrowseRequest(window());
    const QString current = QString::fromStdString(ControlText(form_, kFileEdit));
    // The file dialog opens in the folder of the name already typed, if there is one.
    if (!current.isEmpty()) request.folder = QFileInfo(current).absolutePath();
    request.defaultSuffix = QStringLiteral("grd");
    // A name that does not exist yet is allowed, since ApplyTempDisk creates the image when it is
    // missing.
    request.mustExist = false;
    QString chosen;
    if (!volume::GetOpenFileNameNoHistory(request, chosen)) return;
    SetControlText(form_, kFileEdit, chosen.toStdString());
    Changed();
}

bool TempDiskPage::Apply() {
    if (form_ == nullptr) return true;
    TempDiskValues now = Read();
    // Completing here as well as in Changed means a field that never finished editing is still
    // filled in before ApplyTempDisk checks it.
    CompleteTempDiskValues(now);
    Show(now);
    const std::filesystem::path folder =
        options_.services.programFolder.empty() ? ProgramFolder() : options_.services.programFolder;
    const TempDiskApplyResult result =
        ApplyTempDisk(shown_, now, DefaultTempDiskApplyHooks(options_.CanWriteMachineHive(), folder));
    // A refused page-file value puts the box back to the stored value. Otherwise the new value
    // becomes part of the baseline even if the disk part is refused, so HasChanges does not report
    // it again.
    if (result.restoreClearPageFile) {
        SetControlChecked(form_, kClearPageFileBox, shown_.clearPageFile);
    } else {
        shown_.clearPageFile = now.clearPageFile;
    }
    // On refusal, shown_ keeps its disk values and no program runs; the page test checks that
    // runs_ stays empty.
    if (!result.accepted) {
        FocusControl(form_, result.focus);
        return false;
    }
    // The new baseline is set before the programs run, so HasChanges is false right after a
    // successful Apply.
    shown_ = now;
    if (result.runPrograms) RunPrograms(result.runScratch);
    return true;
}

// The enrolment tool always runs first and cvscratch runs only when runScratch is true. A missing
// runProgram or a failed run is only logged: it neither skips the second run nor changes Apply's
// result.
void TempDiskPage::RunPrograms(bool runScratch) {
    const auto& run = options_.services.runProgram;
    CV_LOG(volume::ProgramLogger(), "Executing logon manager...\n");
    if (run && run({"Gatemere", "/INSTALL"})) {
        CV_LOG(volume::ProgramLogger(), "Logon manager successfully executed\n");
    } else {
        CV_LOG(volume::ProgramLogger(), "Failed to execute logon manager\n");
    }
    if (!runScratch) return;
    CV_LOG(volume::ProgramLogger(), "Executing cvscratch...\n");
    if (run && run({"cvscratch"})) {
        CV_LOG(volume::ProgramLogger(), "cvscratch successfully executed\n");
    } else {
        CV_LOG(volume::ProgramLogger(), "Failed to execute cvscratch\n");
    }
}

std::unique_ptr<OptionsPage> MakeTempDiskPage(GeneralOptions& options, QWidget* parent) {
    return std::make_unique<TempDiskPage>(options, parent);
}

}  // namespace cv::hub
