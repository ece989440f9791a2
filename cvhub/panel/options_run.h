#pragma once
// The control panel's options commands: the options sheet run at the page
// the command names, again while the sheet asks for another run (its decoy
// page), and, when a changed option needs a restart, the question and the
// restart of the machine after the program's own dismount.
#include "cvhub/drives/virtual_drive_operations.h"

class QWidget;

namespace cv::hub {

// The options sheet as the panel runs it.
class OptionsSheet {
public:
    virtual ~OptionsSheet() = default;
    virtual void Run(QWidget* owner, int commandId) = 0;
    // Set by the last run: run the sheet again (with its decoy page).
    virtual bool RunAgain() const = 0;
    // Set by the last run: a changed option takes effect after a restart.
    virtual bool RebootRequired() const = 0;
};

// Restarting the machine the way its user may (logind's interactive reboot).
class SystemRestart {
public:
    virtual ~SystemRestart() = default;
    virtual bool Reboot() = 0;
};

// The restart through logind on the system bus.
SystemRestart& LogindRestart();

void RunOptions(OptionsSheet& sheet, int commandId, QWidget* owner, VirtualDriveOperations& drives,
                SystemRestart& restart);

}  // namespace cv::hub
