// Gatemere: the enrolment tool. With "INSTALL" or "UNINSTALL" it only
// decides about the logon module and ends; otherwise one instance per user
// runs its dialog and tray icon.
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "cvenroll/enroll_command.h"
#include "cvenroll/enroll_dialog.h"
#include "cvenroll/gina_registration.h"
#include "cvenroll/single_instance.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/base/state_root.h"
#include "widgets/widget_boxes.h"

int main(int argc, char** argv) {
    CNonCryptedLogger log(CNonCryptedLogger::Build::Enroll);
    log.Configure(cv::reg::Hive::LocalMachine, cv::logon::kGatemereLoggingKey, "Gatemere");
    const cv::enroll::EnrollCommand command = cv::enroll::ParseEnrollCommand(argc, argv);
    const cv::enroll::GinaRegistration registration(log, cv::ProgramFolder());
    if (command != cv::enroll::EnrollCommand::Window) {
        // No window: the boxes need a display, and without one they are only logged.
        std::unique_ptr<QApplication> boxes;
        if (std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
            std::getenv("QT_QPA_PLATFORM") != nullptr) {
            boxes = std::make_unique<QApplication>(argc, argv);
            cv::volume::InstallWidgetBoxes();
        }
        if (command == cv::enroll::EnrollCommand::Install) {
            registration.TestGina();
        } else {
            registration.SetGinaEnabled(false, false);
        }
        return 0;
    }
    QApplication app(argc, argv);
    cv::volume::InstallWidgetBoxes();
    const auto instance = cv::enroll::ClaimSingleInstance();
    if (instance == nullptr) return 0;
    cv::enroll::EnrollDialog dialog(log, cv::ProgramFolder());
    if (dialog.dialog() == nullptr) return 1;
    QApplication::setQuitOnLastWindowClosed(false);
    dialog.Show();
    return QApplication::exec();
}
