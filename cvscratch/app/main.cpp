// cvscratch: the temporary disk program, run once per logon. It always ends
// with 0. Its only argument is the one its session-start entry adds,
// "/AUTORUN": that run is the session's start, which Left Shift held down
// skips.
#include <QApplication>
#include <cstring>
#include <memory>

#include "cvscratch/app/left_shift.h"
#include "cvscratch/app/scratch_startup.h"
#include "widgets/display_check.h"
#include "widgets/widget_boxes.h"

int main(int argc, char** argv) {
    // Read first: the key counts while the session's start begins.
    const bool sessionStart = argc > 1 && std::strcmp(argv[1], "/AUTORUN") == 0;
    const bool skipDisk = sessionStart && cv::scratch::IsLeftShiftHeld();
    std::unique_ptr<QApplication> application;
    cv::scratch::RunScratch(
        [&] {
            if (application != nullptr) return true;
            if (!cv::volume::HasDisplay()) return false;
            application = std::make_unique<QApplication>(argc, argv);
            cv::volume::InstallWidgetBoxes();
            return true;
        },
        skipDisk);
    return 0;
}
