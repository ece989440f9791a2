#pragma once
// The temporary disk and security page (template 247): the page-file box,
// the temporary disk with its mount point, size, image file and the folders
// moved onto it. Its logic is TempDiskValues and ApplyTempDisk.
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/mount/mount_target.h"
#include "cvhub/options/options_page.h"
#include "cvhub/options/temp_disk_options.h"

namespace cv::hub {

class GeneralOptions;

class TempDiskPage : public OptionsPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 247;

    TempDiskPage(GeneralOptions& options, QWidget* parent);

    bool HasChanges() const override;
    bool Apply() override;

private:
    TempDiskValues Read() const;
    void Show(const TempDiskValues& values);
    // A click or a finished edit: the empty name and size completed, the
    // enabling, and the sheet told.
    void Changed();
    void ChooseMountPoint();
    void BrowseImage();
    // The enrolment tool, then the temporary-disk program when the disk is off.
    void RunPrograms(bool runScratch);

    GeneralOptions& options_;
    FacadeMountDriver facade_;
    QWidget* form_ = nullptr;
    TempDiskValues shown_;
    MountTarget mountPoint_;
};

}  // namespace cv::hub
