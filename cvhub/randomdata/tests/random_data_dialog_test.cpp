// The random data dialog fed with synthetic mouse moves, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>

#include <filesystem>
#include <functional>

#include "cvhub/randomdata/random_data_dialog.h"
#include "tests/support/qt_application.h"
#include "volume/helpers/program_context.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

// Loads the dialog texts from the distribution's language file before each test and clears them
// afterwards, so the check on the translated title has its text.
class RandomDataDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
    }
    void TearDown() override { volume::ProgramTextMap().Clear(); }
};

// A move of the mouse, no button pressed, to (x, y) of the widget.
void MoveOver(QWidget* widget, int x, int y) {
    const QPointF local(x, y);
    QMouseEvent move(QEvent::MouseMove, local, widget->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    // sendEvent delivers the move synchronously, so the bar and OK can be checked right after each
    // call.
    QApplication::sendEvent(widget, &move);
}

QProgressBar* Bar(CRndGenDlg& dialog) { return qobject_cast<QProgressBar*>(dialog.Control(CRndGenDlg::kBar)); }
// Control id 1 is the OK button, the same id the dialog's own code uses.
QWidget* Ok(CRndGenDlg& dialog) { return dialog.Control(1); }

// Runs the dialog modally and does `work` once it is up.
int RunModal(CRndGenDlg& dialog, const std::function<void()>& work) {
    // A zero timer fires only once DoModal's event loop is running, so the work sees the dialog on
    // screen; each work ends the dialog by clicking a button.
    QTimer::singleShot(0, work);
    return dialog.DoModal(CRndGenDlg::kTemplate, nullptr);
}

TEST_F(RandomDataDialogTest, FiveHundredTwelveMovesFillTheBarAndTheNextOneEnablesOk) {
    CRndGenDlg dialog;
    // 2048 bytes make 512 whole words, so the bar is full after 512 moves.
    EXPECT_EQ(dialog.SetWanted(2048), 2048u);
    const int result = RunModal(dialog, [&] {
        EXPECT_EQ(dialog.window()->windowTitle(), QStringLiteral("Random data"));
        EXPECT_FALSE(Ok(dialog)->isEnabled());
        QWidget* window = dialog.window();
        // Positions run along rows of 300: move 0 lands at (1,1) and move 301 at (2,2), which the
        // point checks at the end rely on.
        for (int n = 0; n < 512; ++n) MoveOver(window, 1 + n % 300, 1 + n / 300);
        EXPECT_EQ(Bar(dialog)->value(), Bar(dialog)->maximum());
        EXPECT_FALSE(Ok(dialog)->isEnabled()) << "OK waits for one more move";
        PostDialogCommand(window, 1);  // Enter before OK is enabled does nothing
        // This delivers the posted command now, and the dialog must still be open afterwards.
        QCoreApplication::sendPostedEvents();
        ASSERT_NE(dialog.window(), nullptr);
        MoveOver(window, 200, 60);
        EXPECT_TRUE(Ok(dialog)->isEnabled());
        std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
        window->grab().save(QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/random-data-3811.png"));
        qobject_cast<QAbstractButton*>(Ok(dialog))->click();
    });
    EXPECT_EQ(result, 1);
    ASSERT_EQ(dialog.points().size(), 512u);
    EXPECT_EQ(dialog.points()[0], MousePositionWord(1, 1));
    EXPECT_EQ(dialog.points()[301], MousePositionWord(2, 2));
}

TEST_F(RandomDataDialogTest, MovesOverAControlCountOnceInTheDialogsCoordinates) {
    CRndGenDlg dialog;
    // 5 bytes round up to two words holding 8 bytes, so on a 0 to 100 bar each point moves the bar
    // by 50.
    EXPECT_EQ(dialog.SetWanted(5), 8u);
    const int result = RunModal(dialog, [&] {
        QWidget* text = dialog.Control(CRndGenDlg::kText);
        // The label's origin in the dialog: the first point must be recorded in dialog
        // coordinates, that is, offset by this origin.
        const QPoint origin = text->mapTo(dialog.window(), QPoint(0, 0));
        MoveOver(text, 3, 4);  // the label leaves it to its parents
        EXPECT_EQ(Bar(dialog)->value(), 50);
        MoveOver(dialog.window(), 5, 6);
        EXPECT_EQ(Bar(dialog)->value(), 100);
        // The third move comes after the last point, so it is the one that enables OK.
        MoveOver(dialog.window(), 7, 8);
        EXPECT_TRUE(Ok(dialog)->isEnabled());
        ASSERT_EQ(dialog.points().size(), 2u);
        EXPECT_EQ(dialog.points()[0], MousePositionWord(origin.x() + 3, origin.y() + 4));
        qobject_cast<QAbstractButton*>(Ok(dialog))->click();
    });
    EXPECT_EQ(result, 1);
}

TEST_F(RandomDataDialogTest, CancelEndsAtAnyTimeAndARunStartsAfresh) {
    CRndGenDlg dialog;
    dialog.SetWanted(2048);
    // The runs cover no moves, some moves and more moves than wanted, where 513 also enables OK,
    // and Cancel must still return 2 each time.
    for (int moves : {0, 100, 513}) {
        const int result = RunModal(dialog, [&] {
            // A bar at 0 on each run shows that Begin restarts, even after a full run before it.
            EXPECT_EQ(Bar(dialog)->value(), 0);
            for (int n = 0; n < moves; ++n) MoveOver(dialog.window(), n % 200, n / 200 + 1);
            qobject_cast<QAbstractButton*>(dialog.Control(2))->click();
        });
        EXPECT_EQ(result, 2) << moves;
        // A cancelled run's points stay readable until the next run, capped at the 512 wanted.
        EXPECT_EQ(dialog.points().size(), size_t(std::min(moves, 512)));
    }
}

}  // namespace
}  // namespace cv::hub
