/*
 * Tests the dialog base class CWINAPIDlg through RecordingDialog, which logs each message reaching
 * HandleMessage and passes it to a per-test callback. The tests cover the life of a modal dialog
 * from kInitDialog to a single kDestroy, and how Escape, the close box and Close reach the dialog.
 * They also cover dialogs ended during setup, missing templates, modeless dialogs with and without
 * a blocked parent, timers, posted commands, hyperlink controls and the property-page helpers.
 * Anything that must happen inside the running modal loop is queued with QTimer::singleShot(0,
 * ...) from the kInitDialog callback.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <vector>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/dialogs/hyperlink_control.h"
#include "cvhub/dialogs/property_pages.h"
#include "tests/support/qt_application.h"

namespace cv::hub {
namespace {

constexpr int kTemplate = 7101;

// Records what reaches HandleMessage and lets a test act on each event.
class RecordingDialog : public CWINAPIDlg {
public:
    // Every message in the order it arrived; commands additionally keep their control ids.
    std::vector<DialogMessage> messages;
    std::vector<int> commands;
    // Taken at kDestroy to show whether the form and control 1 still exist when the dialog is told
    // it is going away.
    bool windowAtDestroy = false;
    bool controlsAtDestroy = false;
    std::function<void(const DialogEvent&)> onEvent;

protected:
    // Records before calling onEvent, so the log shows a message even if the callback ends the
    // dialog.
    int HandleMessage(const DialogEvent& event) override {
        messages.push_back(event.message);
        if (event.message == DialogMessage::kCommand) commands.push_back(event.id);
        if (event.message == DialogMessage::kDestroy) {
            windowAtDestroy = Form() != nullptr;
            controlsAtDestroy = Control(1) != nullptr;
        }
        if (onEvent) onEvent(event);
        return 0;
    }
};

size_t CountOf(const std::vector<DialogMessage>& messages, DialogMessage message) {
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), message));
}

QAbstractButton* Button(CWINAPIDlg& dialog, int id) { return qobject_cast<QAbstractButton*>(dialog.Control(id)); }

// Clicking button 1234 sends kCommand with id 1234, and the callback ends the dialog with 1234 * 2
// = 2468, which DoModal returns. The click is queued so it happens after the window is up, inside
// the modal loop.
TEST(DialogBase, ModalDialogEndsWithTheResultAndSeesDestroyOnce) {
    RecordingDialog dialog;
    EXPECT_EQ(dialog.Close(), 0) << "no window: nothing to close";
    dialog.onEvent = [&](const DialogEvent& event) {
        if (event.message == DialogMessage::kInitDialog) {
            QTimer::singleShot(0, [&] { Button(dialog, 1234)->click(); });
        } else if (event.message == DialogMessage::kCommand) {
            dialog.EndDialog(event.id * 2);
        }
    };
    EXPECT_EQ(dialog.DoModal(kTemplate, nullptr), 2468);
    EXPECT_EQ(dialog.messages.front(), DialogMessage::kInitDialog);
    EXPECT_EQ(dialog.messages.back(), DialogMessage::kDestroy);
    EXPECT_EQ(CountOf(dialog.messages, DialogMessage::kDestroy), 1u);
    EXPECT_TRUE(dialog.controlsAtDestroy) << "controls still exist at kDestroy";
    // After DoModal returns the window is gone, so Close finds nothing to close and answers 0.
    EXPECT_EQ(dialog.window(), nullptr);
    EXPECT_EQ(dialog.Close(), 0);

    // The object outlives its window and shows again.
    dialog.messages.clear();
    // The same object builds a fresh window, and again sees exactly one kDestroy.
    EXPECT_EQ(dialog.DoModal(kTemplate, nullptr), 2468);
    EXPECT_EQ(CountOf(dialog.messages, DialogMessage::kDestroy), 1u);
}

// Escape arrives as command 2 and the close event as kSysClose. RecordingDialog ends on neither,
// so Close() is what stops the loop: it answers 1 because a window was open, and DoModal then
// returns kDialogFailed.
TEST(DialogBase, KeysCloseBoxAndCloseArriveAsTheirCommands) {
    RecordingDialog dialog;
    int step = 0;
    dialog.onEvent = [&](const DialogEvent& event) {
        if (event.message != DialogMessage::kInitDialog) return;
        QTimer::singleShot(0, [&] {
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog.window(), &escape);
            QCloseEvent close;
            QApplication::sendEvent(dialog.window(), &close);
            step = 1;
            EXPECT_EQ(dialog.Close(), 1);
        });
    };
    EXPECT_EQ(dialog.DoModal(kTemplate, nullptr), kDialogFailed);
    EXPECT_EQ(step, 1);
    EXPECT_EQ(dialog.commands, std::vector<int>{2});
    EXPECT_EQ(CountOf(dialog.messages, DialogMessage::kSysClose), 1u);
    EXPECT_EQ(CountOf(dialog.messages, DialogMessage::kDestroy), 1u);
}

// EndDialog(7) during kInitDialog makes DoModal return 7, yet kDestroy still arrives exactly once.
// A template id with no template makes both DoModal and Create fail before any message is sent.
TEST(DialogBase, EndedWhileSetUpIsNeverShownAndMissingTemplateFails) {
    RecordingDialog dialog;
    dialog.onEvent = [&](const DialogEvent& event) {
        if (event.message == DialogMessage::kInitDialog) dialog.EndDialog(7);
    };
    EXPECT_EQ(dialog.DoModal(kTemplate, nullptr), 7);
    EXPECT_EQ(CountOf(dialog.messages, DialogMessage::kDestroy), 1u);

    RecordingDialog missing;
    EXPECT_EQ(missing.DoModal(99999, nullptr), kDialogFailed);
    EXPECT_FALSE(missing.Create(99999, nullptr, false));
    EXPECT_TRUE(missing.messages.empty());
}

// With disableParent set, the window is window-modal to its parent and becomes the active modal
// widget. Close removes both at once, but kDestroy is only counted after the deferred deletion
// runs.
TEST(DialogBase, ModelessDialogKeepsInputFromItsParentUntilClosed) {
    QWidget parent;
    RecordingDialog dialog;
    parent.show();
    ASSERT_TRUE(dialog.Create(kTemplate, &parent, true));
    ASSERT_NE(dialog.window(), nullptr);
    EXPECT_TRUE(dialog.window()->isVisible());
    EXPECT_EQ(dialog.window()->windowModality(), Qt::WindowModal) << "the parent takes no input";
    EXPECT_EQ(QApplication::activeModalWidget(), dialog.window());

    Button(dialog, 1)->click();
    EXPECT_EQ(dialog.commands, std::vector<int>{1});

    EXPECT_EQ(dialog.Close(), 1);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(dialog.window(), nullptr) << "closing: no window any more";
    EXPECT_EQ(dialog.Close(), 0);
    // kDestroy comes with the window's deferred deletion, so those posted events must be delivered
    // before counting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(CountOf(dialog.messages, DialogMessage::kDestroy), 1u);

    // Destroying the object closes what is still open, telling it nothing.
    auto second = std::make_unique<RecordingDialog>();
    ASSERT_TRUE(second->Create(kTemplate, &parent, false));
    // Without disableParent the window does not block its parent.
    EXPECT_EQ(second->window()->windowModality(), Qt::NonModal);
    QPointer<QDialog> window = second->window();
    // Deleting the object deletes its window at once, which the QPointer shows as null.
    second.reset();
    EXPECT_TRUE(window.isNull());
}

// Timer 5 keeps firing until its third tick kills it and ends the dialog with 0. The command
// posted during setup arrives exactly once, as kCommand 4321.
TEST(DialogBase, TimersArriveUntilKilledAndPostedCommandsArrive) {
    RecordingDialog dialog;
    int ticks = 0;
    dialog.onEvent = [&](const DialogEvent& event) {
        if (event.message == DialogMessage::kInitDialog) {
            dialog.StartTimer(5, 1);
            PostDialogCommand(dialog.window(), 4321);
        } else if (event.message == DialogMessage::kTimer && event.id == 5 && ++ticks == 3) {
            dialog.KillTimer(5);
            dialog.EndDialog(0);
        }
    };
    EXPECT_EQ(dialog.DoModal(kTemplate, nullptr), 0);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(dialog.commands, std::vector<int>{4321});
}

// Attach fails for 9999, which the template lacks, and succeeds for label 3040, which then shows
// as a link: underlined, with a pointing-hand cursor. A left press on it posts command 3040, and
// the callback makes that the result.
TEST(DialogBase, LinkClickPostsItsControlIdToTheDialog) {
    RecordingDialog dialog;
    HyperlinkControl link;
    dialog.onEvent = [&](const DialogEvent& event) {
        if (event.message == DialogMessage::kInitDialog) {
            EXPECT_FALSE(link.Attach(dialog.window(), 9999));
            ASSERT_TRUE(link.Attach(dialog.window(), 3040));
            EXPECT_TRUE(dialog.Control(3040)->font().underline());
            EXPECT_EQ(dialog.Control(3040)->cursor().shape(), Qt::PointingHandCursor);
            QTimer::singleShot(0, [&] {
                QWidget* label = dialog.Control(3040);
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), label->mapToGlobal(QPointF(2, 2)),
                                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(label, &press);
            });
        } else if (event.message == DialogMessage::kCommand) {
            dialog.EndDialog(event.id);
        }
    };
    EXPECT_EQ(dialog.DoModal(kTemplate, nullptr), 3040);
}

// With no texts loaded each key shows as itself. buttons[0] has id 1 (OK) and buttons[3] id 12321
// (Apply), and the context-help flag set beforehand is cleared.
TEST(PropertyPages, LabelsTheSheetsButtonsAndForwardsKeyUps) {
    QDialog sheet;
    sheet.setWindowFlag(Qt::WindowContextHelpButtonHint, true);
    std::vector<QAbstractButton*> buttons;
    for (int id : {1, 2, 9, 12321}) {
        auto* button = new QPushButton(QStringLiteral("x"), &sheet);
        button->setObjectName(QString::number(id));
        buttons.push_back(button);
    }
    auto* page = new QWidget(&sheet);
    EXPECT_EQ(PropertyPageSetup(page), &sheet);
    EXPECT_EQ(buttons[0]->text(), QStringLiteral("STR_BUTTON_OK")) << "keys show as themselves without texts";
    EXPECT_EQ(buttons[3]->text(), QStringLiteral("STR_BUTTON_APPLY"));
    EXPECT_FALSE(sheet.windowFlags().testFlag(Qt::WindowContextHelpButtonHint));

    // Counts the key releases that reach the page without stopping them.
    struct KeyUps : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::KeyRelease) ++count;
            return false;
        }
    } keyUps;
    page->installEventFilter(&keyUps);
    auto* edit = new QWidget(page);
    ForwardKeyUp(edit);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    // The forwarder posts the page's copy, so posted events are delivered before counting. A count
    // of exactly 1 shows the original release did not also travel up to the page.
    QApplication::sendEvent(edit, &release);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(keyUps.count, 1);
}

}  // namespace
}  // namespace cv::hub
