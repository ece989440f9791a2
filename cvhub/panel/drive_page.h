#pragma once
// CDrivePage: the old interface's page of one mounted disk (template 105):
// its image, mount point, sizes, read-only state and permanent box, and the
// buttons that dismount it, show its volume information and shrink it.
#include <QWidget>

#include <functional>
#include <string>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/panel/disk_tree.h"

namespace cv::hub {

struct DrivePageServices {
    VirtualDriveOperations* drives = nullptr;
    SizeText sizeText;
    // Whether the image's free room can be given back, and giving it back;
    // empty: not offered.
    std::function<bool(const PanelDisk& disk)> canShrink;
    std::function<void(int slot)> shrink;
};

class CDrivePage : public QWidget {
public:
    static constexpr int kTemplate = 105;

    CDrivePage(const PanelDisk& disk, DrivePageServices services, QWidget* parent = nullptr);

    // The tab's title: the mount point, and the volume label in brackets.
    static std::string Title(const PanelDisk& disk);
    // True when the disk is the page's (everything but its sizes equal);
    // then the page takes the disk's sizes.
    bool Matches(const PanelDisk& disk);
    // Stores or removes the disk's permanent entry as the box says.
    void ApplyChanges();
    // The page became the active one.
    void Activated();
    const PanelDisk& disk() const { return disk_; }
    // A control of the page's template; null without it.
    QWidget* Control(int id) const;

private:
    void ShowSizes();
    void SetText(int id, const std::string& text);
    void OnCommand(int id);

    PanelDisk disk_;
    DrivePageServices services_;
    QWidget* form_ = nullptr;
};

}  // namespace cv::hub
