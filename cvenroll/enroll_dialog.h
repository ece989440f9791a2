#pragma once
// The enrolment tool's main dialog (template 102): the logon options on one
// tab, the credential record on the other, and a tray icon that brings the
// dialog back after it was closed.
#include <QObject>
#include <filesystem>
#include <memory>

class CNonCryptedLogger;
class QDialog;
class QSystemTrayIcon;

namespace cv::enroll {

class RemovalLock;

class EnrollDialog : public QObject {
public:
    EnrollDialog(CNonCryptedLogger& log, std::filesystem::path folder);
    ~EnrollDialog() override;

    // Null when the template could not be loaded.
    QDialog* dialog() const { return dialog_; }
    void Show();

    // The commands, as the controls run them.
    void SaveOptions();  // 1012
    void WriteKey();     // 1002
    // 1009 and 1010 ask before they are ticked.
    void ConfirmForce(int id, bool checked);
    // The about box (template 100), modal.
    void ShowAbout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void SetTexts();
    void AddAboutItem();
    void LoadOptions();
    void Connect();
    void AddTrayIcon();
    // Starts or stops the session lock on token removal, as Autolock says.
    void UpdateRemovalLock(bool on);
    bool Checked(int id) const;

    CNonCryptedLogger& log_;
    std::filesystem::path folder_;
    QDialog* dialog_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    std::unique_ptr<RemovalLock> removalLock_;
};

}  // namespace cv::enroll
