#pragma once
// The window of a CWINAPIDlg: a QDialog holding the template's widgets,
// which turns what happens to it into DialogEvents for its owner.
#include <QDialog>

namespace cv::hub {

class CWINAPIDlg;
struct DialogEvent;

class DialogWindow : public QDialog {
    Q_OBJECT

public:
    DialogWindow(CWINAPIDlg* owner, QWidget* form, QWidget* parent);
    ~DialogWindow() override;

    QWidget* form() const { return form_; }
    // The owner is going: nothing more reaches it.
    void Detach() { owner_ = nullptr; }
    // Mouse moves over the window and each of its controls reach the owner.
    void TrackMouseMoves();

public slots:
    void accept() override;
    void reject() override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int Send(const DialogEvent& event);

    CWINAPIDlg* owner_;
    QWidget* form_;
    // The last mouse move passed on, so that its copies for parents are not.
    bool moveSeen_ = false;
    quint64 lastMoveTime_ = 0;
    QPointF lastMoveGlobal_;
};

}  // namespace cv::hub
