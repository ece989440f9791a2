#pragma once
// The automatic mounts page (template 2201): mounting on key insertion and
// the list of images with the key object that opens each. Its logic is
// AutoMountOptions.
#include "cvhub/mount/facade_mount_driver.h"
#include "cvhub/options/automount_options.h"
#include "cvhub/options/options_page.h"

class QTreeWidget;

namespace cv::hub {

class GeneralOptions;

class AutoMountPage : public OptionsPage {
    Q_OBJECT
public:
    static constexpr int kTemplate = 2201;

    AutoMountPage(GeneralOptions& options, QWidget* parent);

    bool HasChanges() const override;
    bool Apply() override;

protected:
    // The list's columns keep their shares of its width.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The list view from the list, with the row selected (-1: none).
    void Rebuild(int selected);
    void UpdateEnabling();
    int SelectedRow() const;
    void Add();
    void Properties();
    void Delete();
    AutoMountHooks Hooks();

    GeneralOptions& options_;
    FacadeMountDriver facade_;
    QWidget* form_ = nullptr;
    QTreeWidget* view_ = nullptr;
    std::unique_ptr<AutoMountOptions> model_;
};

}  // namespace cv::hub
