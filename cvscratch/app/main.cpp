// cvscratch: the temporary disk program, run once per logon. It takes
// nothing from its command line and always ends with 0.
#include <QApplication>
#include <memory>

#include "cvscratch/app/scratch_startup.h"
#include "widgets/display_check.h"
#include "widgets/widget_boxes.h"

int main(int argc, char** argv) {
    std::unique_ptr<QApplication> application;
    cv::scratch::RunScratch([&] {
        if (application != nullptr) return true;
        if (!cv::volume::HasDisplay()) return false;
        application = std::make_unique<QApplication>(argc, argv);
        cv::volume::InstallWidgetBoxes();
        return true;
    });
    return 0;
}
