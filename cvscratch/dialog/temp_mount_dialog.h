#pragma once
// The temporary disk's mount dialog (template 2435 of Language/Language.rcc):
// the image path and the key-source group; OK, enabled once every chosen
// source is filled, mounts through TempMountProcedure and stays open on a
// wrong key; Cancel gives up.
#include <QPointer>

#include "cvscratch/dialog/temp_mount_procedure.h"
#include "widgets/key_input_group.h"

class QDialog;

namespace cv::scratch {

class TempMountDialog {
public:
    explicit TempMountDialog(TempMountProcedure& procedure);
    ~TempMountDialog();
    TempMountDialog(const TempMountDialog&) = delete;
    TempMountDialog& operator=(const TempMountDialog&) = delete;

    // Makes the dialog, topmost and without owner; null when the template is
    // not loaded.
    QDialog* Open();
    // Runs the opened dialog: kIdOk once mounted, kIdCancel otherwise.
    int Exec();
    // The dialog's OK and Cancel, as the buttons do them.
    void OnOk();
    void OnCancel();

private:
    void UpdateOk();

    TempMountProcedure& procedure_;
    QPointer<QDialog> dialog_;
    QPointer<QWidget> form_;  // the template inside the dialog
    volume::CKeyInputGroup group_;
};

// Opens the image through the dialog: true when it got mounted.
bool RunTempMountDialog(TempMountProcedure& procedure);

}  // namespace cv::scratch
