#pragma once
// The settings dialog of the PKCS #11 plug-in (template 105, kept in the
// resource library PkcsTokenRes.so as ":/tokens/pkcs11/105.ui"): the path of
// the module in edit 1000, a browse button 1001, OK and Cancel.
#include <QString>
#include <functional>
#include <memory>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/build_profile.h"

class QDialog;
class QWidget;

namespace cvt::pkcs11 {

inline constexpr int kSettingsDialogId = 105;
inline constexpr int kPathEditId = 1000;
inline constexpr int kBrowseButtonId = 1001;
inline constexpr const char* kSettingsTemplate = ":/tokens/pkcs11/105.ui";

// Asks for a module file: the chosen path, or empty when none was chosen.
using FileChooser = std::function<QString(QWidget* owner, const QString& current, const QString& filter)>;

// Qt's own file dialog for an existing file.
QString ChooseModuleFile(QWidget* owner, const QString& current, const QString& filter);

class SettingsDialog {
public:
    // The dialog, translated, captioned with the build's name and showing the
    // path; dialog() is null when the template cannot be loaded.
    SettingsDialog(QWidget* parent, const BuildProfile& build, const QString& path, FileChooser chooser);
    ~SettingsDialog();
    SettingsDialog(const SettingsDialog&) = delete;
    SettingsDialog& operator=(const SettingsDialog&) = delete;

    QDialog* dialog() const { return dialog_.get(); }
    // The text of the path field.
    QString path() const;

private:
    std::unique_ptr<QDialog> dialog_;
};

// CVT_Settings: 0 with the new block on OK, 1 on Cancel, 4 for a malformed
// current block or no place for the new one, 2 when the dialog cannot be
// shown (no QApplication, not its thread, or no template).
CvtStatus RunSettingsDialog(void* parent, const void* settings, int size, void* newSettings, int* newSize,
                            const BuildProfile& build, const FileChooser& chooser = ChooseModuleFile);

}  // namespace cvt::pkcs11
