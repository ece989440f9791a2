/*
 * Builds the control panel's widget: a menu bar over a client area that holds the disk tree, a
 * folder label below it and a column of picture buttons on the right. Fill rebuilds the tree from
 * a disk list and stores each disk's slot and folder in its top-level item's data roles. The
 * label, the context menu, folder opening and the dismount fallback all read the slot back from
 * there. Buttons and menu items both go through OnCommand, which offers the id to the panel's
 * command table first. disks_ mirrors the last filled list so that DiskOf can find a slot's
 * details.
 */
#include "cvhub/panel/control_panel_view.h"

#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <iterator>

#include "cvhub/common/program_flags.h"
#include "cvhub/skin/picture.h"
#include "cvhub/skin/picture_button.h"
#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/permanent_info.h"
#include "cvhub/dialogs/program_qtext.h"

namespace cv::hub {
namespace {

// Every log line of this view goes to the program's shared logger.
CLogger& Log() { return volume::ProgramLogger(); }

// A disk's entry keeps its slot and the folder its files are in.
constexpr int kFolderRole = Qt::UserRole + 1;

// One picture button: its command id, the text key handed to ProgramQText, four picture resource
// ids passed to SetImages in the order noted, and its top edge in client coordinates.
struct PanelButton {
    int id;
    const char* textKey;
    int pictures[4];  // hovered, pressed, normal, disabled
    int y;
};
// The tops are 54 pixels apart (75, 129, ... 345), so 48-pixel-high buttons leave a 6-pixel gap
// between each pair.
constexpr PanelButton kButtons[] = {
    {1162, "Create new", {308, 309, 307, 310}, 75},       {1165, "Mount", {312, 313, 311, 314}, 129},
    {1166, "Dismount", {316, 317, 315, 318}, 183},        {1167, "Partitions", {320, 321, 319, 322}, 237},
    {1168, "Electronic keys", {325, 326, 324, 327}, 291}, {1169, "Options", {329, 323, 328, 306}, 345},
};
// The buttons keep to the right edge, leaving the tree most of the panel's
// width: its lines (image paths, algorithms) are longer than the buttons' texts.
constexpr int kClientWidth = 600;
constexpr int kMargin = 12;
constexpr QSize kButtonSize(240, 48);
// With these values the buttons start at x = 600 - 12 - 240 = 348.
constexpr int kButtonX = kClientWidth - kMargin - kButtonSize.width();
// The tree spans from x 12 to one margin short of the buttons: width 348 - 24 = 324. It is 352
// high from y 45, so it ends at y 397.
constexpr QRect kTreeRect(kMargin, 45, kButtonX - 2 * kMargin, 352);

// The tree's image list: the program icon, then icons 353 to 359 and 361 to 363.
QIcon TreeIconOf(int index) {
    // The TreeIcon values index this array, so kIconDisk (0) takes the first entry.
    static const int kIds[] = {128, 353, 354, 355, 356, 357, 358, 359, 361, 362, 363};
    // An index outside the table gives an empty icon rather than reading past the array.
    if (index < 0 || index >= int(std::size(kIds))) return {};
    return QIcon(QStringLiteral(":/icons/%1.png").arg(kIds[index]));
}

// A picture that fails to load gives a null image, and that is what the button receives for that
// state.
QImage Picture(int id) {
    CPicture picture;
    return picture.LoadFromResource(id) ? picture.GetBitmapCopy() : QImage();
}

}  // namespace

// Every child widget is parented to this view or to its client area, so Qt deletes them together
// with the view.
ControlPanelView::ControlPanelView(PanelServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    // The menu bar above, the tree and the buttons at their places below it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    menuBar_ = new QMenuBar(this);
    // setMenuBar places the bar above the layout's items instead of adding it as one of them.
    layout->setMenuBar(menuBar_);
    auto* client = new QWidget(this);
    // The minimum size keeps the fixed geometries below inside the client; the label's bottom is
    // at 443.
    client->setMinimumSize(kClientWidth, 450);
    layout->addWidget(client);
    tree_ = new QTreeWidget(client);
    tree_->setObjectName(dialogs::IdName(kTree));
    tree_->setHeaderHidden(true);
    // Long lines (image paths, sizes) scroll sideways rather than being cut short.
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree_->header()->setStretchLastSection(false);
    // The tree, label and buttons use fixed geometry, not a layout, so they do not move when the
    // window grows.
    tree_->setGeometry(kTreeRect);
    tree_->setStyleSheet(QStringLiteral("QTreeWidget { background: white; }"));
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click on empty space does nothing. On a line, that line first becomes current, so
    // SelectedSlot yields its disk's slot even when a child line was hit.
    connect(tree_, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QTreeWidgetItem* item = tree_->itemAt(at);
        if (item == nullptr) return;
        tree_->setCurrentItem(item);
        const std::optional<int> slot = SelectedSlot();
        if (!slot) return;
        // exec blocks until the menu closes and returns null when nothing is chosen. The action's
        // data is one of the kContext values set in ContextMenu.
        if (QAction* chosen = ContextMenu(*slot)->exec(tree_->viewport()->mapToGlobal(at))) {
            OnContextChoice(chosen->data().toInt(), *slot);
        }
    });
    // The folder of the selected disk, whole, across the panel below the tree.
    folderLabel_ = new QLabel(client);
    // Sits just below the tree, which ends at y 397, and spans the client width less both margins:
    // 600 - 24 = 576.
    folderLabel_->setGeometry(12, 403, 576, 40);
    folderLabel_->setWordWrap(true);
    folderLabel_->setTextFormat(Qt::RichText);
    // The href is the slot number written by ShowSelectedFolder, so toInt recovers the slot.
    connect(folderLabel_, &QLabel::linkActivated, this, [this](const QString& slot) { OpenFolderOf(slot.toInt()); });
    // Any change of the current item, including the one caused by clear in Fill, refreshes the
    // label.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { ShowSelectedFolder(); });
    // Activating the line of a disk's folder (a double click, Enter) opens it.
    connect(tree_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        // Only a disk's first child is its folder line, because MakeTreeEntry pushes that line
        // first. Top-level items and the other lines are ignored here.
        if (item->parent() != nullptr && item->parent()->indexOfChild(item) == 0) {
            OpenFolderOf(item->parent()->data(0, Qt::UserRole).toInt());
        }
    });
    // Buttons are created before RebuildMenu, which finds them by object name to set their enabled
    // state.
    CreateButtons(client);
    RebuildMenu();
}

void ControlPanelView::CreateButtons(QWidget* client) {
    QFont captionFont(QStringLiteral("Tahoma"));
    captionFont.setPixelSize(14);
    captionFont.setWeight(QFont::DemiBold);
    for (const PanelButton& entry : kButtons) {
        auto* button = new SButton(client);
        // The id as object name is how RebuildMenu finds this button again through ControlById.
        button->setObjectName(dialogs::IdName(entry.id));
        // Pictures go in the hovered, pressed, normal, disabled order of PanelButton.
        button->SetImages(Picture(entry.pictures[0]), Picture(entry.pictures[1]), Picture(entry.pictures[2]),
                          Picture(entry.pictures[3]));
        button->SetFlat(true);
        button->SetFont(captionFont);
        button->SetPressedShift(false);
        button->setText(ProgramQText(entry.textKey));
        // The text follows the picture, left-aligned.
        button->setGeometry(QRect(QPoint(kButtonX, entry.y), kButtonSize));
        // The id is copied into the lambda, so each button reports its own command.
        connect(button, &QPushButton::clicked, this, [this, id = entry.id] { OnCommand(id); });
    }
}

void ControlPanelView::RebuildMenu() {
    const PanelMenuState state = CurrentMenuState(services_);
    // The buttons of operations the program lacks stay greyed, as their items.
    for (const PanelButton& entry : kButtons) {
        const PanelCommand* command = FindPanelCommand(entry.id);
        // A button that is not found, or has no command in the table, keeps its enabled state.
        if (QWidget* button = dialogs::ControlById(this, entry.id); button != nullptr && command != nullptr) {
            // The dismount button stays enabled whatever the state; every other button follows
            // whether its action is available.
            button->setEnabled(command->action == PanelAction::kDismountSelected ||
                               IsAvailable(state, command->action));
        }
    }
    // The menu bar is filled anew from the same services each time, and its items are routed to
    // OnCommand like the buttons.
    FillPanelMenuBar(*menuBar_, services_, [this](int id) { OnCommand(id); });
}

void ControlPanelView::OnCommand(int id, HeaderBackupRequest* request) {
    // A true result means the table ran the command itself.
    if (RunPanelCommand(services_, id, window(), request)) {
        // The options may have changed what the menu shows.
        if (FindPanelCommand(id)->action == PanelAction::kOptions) RebuildMenu();
        return;
    }
    // A command the table leaves unhandled is treated here as dismounting the selected disk after
    // a question. An unknown id, or no drive service, does nothing.
    const PanelCommand* command = FindPanelCommand(id);
    if (command == nullptr || services_.drives == nullptr) return;
    CV_LOG(Log(), "%s", command->logLine);
    // Without a selection only the log line is written.
    if (const std::optional<int> slot = SelectedSlot()) {
        services_.drives->UnmountWithQuestion(*slot, true);
        // Announces the change so the panel's update thread lists the disks again.
        SignalMountStateChanged();
    }
}

void ControlPanelView::Fill(const std::vector<PanelDisk>& disks) {
    CV_LOG(Log(), "Filling tree with images...\n");
    // Painting is off while the tree is cleared and refilled, and it is turned back on at the end.
    tree_->setUpdatesEnabled(false);
    // Read before clear, which drops the current item.
    const std::optional<int> selected = SelectedSlot();
    if (selected) {
        // This runs before disks_ is replaced, so the mount point comes from the previous list.
        CV_LOG(Log(), "Selected point: %s\n", DiskOf(*selected) ? DiskOf(*selected)->mountPoint.c_str() : "");
    } else {
        CV_LOG(Log(), "There're now currently selected points\n");
    }
    tree_->clear();
    // Kept so that DiskOf can give a slot's details to the context menu and to TogglePermanent.
    disks_ = disks;
    std::vector<TreeEntry> entries;
    // One formatter serves all entries; without a service it is the program's own.
    const SizeText sizeText = SizeTextOr(services_.sizeText);
    for (const PanelDisk& disk : disks_) {
        entries.push_back(MakeTreeEntry(disk, sizeText));
        auto* root = new QTreeWidgetItem(tree_, {QString::fromStdString(entries.back().text)});
        // The slot goes in UserRole and the folder in kFolderRole. SelectedSlot,
        // ShowSelectedFolder and OpenFolderOf read them back.
        root->setData(0, Qt::UserRole, disk.slot);
        root->setData(0, kFolderRole, QString::fromStdString(entries.back().folder));
        root->setIcon(0, TreeIconOf(kIconDisk));
        // The tooltip shows the whole text, which may run wider than the tree.
        root->setToolTip(0, root->text(0));
        for (const TreeLine& line : entries.back().lines) {
            auto* child = new QTreeWidgetItem(root, {QString::fromStdString(line.text)});
            child->setIcon(0, TreeIconOf(line.icon));
            child->setToolTip(0, child->text(0));  // the whole line, however far it reaches
        }
    }
    // If the previously selected slot is gone, the next higher slot present is chosen. Example:
    // slot 5 was selected and the new list has slots 2 and 7, so index 1 (slot 7) is selected and
    // expanded.
    if (const std::optional<size_t> again = ReselectedEntry(entries, selected)) {
        QTreeWidgetItem* item = tree_->topLevelItem(int(*again));
        CV_LOG(Log(), "Re-activating item: %c\n",
               IsLetterSlot(entries[*again].slot) ? 'C' + entries[*again].slot : '?');
        tree_->setCurrentItem(item);
        item->setExpanded(true);
    }
    // Refreshes the label for the new tree even when nothing was reselected; it then falls back to
    // the first disk.
    ShowSelectedFolder();
    tree_->setUpdatesEnabled(true);
}

std::optional<int> ControlPanelView::SelectedSlot() const {
    const QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) return std::nullopt;
    // A child line stands for its disk.
    if (item->parent() != nullptr) item = item->parent();
    return item->data(0, Qt::UserRole).toInt();
}

// Linear search over the last filled list; the result is null when the slot is not in it.
const PanelDisk* ControlPanelView::DiskOf(int slot) const {
    for (const PanelDisk& disk : disks_) {
        if (disk.slot == slot) return &disk;
    }
    return nullptr;
}

QMenu* ControlPanelView::ContextMenu(int slot) {
    // The previous menu is deleted before a new one is built, so at most one exists, owned by the
    // view.
    delete contextMenu_;
    contextMenu_ = new QMenu(this);
    const PanelDisk* disk = DiskOf(slot);
    contextMenu_->addAction(ProgramQText("Dismount"))->setData(kContextDismount);
    QAction* permanent = contextMenu_->addAction(ProgramQText("Permanent drive"));
    permanent->setData(kContextPermanent);
    permanent->setCheckable(true);
    // The check shows whether the image is stored as permanent now. If no disk is found for the
    // slot, the item is unchecked and disabled.
    permanent->setChecked(disk != nullptr && volume::IsPermanentImage(disk->imagePath));
    permanent->setEnabled(disk != nullptr);
    QAction* shrink = contextMenu_->addAction(ProgramQText("Shrink"));
    shrink->setData(kContextShrink);
    // Shrink and open are enabled only when their services are set.
    shrink->setEnabled(bool(services_.shrink));
    QAction* open = contextMenu_->addAction(ProgramQText("Open the folder"));
    open->setData(kContextOpenFolder);
    open->setEnabled(bool(services_.openFolder));
    return contextMenu_;
}

void ControlPanelView::OnContextChoice(int choice, int slot) {
    switch (choice) {
        case kContextDismount:
            CV_LOG(Log(), "Control Dialog: User wants to dismount a volume\n");
            // UnmountWithQuestion asks the user before dismounting.
            if (services_.drives != nullptr) services_.drives->UnmountWithQuestion(slot, true);
            SignalMountStateChanged();
            break;
        case kContextPermanent:
            // Acts only for a slot that is in the last filled list.
            if (const PanelDisk* disk = DiskOf(slot)) TogglePermanent(*disk);
            break;
        case kContextShrink:
            if (services_.shrink) services_.shrink(slot);
            SignalMountStateChanged();
            break;
        case kContextOpenFolder: OpenFolderOf(slot); break;
        default: break;
    }
}

// The selected disk, or else the first, so that a folder shows without a click.
void ControlPanelView::ShowSelectedFolder() {
    const QTreeWidgetItem* entry = tree_->currentItem();
    if (entry != nullptr && entry->parent() != nullptr) entry = entry->parent();
    // Without a selection, the first disk's folder is shown so the label is not empty.
    if (entry == nullptr) entry = tree_->topLevelItem(0);
    if (entry == nullptr) {
        // An empty tree leaves the label blank.
        folderLabel_->clear();
        return;
    }
    // The caption is escaped before the entry text replaces its '#', and the entry text is escaped
    // too, so names holding < or & show literally.
    QString caption = ProgramQText("STR_PANEL_FILES_IN").toHtmlEscaped();
    caption.replace(QLatin1Char('#'), entry->text(0).toHtmlEscaped());
    // The caption, a line break, then the folder as a link whose href is the slot number.
    folderLabel_->setText(QStringLiteral("%1<br><a href=\"%2\">%3</a>")
                              .arg(caption, QString::number(entry->data(0, Qt::UserRole).toInt()),
                                   entry->data(0, kFolderRole).toString().toHtmlEscaped()));
}

void ControlPanelView::OpenFolderOf(int slot) {
    // Without the service nothing happens, not even a log line.
    if (!services_.openFolder) return;
    // Searches the tree's items rather than disks_, so the folder opened is the one stored by
    // Fill. A slot that is not found does nothing.
    for (int index = 0; index < tree_->topLevelItemCount(); ++index) {
        const QTreeWidgetItem* entry = tree_->topLevelItem(index);
        if (entry->data(0, Qt::UserRole).toInt() != slot) continue;
        CV_LOG(Log(), "Control Dialog: User wants to open the folder of slot %d\n", slot);
        services_.openFolder(entry->data(0, kFolderRole).toString().toStdString());
        return;
    }
}

void ControlPanelView::TogglePermanent(const PanelDisk& disk) {
    // Packs an entry with password key mode, the image size and no key file or token object.
    const std::unique_ptr<volume::PermanentInfo> entry = volume::PackPermanentInfo(
        disk.readOnly, disk.mountPoint, volume::kKeyModePassword, disk.imageSize, disk.imagePath, {}, {});
    if (!entry) {
        CV_LOG(Log(), "Failed to pack permanent info\n");
        return;
    }
    // Flips the state: a disk already stored as permanent is removed, any other is stored.
    volume::SetPermanentState(!volume::IsPermanentImage(disk.imagePath), *entry);
}

}  // namespace cv::hub
