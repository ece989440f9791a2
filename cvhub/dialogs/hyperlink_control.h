#pragma once
// A static text of a dialog made into a link: underlined in the menu font,
// a hand cursor over it, and a left click posts the control's id to the
// dialog as a command (the dialog decides what the link opens).
#include <QObject>

class QWidget;

namespace cv::hub {

class HyperlinkControl : public QObject {
    Q_OBJECT

public:
    explicit HyperlinkControl(QObject* parent = nullptr) : QObject(parent) {}

    // Makes control id of the dialog (a CWINAPIDlg's window or any widget
    // holding the template) a link; false when it has no such control.
    bool Attach(QWidget* dialog, int controlId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* dialog_ = nullptr;
    QWidget* control_ = nullptr;
    int controlId_ = 0;
};

}  // namespace cv::hub
