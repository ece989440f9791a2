/*
 * Builds the main dialog from template 102, and when it loads sets the control texts, the skin and
 * an about action. It loads the logon options into their check boxes, starts the removal lock if
 * Autolock is ticked, connects the controls and adds a tray icon. Options move between
 * LogonSettings and the check boxes through the member pointers of kOptions, in LoadOptions and
 * SaveOptions alike. Closing the window only hides it while a tray icon exists; the tray menu's
 * quit item ends the program. Show, and every handler, assume the template loaded.
 */
#include "cvenroll/enroll_dialog.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include "cvenroll/enroll_about.h"
#include "cvenroll/enroll_skin.h"
#include "cvenroll/enroll_texts.h"
#include "cvenroll/gina_registration.h"
#include "cvenroll/record_writer.h"
#include "cvenroll/removal_lock.h"
#include "cvenroll/session_lock.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "cvwarden/cvwarden_api.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::enroll {

namespace {

using cv::volume::BoxButtons;
using cv::volume::BoxIcon;

constexpr int kTemplate = 102;
constexpr int kTabs = 1013;

// The texts of the controls, by id.
constexpr struct {
    int id;
    const char* key;
} kTexts[] = {
    {1009, "MSG_MAIN_NEEDKEYLOGON"}, {1010, "MSG_MAIN_NEEDKEYUNLOCK"}, {1011, "MSG_MAIN_NOEDITLOGON"},
    {1021, "MSG_MAIN_AUTOLOCK"},     {1012, "MSG_MAIN_SAVESETTINGS"},  {1017, "MSG_MAIN_ENABLELOGON"},
    {1006, "MSG_MAIN_USERNAME"},     {1007, "MSG_MAIN_PASSWORD"},      {1008, "MSG_MAIN_DOMAIN"},
    {1004, "MSG_MAIN_CHECKPASS"},    {1003, "MSG_MAIN_REQUIREPIN"},    {1002, "MSG_MAIN_WRITETOKEN"},
    {1018, "MSG_MAIN_KEYSETTINGS"},  {1020, "MSG_MAIN_KEYMGR"},
};

// The options and their check boxes.
constexpr struct {
    // Each row maps a check box to the LogonSettings field it mirrors as 0 or 1; the same table
    // drives loading and saving, so one row covers both.
    int id;
    uint32_t cv::logon::LogonSettings::*value;
} kOptions[] = {
    {1009, &cv::logon::LogonSettings::RequireKeyLogon}, {1010, &cv::logon::LogonSettings::RequireKeyUnlock},
    {1011, &cv::logon::LogonSettings::NoEditLogon},     {1021, &cv::logon::LogonSettings::Autolock},
    {1017, &cv::logon::LogonSettings::Enabled},
};

// The key manager without its new-key button: this tool only writes logon records.
constexpr int kKeyManagerMode = 1;

// EnrollText gives UTF-8, converted here for Qt.
QString Text(const char* key) { return QString::fromUtf8(EnrollText(key)); }

}  // namespace

// When the template fails to load the constructor returns at once, leaving dialog_ and tray_ null
// and nothing connected.
EnrollDialog::EnrollDialog(CNonCryptedLogger& log, std::filesystem::path folder)
    : log_(log), folder_(std::move(folder)) {
    QWidget* widget =
        cv::dialogs::LoadDialogTemplateFile(QStringLiteral(":/cvenroll/templates/102.ui"), kTemplate, nullptr);
    dialog_ = qobject_cast<QDialog*>(widget);
    if (dialog_ == nullptr) {
        delete widget;
        return;
    }
    SetTexts();
    // The skin for page 0 here; Connect re-applies it for each page the tabs switch to.
    ApplyEnrollSkin(dialog_, folder_, 0);
    AddAboutItem();
    GinaRegistration(log_, folder_).IsGinaEnabled(true);
    LoadOptions();
    // Follows the Autolock box as LoadOptions just set it, so the order of these two calls
    // matters.
    UpdateRemovalLock(Checked(1021));
    Connect();
    dialog_->installEventFilter(this);
    AddTrayIcon();
}

// The removal lock goes first, then the unparented tray icon, then the dialog with the actions and
// menu parented to it.
EnrollDialog::~EnrollDialog() {
    CV_NCLOG(log_, 0, "OnDestroy\n");
    removalLock_.reset();
    delete tray_;
    delete dialog_;
}

void EnrollDialog::AddAboutItem() {
    // The window's context menu stands in for the system menu's item.
    auto* separator = new QAction(dialog_);
    separator->setSeparator(true);
    auto* about = new QAction(QStringLiteral("&About cvenroll..."), dialog_);
    about->setObjectName(QStringLiteral("16"));
    QObject::connect(about, &QAction::triggered, this, [this] { ShowAbout(); });
    dialog_->addAction(separator);
    dialog_->addAction(about);
    dialog_->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void EnrollDialog::ShowAbout() {
    // MakeAboutBox sets delete-on-close, so the modal box frees itself when it closes.
    if (QWidget* box = MakeAboutBox(dialog_)) qobject_cast<QDialog*>(box)->exec();
}

void EnrollDialog::Show() {
    dialog_->show();
    dialog_->raise();
    dialog_->activateWindow();
}

void EnrollDialog::SetTexts() {
    auto* tabs = qobject_cast<QTabWidget*>(cv::dialogs::ControlById(dialog_, kTabs));
    // Tab titles are set only when the tab widget has exactly two pages.
    if (tabs != nullptr && tabs->count() == 2) {
        tabs->setTabText(0, Text("MSG_MAIN_TABOPTIONS"));
        tabs->setTabText(1, Text("MSG_MAIN_TABWRITEKEY"));
    }
    for (const auto& text : kTexts) {
        if (QWidget* control = cv::dialogs::ControlById(dialog_, text.id)) {
            cv::dialogs::SetControlText(control, Text(text.key));
        }
    }
}

// A missing control, or one that is not a button, counts as unticked.
bool EnrollDialog::Checked(int id) const {
    const auto* box = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog_, id));
    return box != nullptr && box->isChecked();
}

void EnrollDialog::LoadOptions() {
    const cv::logon::LogonSettings settings = cv::logon::ReadSettings(log_);
    for (const auto& option : kOptions) {
        if (auto* box = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog_, option.id))) {
            // Any nonzero value ticks the box.
            box->setChecked(settings.*option.value != 0);
        }
    }
}

void EnrollDialog::Connect() {
    // Connects a button's click only when the control exists and is a button.
    const auto onClick = [this](int id, auto slot) {
        if (auto* button = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog_, id))) {
            QObject::connect(button, &QAbstractButton::clicked, this, slot);
        }
    };
    if (auto* tabs = qobject_cast<QTabWidget*>(cv::dialogs::ControlById(dialog_, kTabs))) {
        QObject::connect(tabs, &QTabWidget::currentChanged, this,
                         [this](int page) { ApplyEnrollSkin(dialog_, folder_, page); });
    }
    onClick(1012, [this] { SaveOptions(); });
    onClick(1002, [this] { WriteKey(); });
    onClick(1018, [this] { Cvwarden_Settings(dialog_); });
    onClick(1020, [this] { Cvwarden_Manager(dialog_, kKeyManagerMode); });
    for (const int id : {1009, 1010}) {
        if (auto* box = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog_, id))) {
            QObject::connect(box, &QAbstractButton::clicked, this,
                             [this, id](bool checked) { ConfirmForce(id, checked); });
        }
    }
}

void EnrollDialog::ConfirmForce(int id, bool checked) {
    // Unticking never asks; any answer but Yes unticks the box again, which does not emit clicked
    // and so does not ask twice.
    if (!checked) return;
    const char* question = id == 1009 ? "MSG_FORCEKEYLOGON" : "MSG_FORCEKEYUNLOCK";
    if (ShowEnrollBox(EnrollText(question), "MSG_WARNING", BoxIcon::kWarning, BoxButtons::kYesNo) !=
        cv::volume::kIdYes) {
        if (auto* box = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog_, id))) box->setChecked(false);
    }
}

void EnrollDialog::SaveOptions() {
    // Only the fields in kOptions are taken from the boxes; the rest keep LogonSettings' defaults.
    cv::logon::LogonSettings settings;
    for (const auto& option : kOptions) settings.*option.value = Checked(option.id) ? 1 : 0;
    // A nonzero result is a failure; the GINA test and the lock update then do not run.
    if (cv::logon::WriteSettings(settings) != 0) {
        ShowEnrollBox(EnrollText("MSG_REGWRITEFAILED"), "MSG_ERROR", BoxIcon::kError);
        return;
    }
    ShowEnrollBox(EnrollText("MSG_WRITESETTINGSOK"), "MSG_SUCCESS", BoxIcon::kInformation);
    GinaRegistration(log_, folder_).TestGina();
    UpdateRemovalLock(settings.Autolock != 0);
}

void EnrollDialog::UpdateRemovalLock(bool on) {
    // The old lock is always dropped first, so at most one exists; one that fails to start is
    // dropped as well.
    removalLock_.reset();
    if (!on) return;
    removalLock_ = std::make_unique<RemovalLock>(log_, LockSession);
    if (!removalLock_->Start()) removalLock_.reset();
}

void EnrollDialog::WriteKey() {
    // A missing edit field gives an empty string.
    const auto field = [this](int id) {
        const auto* edit = qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog_, id));
        return edit != nullptr ? edit->text() : QString();
    };
    RecordFields fields;
    fields.user = field(1000).toStdString();
    fields.domain = field(1005).toStdString();
    fields.requirePin = Checked(1003);
    QByteArray password = field(1001).toUtf8();
    // One byte more than the text is allocated; the Qt copy of the password is overwritten with
    // zeros afterwards, whether or not the copy succeeded.
    if (fields.password.Allocate(static_cast<size_t>(password.size()) + 1)) {
        std::copy(password.cbegin(), password.cend(), fields.password.Data());
    }
    password.fill('\0');
    WriteLogonRecord(log_, fields, dialog_);
}

void EnrollDialog::AddTrayIcon() {
    // Without a system tray tray_ stays null, and closing the dialog then quits the program.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
    tray_ = new QSystemTrayIcon(QApplication::style()->standardIcon(QStyle::SP_DriveHDIcon));
    tray_->setToolTip(Text("MSG_TRAYTIP"));
    // The menu is parented to dialog_; the tray icon has no parent, so the destructor deletes it.
    auto* menu = new QMenu(dialog_);
    QAction* show = menu->addAction(Text("MSG_TRAY_SHOW"), this, [this] { Show(); });
    menu->setDefaultAction(show);
    menu->addSeparator();
    menu->addAction(Text("MSG_TRAY_QUIT"), this, [this] {
        CV_NCLOG(log_, 0, "OnQuit\n");
        QApplication::quit();
    });
    tray_->setContextMenu(menu);
    QObject::connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // A plain click on the icon brings the dialog back.
        if (reason == QSystemTrayIcon::Trigger) Show();
    });
    tray_->show();
}

bool EnrollDialog::eventFilter(QObject* watched, QEvent* event) {
    // Closing only hides the dialog while the tray icon can bring it back.
    if (watched == dialog_ && event->type() == QEvent::Close) {
        dialog_->hide();
        event->ignore();
        if (tray_ == nullptr) QApplication::quit();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace cv::enroll
