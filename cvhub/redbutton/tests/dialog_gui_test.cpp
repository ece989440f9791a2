// The watcher's countdown (133) on the GUI thread, offscreen: a watch thread
// asks for it and waits; the user acts now, cancels, lets the time run out,
// or the watch stops.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <atomic>
#include <optional>
#include <thread>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/dialogs/progress_dialog.h"
#include "cvhub/redbutton/desktop_red_button.h"
#include "cvhub/testing/event_loop.h"
#include "platform/sync/named_objects.h"
#include "tests/support/qt_application.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

// The countdown while it is shown, else null.
QDialog* OpenCountdown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog != nullptr && dialog->isVisible() &&
            dialog->findChild<QWidget*>(QString::number(CRedBtnDlg::kBar)) != nullptr) {
            return dialog;
        }
    }
    return nullptr;
}

enum class UserMove { kActNow, kCancel, kWait, kStop };

TEST(DialogGui, CountdownAnswers) {
    test::ScopedStateRoot root;
    struct Row {
        UserMove move;
        bool goAhead;
    };
    for (const Row& row : {Row{UserMove::kActNow, true}, Row{UserMove::kCancel, false}, Row{UserMove::kWait, true},
                           Row{UserMove::kStop, false}}) {
        const std::shared_ptr<RedButtonGui> gui = MakeDialogGui();
        const std::shared_ptr<sync::NamedEvent> stop = sync::CreateEvent("", true, false);
        ASSERT_NE(stop, nullptr);
        std::atomic<bool> done{false};
        bool answer = false;
        std::thread watch([&] {
            answer = gui->Countdown(1, *stop);
            done = true;
        });
        // The countdown runs its own event loop: the move is made from a timer.
        bool seen = false;
        QTimer mover;
        QObject::connect(&mover, &QTimer::timeout, [&] {
            QDialog* dialog = OpenCountdown();
            if (dialog == nullptr || seen) return;
            seen = true;
            switch (row.move) {
                case UserMove::kActNow: PostDialogCommand(dialog, CRedBtnDlg::kActNow); break;
                case UserMove::kCancel: PostDialogCommand(dialog, 2); break;
                case UserMove::kWait: break;
                case UserMove::kStop:
                    stop->Set();
                    gui->CancelCountdowns();
                    break;
            }
        });
        mover.start(10);
        EXPECT_TRUE(testing::SpinUntil([&] { return done.load(); }));
        watch.join();
        EXPECT_TRUE(seen);
        EXPECT_EQ(answer, row.goAhead) << static_cast<int>(row.move);
        EXPECT_TRUE(testing::SpinUntil([] { return OpenCountdown() == nullptr; }));
    }
}

}  // namespace
}  // namespace cv::hub
