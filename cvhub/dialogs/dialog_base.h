#pragma once
// CWINAPIDlg: the base of the management program's plain dialogs. A dialog
// is built from its template (by id) and shown modal (DoModal) or modeless
// (Create, optionally keeping input from its parent until it closes); every event
// that matters reaches the derived class's HandleMessage, from kInitDialog
// to kDestroy, and nothing after kDestroy. The object outlives its window:
// no window -> DoModal or Create -> window -> EndDialog, Close or the
// window's destruction -> no window again.
#include <cstdint>
#include <map>

class QDialog;
class QPainter;
class QWidget;

namespace cv::hub {

class DialogWindow;

enum class DialogMessage {
    kInitDialog,       // the controls exist; texts are set here
    kCommand,          // a button (id), a posted command, Enter (1) or Escape (2)
    kSysClose,         // the window's close box
    kTimer,            // a timer started with StartTimer (id)
    kEraseBackground,  // painter: paint the background and answer non-zero, or 0 for the default
    kMouseMove,        // the mouse moved over the dialog (after TrackMouseMoves): id = the position word
    kDestroy,          // the window is going; controls still exist
};

// The position word of a mouse move: x in the low 16 bits, y in the high 16
// bits, in the dialog's own coordinates.
inline uint32_t MousePositionWord(int x, int y) { return uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16; }

struct DialogEvent {
    DialogMessage message;
    int id = 0;
    QPainter* painter = nullptr;
};

// Window results: EndDialog's value; -1 when closed by Close() or not made.
inline constexpr int kDialogFailed = -1;

class CWINAPIDlg {
public:
    CWINAPIDlg() = default;
    // Closes a window that still exists, without telling the derived class
    // (not from inside one of the window's own events).
    virtual ~CWINAPIDlg();
    CWINAPIDlg(const CWINAPIDlg&) = delete;
    CWINAPIDlg& operator=(const CWINAPIDlg&) = delete;

    // Runs the dialog of the template modally; its result (-1 when the
    // template cannot be built).
    virtual int DoModal(int templateId, QWidget* parent);
    // Shows it modeless, with disableParent taking input from the parent
    // until the dialog closes; false when the template cannot be built.
    virtual bool Create(int templateId, QWidget* parent, bool disableParent);
    // Modeless: destroys the window (its parent takes input again); modal:
    // ends it with -1. 1 when there was a window, else 0.
    virtual int Close();

    // The window while it exists, else null.
    QDialog* window() const;
    // The template's widgets (controls by id, the caption as window title)
    // while the window exists, else null.
    QWidget* Form() const;
    // A control of the template by id; null without window or control.
    QWidget* Control(int id) const;
    // Ends the dialog with the result (modal: DoModal returns it).
    void EndDialog(int result);
    // Timer id fires kTimer every period until killed or the window goes.
    void StartTimer(int id, int periodMs);
    void KillTimer(int id);
    // From now on every mouse movement over the window or its controls, no
    // button pressed as well, reaches HandleMessage as kMouseMove.
    void TrackMouseMoves();

protected:
    virtual int HandleMessage(const DialogEvent& event) = 0;

private:
    friend class DialogWindow;
    DialogWindow* MakeWindow(int templateId, QWidget* parent);
    int Dispatch(const DialogEvent& event);
    void WindowDestroyed();

    bool modeless_ = false;
    bool beingDestroyed_ = false;
    bool ended_ = false;
    bool closing_ = false;  // a modeless window on its way out
    int result_ = kDialogFailed;
    DialogWindow* window_ = nullptr;
    std::map<int, int> timers_;  // our id -> the window's timer
};

// Posts a command (as a button of the dialog would send it) to a dialog
// window; safe from any thread while the window exists.
void PostDialogCommand(QWidget* dialogWindow, int id);

}  // namespace cv::hub
