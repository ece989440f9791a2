// The decoy disks page (template 129): what a wrong password does (mount the
// decoy image, destroy the image or its key), the folder of the decoy
// images, and whether this page and the safe removal of the key are shown.
#include <QAbstractButton>
#include <QFileDialog>
#include <filesystem>
#include <system_error>

#include "cvhub/common/program_text.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/option_boxes.h"
#include "cvhub/options/page_controls.h"
#include "cvhub/options/page_factories.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/product_name.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 129;
constexpr int kHidePage = 1250;
constexpr int kMountDecoy = 1251;
constexpr int kExchange = 1252;
constexpr int kDestroy = 1254;
constexpr int kDestroyKey = 1260;
constexpr int kNoSafeDetach = 1256;
constexpr int kFolder = 1257;
constexpr int kFolderLabel = 1258;
constexpr int kBrowse = 1259;

// Pairs a checkbox ID with the getter of the stored setting it mirrors and the setter that
// StoreBox calls to store it.
struct DecoyBox {
    int id;
    bool (*get)();
    uint32_t (*set)(bool);
};

// Index looks up entries by ID, and shown_ uses the same order as this table.
constexpr DecoyBox kBoxes[] = {
    {kHidePage, volume::GetFalseWarning, volume::SetFalseWarning},
    {kMountDecoy, volume::GetFalseMount, volume::SetFalseMount},
    {kExchange, volume::GetFalseMountExchange, volume::SetFalseMountExchange},
    {kDestroy, volume::GetFalseDestroy, volume::SetFalseDestroy},
    {kDestroyKey, volume::GetFalseDestroyKey, volume::SetFalseDestroyKey},
    {kNoSafeDetach, volume::GetNoSafeDetachKey, volume::SetNoSafeDetachKey},
};

class DecoyPage : public OptionsPage {
public:
    DecoyPage(GeneralOptions& options, QWidget* parent) : OptionsPage(parent), options_(options) {
        form_ = LoadTemplate(kTemplate);
        if (form_ == nullptr) return;
        LockMachineControls(options_, form_);
        // shown_ holds the values as loaded, and HasChanges compares the checkboxes against it.
        for (const DecoyBox& box : kBoxes) shown_[Index(box.id)] = box.get();
        // The exchange counts only with the decoy mount; the folder only when something uses it.
        shown_[Index(kExchange)] = shown_[Index(kExchange)] && shown_[Index(kMountDecoy)];
        // Checkboxes are set after the exchange adjustment, so an exchange stored on without the
        // decoy mount shows as off.
        for (const DecoyBox& box : kBoxes) SetControlChecked(form_, box.id, shown_[Index(box.id)]);
        // The folder is read only when one of its users is checked. Otherwise shownFolder_ and the
        // field stay empty.
        if (FolderUsed()) shownFolder_ = volume::GetFalseDir();
        SetControlText(form_, kFolder, shownFolder_);
        if (QAbstractButton* browse = FindControl<QAbstractButton>(form_, kBrowse)) {
            connect(browse, &QAbstractButton::clicked, this, [this] { Browse(); });
        }
        // Any edit in the form emits Edited, which re-runs Enable.
        ReportEdits(form_, this);
        connect(this, &OptionsPage::Edited, this, [this] { Enable(); });
        Enable();
    }

    bool HasChanges() const override {
        if (form_ == nullptr) return false;
        for (const DecoyBox& box : kBoxes) {
            if (IsControlChecked(form_, box.id) != shown_[Index(box.id)]) return true;
        }
        const std::string folder = Folder();
        // Strings that differ but that IsSamePath accepts as one path do not count as a change.
        return folder != shownFolder_ && !volume::IsSamePath(folder, shownFolder_);
    }

    bool Apply() override {
        if (form_ == nullptr) return true;
        const std::string folder = Folder();
        if (FolderUsed()) {
            // The folder is checked before any box is stored, so a refusal stores nothing.
            if (folder.empty()) return Refuse("STR_INPUT_FALSEDISKSDIR");
            std::error_code ec;
            // The directory is created only when it does not already exist. The error_code
            // overload stops the check from throwing, and "/" is appended for CreateDirectoryPath.
            if (!std::filesystem::is_directory(folder, ec) && !volume::CreateDirectoryPath(folder + "/")) {
                return Refuse("STR_INVALID_DIRNAME");
            }
        }
        for (const DecoyBox& box : kBoxes) {
            bool& shown = shown_[Index(box.id)];
            if (IsControlChecked(form_, box.id) == shown) continue;
            // Boxes are stored one at a time. If one fails, those already stored keep their
            // flipped shown_ values, so HasChanges still reports only the boxes that were not
            // stored.
            if (!StoreBox(form_, box.id, shown, box.set)) return false;
            shown = !shown;
        }
        // An empty field is a folder not shown (none of its users on): the stored one stays.
        const std::string stored = volume::GetFalseDir();
        // The folder is written when none is stored yet or when it names a different path.
        if (!folder.empty() && (stored.empty() || !volume::IsSamePath(folder, stored))) {
            if (!StoredOrTold(volume::SetFalseDir(folder))) return false;
        }
        shownFolder_ = folder;
        return true;
    }

private:
    // Linear search by ID. An unknown ID maps to 0, the kHidePage slot.
    static size_t Index(int id) {
        for (size_t i = 0; i < std::size(kBoxes); ++i) {
            if (kBoxes[i].id == id) return i;
        }
        return 0;
    }

    // The folder matters when any of the decoy mount, destroy or destroy-key boxes is checked.
    bool FolderUsed() const {
        return IsControlChecked(form_, kMountDecoy) || IsControlChecked(form_, kDestroy) ||
               IsControlChecked(form_, kDestroyKey);
    }

    std::string Folder() const { return QString::fromStdString(ControlText(form_, kFolder)).trimmed().toStdString(); }

    // Unchecking the decoy mount also clears the exchange and disables it, matching the rule
    // applied at load.
    void Enable() {
        const bool mount = IsControlChecked(form_, kMountDecoy);
        if (!mount) SetControlChecked(form_, kExchange, false);
        if (QAbstractButton* exchange = FindControl<QAbstractButton>(form_, kExchange)) exchange->setEnabled(mount);
        const bool folder = FolderUsed();
        for (int id : {kFolder, kFolderLabel, kBrowse}) EnableControl(form_, id, folder);
    }

    void Browse() {
        const QString chosen = QFileDialog::getExistingDirectory(
            this, QString::fromStdString(ProgramText("STR_TITLE_CHOOSEDIR")), QString::fromStdString(Folder()),
            QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        // A cancelled dialog returns an empty string, so the field keeps its text.
        if (!chosen.isEmpty()) SetControlText(form_, kFolder, chosen.toStdString());
    }

    // Shows the error under the product name, puts focus on the folder field and gives Apply its
    // false.
    bool Refuse(const char* key) {
        options_.ShowBox({ProgramText(key), volume::kProductName, volume::BoxIcon::kError});
        FocusControl(form_, kFolder);
        return false;
    }

    GeneralOptions& options_;
    QWidget* form_ = nullptr;
    // Holds one value per kBoxes entry, in table order.
    bool shown_[std::size(kBoxes)] = {};
    std::string shownFolder_;
};

}  // namespace

std::unique_ptr<OptionsPage> MakeDecoyPage(GeneralOptions& options, QWidget* parent) {
    return std::make_unique<DecoyPage>(options, parent);
}

}  // namespace cv::hub
