// Gatemere's dialog filled in as a user would, for the logon road: offscreen,
// run under the test's PAM stack (its password check goes there), it writes
// the credential record of the user with the password to the one token,
// "Require PIN" left as it starts, and answers the token layer's PIN dialog.
// Prints the texts of the boxes shown, one a line.
// Usage: enroll_as_user <installation folder> <user> <password> <PIN>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <cstdio>

#include "cvenroll/enroll_dialog.h"
#include "tests/support/dialog_driver.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/recording_boxes.h"

namespace {

constexpr int kUserEdit = 1000, kPasswordEdit = 1001, kRequirePin = 1003, kWriteKey = 1002;
constexpr int kPinDialog = 101, kPinEdit = 1006, kOk = 1;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: enroll_as_user <folder> <user> <password> <PIN>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    cv::volume::testing::RecordingBoxes boxes;
    CNonCryptedLogger log(CNonCryptedLogger::Build::Enroll);
    log.Configure(cv::reg::Hive::LocalMachine, cv::logon::kGatemereLoggingKey, "Gatemere");
    cv::enroll::EnrollDialog enroll(log, argv[1]);
    QDialog* dialog = enroll.dialog();
    if (dialog == nullptr) return 3;
    const auto* requirePin = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog, kRequirePin));
    if (requirePin == nullptr || !requirePin->isChecked()) {
        std::printf("Require PIN does not start ticked\n");
        return 4;
    }
    qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog, kUserEdit))->setText(QString::fromUtf8(argv[2]));
    qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog, kPasswordEdit))->setText(QString::fromUtf8(argv[3]));

    // The PIN dialog opens inside the write's own loop: a timer finds it.
    QPointer<QWidget> answered;
    QTimer pinAnswer;
    QObject::connect(&pinAnswer, &QTimer::timeout, [&] {
        QWidget* top = cvfob::testing::TopDialog();
        if (top == nullptr || top->objectName() != QString::number(kPinDialog) || top == answered) return;
        answered = top;
        cvfob::testing::Fill(top, kPinEdit, QString::fromUtf8(argv[4]));
        QTimer::singleShot(0, top, [top] { cvfob::testing::Press(top, kOk); });
    });
    pinAnswer.start(20);
    QTimer::singleShot(0, [&] {
        qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog, kWriteKey))->click();
        QApplication::quit();
    });
    QApplication::exec();
    for (const std::string& text : boxes.Texts()) std::printf("%s\n", text.c_str());
    return 0;
}
