// The automatic mounts page.
#include "cvhub/options/automount_page.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHeaderView>
#include <QTreeWidget>

#include "cvhub/automount/automount_dialog.h"
#include "cvhub/common/program_text.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/page_controls.h"
#include "cvhub/options/page_factories.h"
#include "cvhub/options/token_sig.h"
#include "volume/keys/key_device.h"

namespace cv::hub {
namespace {

constexpr int kEnableBox = 1123;
constexpr int kList = 2204;
constexpr int kAddButton = 2205;
constexpr int kPropertiesButton = 2202;
constexpr int kDeleteButton = 2203;
// The disk column takes 2/15 of the width, the image file the rest.
constexpr int kWidthParts = 15;
// For example, a viewport 600 pixels wide gives the disk column 600 * 2 / 15 = 80 pixels.
constexpr int kDiskParts = 2;

}  // namespace

// If the template does not load, the constructor returns with model_ null, and HasChanges and
// Apply check for that.
AutoMountPage::AutoMountPage(GeneralOptions& options, QWidget* parent) : OptionsPage(parent), options_(options) {
    form_ = LoadTemplate(kTemplate);
    if (form_ == nullptr) return;
    LockMachineControls(options_, form_);
    // A device query supplied in services takes precedence. Otherwise the key device is queried
    // directly with null arguments.
    const bool hasDevice = options_.services.tokenDeviceConfigured ? options_.services.tokenDeviceConfigured()
                                                                   : volume::QueryKeyDevice(nullptr, nullptr);
    model_ = std::make_unique<AutoMountOptions>(hasDevice);
    view_ = FindControl<QTreeWidget>(form_, kList);
    if (view_ != nullptr) {
        view_->setHeaderLabels({QString::fromStdString(ProgramText("STR_AUTOMOUNTLIST_DISK")),
                                QString::fromStdString(ProgramText("STR_AUTOMOUNTLIST_PATH"))});
        view_->setSelectionMode(QAbstractItemView::SingleSelection);
        view_->setSelectionBehavior(QAbstractItemView::SelectRows);
        view_->header()->setStretchLastSection(true);
        // The filter sits on the viewport, not on the tree, so resizes of the visible area reach
        // eventFilter.
        view_->viewport()->installEventFilter(this);
        connect(view_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateEnabling(); });
        connect(view_, &QTreeWidget::itemDoubleClicked, this, [this] { Properties(); });
    }
    // The box shows the model's state, which is false without a device, and it is disabled in that
    // case so it cannot be turned on.
    SetControlChecked(form_, kEnableBox, model_->enabled());
    EnableControl(form_, kEnableBox, hasDevice);
    if (auto* box = FindControl<QAbstractButton>(form_, kEnableBox)) {
        connect(box, &QAbstractButton::clicked, this, [this](bool on) {
            model_->SetEnabled(on);
            UpdateEnabling();
            emit Edited();
        });
    }
    // Maps button IDs to member handlers. The init-capture copies `handler` because a structured
    // binding cannot be captured directly before C++20.
    const std::pair<int, void (AutoMountPage::*)()> buttons[] = {{kAddButton, &AutoMountPage::Add},
                                                                 {kPropertiesButton, &AutoMountPage::Properties},
                                                                 {kDeleteButton, &AutoMountPage::Delete}};
    for (const auto& [id, handler] : buttons) {
        if (auto* button = FindControl<QAbstractButton>(form_, id)) {
            connect(button, &QAbstractButton::clicked, this, [this, handler = handler] { (this->*handler)(); });
        }
    }
    Rebuild(-1);
}

bool AutoMountPage::eventFilter(QObject* watched, QEvent* event) {
    if (view_ != nullptr && watched == view_->viewport() && event->type() == QEvent::Resize) {
        // Only column 0 is sized here. Column 1 fills the rest through setStretchLastSection.
        view_->setColumnWidth(0, view_->viewport()->width() * kDiskParts / kWidthParts);
    }
    // The event is always passed on, so the resize still reaches the viewport.
    return OptionsPage::eventFilter(watched, event);
}

void AutoMountPage::Rebuild(int selected) {
    if (view_ != nullptr) {
        // The view is rebuilt from scratch after each change in list order, so a row index equals
        // the entry's index in the model's list.
        view_->clear();
        for (const AutoMountEntry& entry : model_->list().Entries()) {
            // Each item is created with the tree as its parent, so the tree owns it and clear()
            // deletes it.
            new QTreeWidgetItem(view_,
                                {QString::fromStdString(entry.MountPointName), QString::fromStdString(entry.File)});
        }
        // -1 or an index out of range leaves nothing selected.
        if (selected >= 0 && selected < view_->topLevelItemCount()) {
            view_->setCurrentItem(view_->topLevelItem(selected));
        }
    }
    UpdateEnabling();
}

int AutoMountPage::SelectedRow() const {
    if (view_ == nullptr) return -1;
    const QList<QTreeWidgetItem*> selected = view_->selectedItems();
    // Single-selection mode makes front() the only selected item.
    return selected.isEmpty() ? -1 : view_->indexOfTopLevelItem(selected.front());
}

void AutoMountPage::UpdateEnabling() {
    // Enabling follows the checkbox, which the click handler keeps in step with the model.
    // Properties and Delete need both the switch on and a selected row.
    const bool on = IsControlChecked(form_, kEnableBox);
    const bool row = on && SelectedRow() >= 0;
    EnableControl(form_, kList, on);
    EnableControl(form_, kAddButton, on);
    EnableControl(form_, kPropertiesButton, row);
    EnableControl(form_, kDeleteButton, row);
}

AutoMountHooks AutoMountPage::Hooks() {
    // Uses the driver from services when one is set, otherwise the page's own facade_. The lambda
    // holds a reference, so the hooks are only valid while the page lives, and Add and Edit call
    // them synchronously.
    MountDriver& driver = options_.services.mountDriver != nullptr ? *options_.services.mountDriver : facade_;
    return {[this, &driver](AutoMountEntry& entry) {
                CAutoMountDlg dialog(driver);
                return dialog.DoModal(window(), entry) == kAutoMountAccept;
            },
            [this](const std::string& image, std::string& signature) {
                // The buffer is zeroed, so the copy into signature stops at the first NUL.
                char found[kTokenSigSize] = {};
                if (!GetTokenSig(window(), found, image.c_str())) return false;
                signature = found;
                return true;
            }};
}

void AutoMountPage::Add() {
    const int row = model_->Add(Hooks());
    // When nothing was added, the previous selection is kept.
    Rebuild(row >= 0 ? row : SelectedRow());
}

void AutoMountPage::Properties() {
    const int row = SelectedRow();
    // The switch is checked here because a double click arrives without going through the
    // Properties button's enabling.
    if (row < 0 || !IsControlChecked(form_, kEnableBox)) return;
    model_->Edit(size_t(row), Hooks());
    Rebuild(row);
}

void AutoMountPage::Delete() {
    const int row = SelectedRow();
    if (row < 0) return;
    model_->Remove(size_t(row));
    // The selection is cleared because the deleted row is gone.
    Rebuild(-1);
}

bool AutoMountPage::HasChanges() const { return model_ != nullptr && model_->Changed(); }

// On failure the model has already put the switch back, and the checkbox is reset to match. The
// watcher is re-armed only after a successful store.
bool AutoMountPage::Apply() {
    if (model_ == nullptr) return true;
    if (!model_->Apply()) {
        SetControlChecked(form_, kEnableBox, model_->enabled());
        UpdateEnabling();
        return false;
    }
    if (options_.services.rearmWatcher) options_.services.rearmWatcher();
    return true;
}

std::unique_ptr<OptionsPage> MakeAutoMountPage(GeneralOptions& options, QWidget* parent) {
    return std::make_unique<AutoMountPage>(options, parent);
}

}  // namespace cv::hub
