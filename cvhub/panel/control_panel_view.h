#pragma once
// The control panel's contents (new interface): the menu bar, the tree of
// mounted disks (control 3039) with its context menu, and the six picture
// buttons. Each disk's first line is the folder its files are in, which
// opens in the file manager when activated; below the tree, the selected
// disk's folder is shown whole, as a link that opens it. Commands from all of them go through one table; the operations
// themselves are the program's.
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "cvhub/panel/panel_services.h"

class QLabel;
class QMenu;
class QMenuBar;
class QTreeWidget;

namespace cv::hub {

// The context menu's choices.
inline constexpr int kContextDismount = 2800;
inline constexpr int kContextPermanent = 40011;
inline constexpr int kContextShrink = 40012;
inline constexpr int kContextOpenFolder = 40013;

class ControlPanelView : public QWidget {
public:
    static constexpr int kTree = 3039;

    ControlPanelView(PanelServices services, QWidget* parent = nullptr);

    // A command of the table (menu item, button, or posted with a request).
    void OnCommand(int id, HeaderBackupRequest* request = nullptr);
    // The volume update: the tree filled anew from the disks, the entry
    // selected before (or the next one) selected again and expanded.
    void Fill(const std::vector<PanelDisk>& disks);
    // The slot of the selected entry (or of the entry whose line is selected).
    std::optional<int> SelectedSlot() const;
    void RebuildMenu();
    // The context menu of the disk in the slot, as it pops up.
    QMenu* ContextMenu(int slot);
    // Carries out a choice of the context menu for the slot.
    void OnContextChoice(int choice, int slot);
    // Shows the folder of the slot's disk in the file manager (the context
    // menu's choice, and activating the entry's line of the folder).
    void OpenFolderOf(int slot);

    QMenuBar* menuBar() const { return menuBar_; }
    QTreeWidget* tree() const { return tree_; }
    // The selected disk's folder (empty without a selection).
    QLabel* folderLabel() const { return folderLabel_; }

private:
    void CreateButtons(QWidget* client);
    const PanelDisk* DiskOf(int slot) const;
    void TogglePermanent(const PanelDisk& disk);
    void ShowSelectedFolder();

    PanelServices services_;
    QMenuBar* menuBar_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QLabel* folderLabel_ = nullptr;
    QMenu* contextMenu_ = nullptr;
    std::vector<PanelDisk> disks_;
};

}  // namespace cv::hub
