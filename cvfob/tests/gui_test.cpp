// The layer's Qt side, offscreen: the message box, and the GUI thread kept
// responsive while it waits for the token mutex.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <future>
#include <thread>

#include "cvfob/global_lock.h"
#include "cvfob/status_box.h"
#include "tests/support/scoped_state_root.h"

namespace cvfob {
namespace {

// Records what the message box showed, to be checked after it has closed.
struct SeenBox {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;
};

// Notes the next message box and closes it.
void CloseNextBox(SeenBox& seen) {
    // A zero timer fires only once an event loop runs, which here is the loop of the modal box. If
    // no box is active yet, the lambda schedules itself again. seen is captured by reference and
    // must outlive the box.
    QTimer::singleShot(0, [&seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            CloseNextBox(seen);
            return;
        }
        // Everything is copied before accept() closes the box.
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()};
        box->accept();
    });
}

TEST(StatusBox, ShowsTheErrorModallyOnTheGuiThread) {
    QWidget owner;
    SeenBox seen;
    CloseNextBox(seen);
    // From the GUI thread the call returns only after the box has been accepted, so seen is
    // already filled here.
    ASSERT_TRUE(ShowErrorBox(&owner, "CvfobGetTokens", "Token system error: Wrong PIN."));
    EXPECT_EQ(seen.title, "CvfobGetTokens");
    EXPECT_EQ(seen.text, "Token system error: Wrong PIN.");
    EXPECT_EQ(seen.icon, QMessageBox::Critical);
    EXPECT_EQ(seen.buttons, QMessageBox::Ok);
    EXPECT_EQ(seen.parent, &owner);
}

TEST(StatusBox, FromAWorkerIsQueuedToTheGuiThreadWithoutWaiting) {
    SeenBox seen;
    bool shown = false;
    // The worker is joined before any event is processed, so ShowErrorBox cannot have waited for
    // the box; it returns true once the box is queued.
    std::thread([&] { shown = ShowErrorBox(nullptr, "CvfobOpenDevice", "Token system error."); }).join();
    ASSERT_TRUE(shown);
    CloseNextBox(seen);
    while (seen.title.isEmpty()) QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(seen.title, "CvfobOpenDevice");
    EXPECT_EQ(seen.text, "Token system error.");
}

TEST(GlobalLock, TheWaitingGuiThreadServesAWorkerHoldingTheMutex) {
    cv::test::ScopedStateRoot root;
    auto mutex = cv::sync::CreateMutex(kGlobalMutexName, false);
    ASSERT_TRUE(mutex);
    std::promise<void> holding;
    bool served = false;
    // The worker posts a queued call that only the GUI thread's event loop can run, and it keeps
    // the mutex until that call runs or 60 seconds pass.
    std::thread worker([&] {
        GlobalLock lock(mutex.get());
        holding.set_value();
        // The worker needs the GUI thread while it holds the mutex.
        auto done = std::make_shared<std::promise<void>>();
        QMetaObject::invokeMethod(
            qApp, [done] { done->set_value(); }, Qt::QueuedConnection);
        served = done->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    });
    holding.get_future().wait();
    {
        // The main thread blocks here on the mutex the worker holds. The test passes only if this
        // wait keeps serving events, because otherwise the worker times out and served stays
        // false.
        GlobalLock lock(mutex.get());
        EXPECT_TRUE(lock.acquired());
    }
    worker.join();
    EXPECT_TRUE(served);
}

}  // namespace
}  // namespace cvfob

int main(int argc, char** argv) {
    // Set before QApplication is built so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
