/*
 * Binds the size page's widgets to the widget-free rules of size_logic. The filling boxes and the
 * file-system combo re-run ApplyRules on each change, and the arrow buttons step the size edit.
 * initializePage re-examines the target volume on every visit but fills in the defaults only once.
 * On Next, CheckImageSize decides the outcome: only an accepted size writes the size mode, file
 * system and byte size into the request, while a refused one rewrites the edit and shows its
 * message.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "cvhub/wizard/size_logic.h"
#include "cvhub/wizard/wizard_pages.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr int kSizeEdit = 1097;
constexpr int kSizeArrows = 3037;
constexpr int kUnitCombo = 3039;
constexpr int kFileSystemCombo = 1100;
constexpr int kVariableBox = 1101;
constexpr int kRandomBox = 1102;
constexpr int kSparseBox = 1103;
constexpr uint64_t kDefaultMegabytes = 3;

CLogger& Log() { return volume::ProgramLogger(); }

}  // namespace

SizePage::SizePage(WizardState& state) : WizardPage(state, 2, state.firstTime ? 1024 : 101) {
    // Only clicked is connected, so the setChecked calls inside ApplyRules do not trigger it
    // again.
    for (int id : {kVariableBox, kRandomBox, kSparseBox}) {
        if (auto* box = qobject_cast<QCheckBox*>(Control(id)))
            connect(box, &QCheckBox::clicked, this, &SizePage::ApplyRules);
    }
    if (auto* fileSystem = qobject_cast<QComboBox*>(Control(kFileSystemCombo))) {
        // Switching away from FAT must clear and disable the variable-size box, so a change of the
        // combo's index re-runs the rules as well.
        connect(fileSystem, &QComboBox::currentIndexChanged, this, &SizePage::ApplyRules);
    }
    MakeSizeArrows();
}

void SizePage::MakeSizeArrows() {
    QWidget* holder = Control(kSizeArrows);
    if (holder == nullptr) return;
    holder->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Up adds 1 and down subtracts 1. The init-capture copies the step because a structured
    // binding cannot be captured by name before C++20.
    for (const auto& [arrow, step] : {std::pair{Qt::UpArrow, 1}, std::pair{Qt::DownArrow, -1}}) {
        auto* button = new QToolButton(holder);
        button->setArrowType(arrow);
        // Auto-repeat lets a held button keep stepping, and NoFocus leaves the caret in the size
        // edit.
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setFixedWidth(holder->minimumWidth());
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        layout->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, step = step] { StepSize(step); });
    }
}

void SizePage::StepSize(int step) {
    if (auto* edit = qobject_cast<QLineEdit*>(Control(kSizeEdit))) {
        // The cap handed over is freeKb_, the free space in KB as set by the last initializePage.
        edit->setText(QString::number(StepSizeField(edit->text().toStdString(), step, freeKb_)));
    }
}

void SizePage::initializePage() {
    auto* edit = qobject_cast<QLineEdit*>(Control(kSizeEdit));
    // Re-examined on every visit, since the file page may have changed the path and with it the
    // volume.
    state_.target = ExamineTarget(request().path);
    // created_ keeps the defaults from overwriting what the user typed when returning to this
    // page.
    if (!created_) {
        created_ = true;
        if (auto* unit = qobject_cast<QComboBox*>(Control(kUnitCombo))) unit->setCurrentIndex(kUnitMb);
        if (edit != nullptr) {
            edit->setMaxLength(kSizeDigits);
            // 3 MB, or the whole MiB free if that is fewer: 1.5 MiB free gives "1".
            edit->setText(QString::number(std::min(kDefaultMegabytes, state_.target.available >> 20)));
        }
        if (auto* fileSystem = qobject_cast<QComboBox*>(Control(kFileSystemCombo))) {
            // Blocks currentIndexChanged while the list is rebuilt, so ApplyRules never runs
            // against a half-filled combo; it runs once at the end instead.
            const QSignalBlocker quiet(fileSystem);
            fileSystem->clear();
            for (uint32_t entry = 0; entry < volume::kNewFileSystemCount; ++entry) {
                fileSystem->addItem(QString::fromLatin1(volume::NewFileSystemName(entry)));
            }
            fileSystem->setCurrentIndex(int(volume::kNewFileSystemFat));
        }
    }
    // An existing file at the path will be overwritten, so its size counts as free space.
    const uint64_t freeBytes = state_.target.available + ExistingFileSize(request().path);
    freeKb_ = freeBytes >> 10;
    // The label's id differs between the first-time wizard and the casual one.
    if (auto* label = qobject_cast<QLabel*>(Control(state_.firstTime ? 3040 : 3041))) {
        const std::string size = FreeSpaceText(freeBytes, volume::LanguageByteUnits());
        label->setText(QString::fromStdString(
            FormatFreeSpaceLabel(ProgramQText("CAP_0021_IDC_STATIC1").toStdString(), state_.target.root, size)));
    }
    // Brings the boxes in line with the target just examined, for example by clearing sparse on a
    // volume that cannot punch holes.
    ApplyRules();
}

void SizePage::ApplyRules() {
    auto* variable = qobject_cast<QCheckBox*>(Control(kVariableBox));
    auto* random = qobject_cast<QCheckBox*>(Control(kRandomBox));
    auto* sparse = qobject_cast<QCheckBox*>(Control(kSparseBox));
    auto* fileSystem = qobject_cast<QComboBox*>(Control(kFileSystemCombo));
    // If any of the four controls is absent, the boxes are left as they are.
    if (variable == nullptr || random == nullptr || sparse == nullptr || fileSystem == nullptr) return;
    const FillingState state =
        ApplyFillingRules(fileSystem->currentIndex() == int(volume::kNewFileSystemFat), state_.target.sparse,
                          {variable->isChecked(), random->isChecked(), sparse->isChecked()});
    variable->setEnabled(state.enabled.variable);
    random->setEnabled(state.enabled.random);
    sparse->setEnabled(state.enabled.sparse);
    variable->setChecked(state.checked.variable);
    random->setChecked(state.checked.random);
    sparse->setChecked(state.checked.sparse);
}

bool SizePage::validatePage() {
    auto* edit = qobject_cast<QLineEdit*>(Control(kSizeEdit));
    auto* unit = qobject_cast<QComboBox*>(Control(kUnitCombo));
    auto* fileSystem = qobject_cast<QComboBox*>(Control(kFileSystemCombo));
    const auto ticked = [this](int id) {
        auto* box = qobject_cast<QCheckBox*>(Control(id));
        return box != nullptr && box->isChecked();
    };
    const FillingBoxes boxes{ticked(kVariableBox), ticked(kRandomBox), ticked(kSparseBox)};
    const uint32_t sizeMode = SizeModeOf(boxes);
    if (fileSystem == nullptr || fileSystem->currentIndex() < 0) {
        CV_LOG(Log(), "User did not provide target file system\n");
        return false;
    }
    SizeInput input;
    input.text = edit != nullptr ? edit->text().toStdString() : std::string();
    // An absent unit combo gives -1, which UnitKilobytes counts as KB.
    input.unit = unit != nullptr ? unit->currentIndex() : -1;
    input.fileSystem = uint32_t(fileSystem->currentIndex());  // the entries are in the order of the values
    input.noSizeLimit = state_.target.noSizeLimit;
    input.fat32 = state_.target.fat32;
    input.sparse = sizeMode == volume::kSizeSparse;
    input.freeBytes = state_.target.available + ExistingFileSize(request().path);
    const SizeVerdict verdict = CheckImageSize(input);
    if (verdict.kind == SizeVerdictKind::kNoSize) {
        CV_LOG(Log(), "User did not provide desired image size\n");
        return false;
    }
    if (verdict.kind == SizeVerdictKind::kLimited) {
        CV_LOG(Log(), "User proceed cancelled due to changes to image size\n");
        // The edit now holds the limit in the chosen unit, so pressing Next again passes this same
        // check; meanwhile the page stays.
        if (edit != nullptr) edit->setText(QString::fromStdString(verdict.editText));
        volume::ShowErrorMessage(ProgramQText(verdict.message).toStdString());
        return false;
    }
    request().SizeMode = sizeMode;
    request().fileSystem = input.fileSystem;
    // The verdict is in KB and the request holds bytes: 64 MB gives 65536 KB, which becomes
    // 67108864 bytes.
    request().size = verdict.kilobytes * 1024;
    return true;
}

}  // namespace cv::hub
