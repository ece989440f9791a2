/*
 * Runs the options sheet until it stops asking for another run. When a changed option needs a
 * restart, it asks the user, dismounts every slot with the same question as on quitting, and only
 * then asks logind to reboot. The reboot goes through the SystemRestart interface, so RunOptions
 * can be given another restart. LogindRestart hands out a single function-local Logind.
 */
#include "cvhub/panel/options_run.h"

#include <QDBusInterface>
#include <QDBusReply>

#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

class Logind : public SystemRestart {
public:
    // Returns true for any reply that is not a D-Bus error message; an error reply is logged with
    // its text and gives false.
    bool Reboot() override {
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), QDBusConnection::systemBus());
        // Interactive: logind asks for authorisation where its policy wants it.
        const QDBusMessage reply = manager.call(QStringLiteral("Reboot"), true);
        if (reply.type() != QDBusMessage::ErrorMessage) return true;
        CV_LOG(Log(), "Reboot failed: %s\n", reply.errorMessage().toUtf8().constData());
        return false;
    }
};

}  // namespace

// A function-local static: every call returns the same object, built on the first call.
SystemRestart& LogindRestart() {
    static Logind logind;
    return logind;
}

void RunOptions(OptionsSheet& sheet, int commandId, QWidget* owner, VirtualDriveOperations& drives,
                SystemRestart& restart) {
    // A do-while: the sheet runs at least once, and again for as long as its last run set
    // RunAgain; every run gets the same commandId.
    do {
        sheet.Run(owner, commandId);
    } while (sheet.RunAgain());
    if (!sheet.RebootRequired()) return;
    CV_LOG(Log(), "Reboot will be required due to change in options\n");
    const int answer = volume::ShowBox({volume::ProgramTextMap().Get("STR_CHANGES_REBOOT"), volume::kProductName,
                                        volume::BoxIcon::kQuestion, volume::BoxButtons::kYesNo});
    // Any answer other than Yes leaves the restart for later, with only a log line.
    if (answer != volume::kIdYes) {
        CV_LOG(Log(), "User decides to delay reboot\n");
        return;
    }
    CV_LOG(Log(), "Control Dialog: User agrees to reboot now\n");
    // The disks are dismounted as when the program quits; a user who keeps them stays.
    if (!drives.UnmountWithQuestion(volume::kAllSlots, false)) return;
    // This is reached only when the dismount reported success, so no reboot starts while disks
    // stay mounted; Reboot's own result is not looked at.
    restart.Reboot();
}

}  // namespace cv::hub
