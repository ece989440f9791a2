/*
 * Drives the shared dialogs through Qt on the GUI thread: the progress dialog fed by a worker
 * thread, the countdown, the unmount question backed by a fake mount library, and the skinning of
 * wizard forms. Each test queues its checks with QTimer::singleShot(0, ...) so they run inside the
 * modal loop that DoModal or Ask starts. The queued code then clicks a button or closes the
 * window, and the test checks the returned id afterwards. The fixture loads the dialog texts and
 * language resources before every test and clears the texts and the new-interface flag after it,
 * so no test inherits another's settings.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cvhub/common/program_flags.h"
#include "cvhub/dialogs/progress_dialog.h"
#include "cvhub/dialogs/unmount_question.h"
#include "cvhub/dialogs/wizard_skin.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/qt_application.h"
#include "volume/helpers/program_context.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

class CommonDialogsTest : public ::testing::Test {
protected:
    void SetUp() override {
        volume::ProgramTextMap().Clear();
        // The test requires LoadFile to answer 0; the translated captions checked below, such as
        // "Progress", come from this file.
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Dialogs.hib").c_str()), 0);
        ASSERT_TRUE(LoadLanguageResources(true, cv::testing::DistDir()));
    }
    // Undoes the shared state the tests change: the text map, and the interface flag that
    // AnswersOfEachForm and the wizard test switch on.
    void TearDown() override {
        volume::ProgramTextMap().Clear();
        SetUseNewInterface(false);
    }
};

// Saves the window as screenshots/<name>.png under the test binary directory, creating that folder
// first if needed.
void Screenshot(QWidget* window, const char* name) {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    window->grab().save(
        QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/%1.png").arg(QLatin1String(name)));
}

volume::MountPoint Point(const char* text) {
    volume::MountPoint point;
    point.Parse(text);
    return point;
}

// Null when the control is missing or is not a QProgressBar.
QProgressBar* BarOf(CWINAPIDlg& dialog, int id) { return qobject_cast<QProgressBar*>(dialog.Control(id)); }

// The worker only queues its updates and never waits for them, so it can be joined at once. The
// nested singleShot and sendPostedEvents deliver the queued update before the bar is read.
// SetProgress(50, 100, 0) is half the work, so the bar must stand at range()/2, for example 50
// when range() is 100.
TEST_F(CommonDialogsTest, ProgressFromAWorkerReachesTheBarAndCancelStopsIt) {
    CProgressDialog progress(1100, 1101, 1102);
    std::atomic<bool> stillWanted{true};
    std::thread worker;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(progress.window()->windowTitle(), QStringLiteral("Progress")) << "translated caption";
        EXPECT_GT(progress.range(), 0u);
        worker = std::thread([&] {
            progress.SetText("Writing the image");
            progress.SetProgress(50, 100, 0);
        });
        worker.join();
        QTimer::singleShot(0, [&] {
            QCoreApplication::sendPostedEvents();
            EXPECT_EQ(BarOf(progress, 1101)->value(), static_cast<int>(progress.range() / 2));
            EXPECT_EQ(qobject_cast<QLabel*>(progress.Control(1100))->text(), QStringLiteral("Writing the image"));
            Screenshot(progress.window(), "progress-111");
            // Clicking Cancel ends DoModal with the button's id 1102, and from then on SetProgress
            // answers false.
            qobject_cast<QAbstractButton*>(progress.Control(1102))->click();
            stillWanted = progress.SetProgress(60, 100, 0);
        });
    });
    EXPECT_EQ(progress.DoModal(111, nullptr), 1102);
    EXPECT_TRUE(progress.cancelled());
    EXPECT_FALSE(stillWanted) << "after Cancel SetProgress answers false";
    EXPECT_FALSE(progress.SetProgress(1, 1, 0));
}

// A limit of 3 ticks runs out by itself: DoModal returns kDialogFailed, all 3 ticks are counted,
// and neither flag is set. A limit of 1000000 ticks, ten a second, is 100000 seconds, so in those
// cases only the clicked button ends the dialog.
TEST_F(CommonDialogsTest, CountdownEndsByItselfOrByItsButtons) {
    {
        CRedBtnDlg countdown(3);
        EXPECT_EQ(countdown.DoModal(CRedBtnDlg::kTemplate, nullptr), kDialogFailed) << "time is up: act";
        EXPECT_EQ(countdown.countdown().done(), 3u);
        EXPECT_FALSE(countdown.actNow());
        EXPECT_FALSE(countdown.cancelled());
    }
    // Each button ends the dialog with its own id and sets only its own flag.
    struct Case {
        int button;
        int result;
        bool actNow, cancelled;
    } cases[] = {
        {CRedBtnDlg::kActNow, CRedBtnDlg::kActNow, true, false},
        {CRedBtnDlg::kCancel, CRedBtnDlg::kCancel, false, true},
    };
    for (const Case& c : cases) {
        CRedBtnDlg countdown(1000000);
        QTimer::singleShot(0, [&] {
            EXPECT_EQ(countdown.window()->windowTitle(), QStringLiteral("Electronic key removed"));
            Screenshot(countdown.window(), "countdown-133");
            qobject_cast<QAbstractButton*>(countdown.Control(c.button))->click();
        });
        EXPECT_EQ(countdown.DoModal(CRedBtnDlg::kTemplate, nullptr), c.result) << c.button;
        EXPECT_EQ(countdown.actNow(), c.actNow);
        EXPECT_EQ(countdown.cancelled(), c.cancelled);
    }
}

// The mount library of these tests: refuses the soft dismount while "files
// are open", and records what it was asked.
struct FakeLibrary {
    // Guards asked, which the retry worker may fill from another thread while the test reads it.
    std::mutex mutex;
    std::atomic<bool> filesOpen{true};
    std::vector<std::string> asked;

    // Each call records the point it was given, then answers 17 while filesOpen holds and 0 once
    // it is cleared.
    SoftUnmount Unmount() {
        return [this](const std::string& point) {
            std::lock_guard lock(mutex);
            asked.push_back(point);
            return filesOpen ? 17 : 0;
        };
    }
    size_t Asked() {
        std::lock_guard lock(mutex);
        return asked.size();
    }
};

// The question keeps retrying the soft dismount in the background. Once filesOpen is cleared a
// retry succeeds, and the posted retry command ends the dialog with 1162.
TEST_F(CommonDialogsTest, QuestionClosesWithRetryOnceTheFilesAreClosed) {
    volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/Interface.hib").c_str());
    FakeLibrary library;
    CUnmountQuestion question(library.Unmount());
    int second = 0;
    QTimer::singleShot(0, [&] {
        EXPECT_EQ(question.window()->windowTitle(), QStringLiteral("Disk in use"));
        const QString text = qobject_cast<QLabel*>(question.Control(1161))->text();
        // The point given as "k:" must appear as "K:", twice in the text.
        EXPECT_EQ(text.count(QStringLiteral("K:")), 2) << text.toStdString();
        EXPECT_FALSE(qobject_cast<QLabel*>(question.Control(1160))->pixmap().isNull());
        Screenshot(question.window(), "unmount-question-116");
        // One question per object.
        second = question.Ask(nullptr, 0, Point("L:"));
        // Cleared only after the nested Ask has already answered 1166 (cancel), so retries start
        // succeeding while the first question is still shown.
        library.filesOpen = false;
    });
    EXPECT_EQ(question.Ask(nullptr, 0, Point("k:")), 1162);
    EXPECT_EQ(second, 1166);
    // At least one call reached the library; more may have come before the dialog closed.
    EXPECT_GE(library.Asked(), 1u);
    EXPECT_EQ(library.asked.front(), "K:");
    EXPECT_EQ(question.templateId(), 116);
}

// Each mode selects its own template: 0 gives 116, 1 gives 117, 2 gives 118. The answer is the id
// of the clicked button, and closing the window with the close box answers 1166, the cancel
// result. The new interface is on, so the skinning paths run as well.
TEST_F(CommonDialogsTest, AnswersOfEachForm) {
    SetUseNewInterface(true);
    struct Case {
        int mode;
        int templateId;
        int button;  // 0: the close box
        int expected;
    } cases[] = {
        {0, 116, 1163, 1163}, {1, 117, 1165, 1165}, {1, 117, 1164, 1164}, {2, 118, 1166, 1166}, {2, 118, 0, 1166},
    };
    for (const Case& c : cases) {
        FakeLibrary library;
        CUnmountQuestion question(library.Unmount());
        QTimer::singleShot(0, [&] {
            // The expected answer must be a control of the template the mode selected.
            ASSERT_NE(question.Control(c.expected), nullptr) << c.templateId;
            if (c.mode != 0)
                Screenshot(question.window(), c.mode == 1 ? "unmount-question-117" : "unmount-question-118");
            if (c.button != 0) {
                qobject_cast<QAbstractButton*>(question.Control(c.button))->click();
            } else {
                question.window()->close();
            }
        });
        EXPECT_EQ(question.Ask(nullptr, c.mode, Point("/home/ann/vault/")), c.expected) << c.templateId;
        EXPECT_EQ(question.templateId(), c.templateId);
    }
}

// The side picture of a wizard page shows with the old interface only, and
// its place stays empty where there is no picture to show.
TEST_F(CommonDialogsTest, WizardFormsShowTheirSidePictureWithTheOldInterface) {
    // Controls are found by object name, so the label named "3057" is the place of the side
    // picture.
    struct Case {
        bool newInterface;
        const char* picture;
        bool shown;
    } cases[] = {
        {false, "WizardCreate2.bmp", true},  {false, "WizardFirst6.bmp", true},
        {false, "NoSuchPicture.bmp", false}, {false, nullptr, false},
        {true, "WizardCreate2.bmp", false},
    };
    for (const Case& c : cases) {
        SetUseNewInterface(c.newInterface);
        QWidget form;
        auto* side = new QLabel(&form);
        side->setObjectName(QStringLiteral("3057"));
        SkinWizardForm(&form, c.picture, cv::testing::DistDir());
        form.show();
        // A missing file or a null name leaves the place hidden with no pixmap; so does the new
        // interface, even with a real picture.
        EXPECT_EQ(side->isVisible(), c.shown) << (c.picture != nullptr ? c.picture : "none") << c.newInterface;
        EXPECT_EQ(!side->pixmap().isNull(), c.shown);
    }
}

// The facade may ask from any thread, but windows are shown on the GUI
// thread only: from elsewhere the question cancels without a window.
TEST_F(CommonDialogsTest, QuestionFromAnotherThreadCancels) {
    FakeLibrary library;
    CUnmountQuestion question(library.Unmount());
    testing::LogCapture log;
    int answer = 0;
    // Ask runs on a plain std::thread rather than the GUI thread, so it answers 1166 at once,
    // creates no window, calls the library never, and logs the refusal.
    std::thread([&] { answer = question.Ask(nullptr, 0, Point("K:")); }).join();
    EXPECT_EQ(answer, 1166);
    EXPECT_EQ(question.window(), nullptr);
    EXPECT_EQ(library.Asked(), 0u);
    EXPECT_TRUE(log.Contains("The question about disk K: cannot be asked from this thread"));
}

}  // namespace
}  // namespace cv::hub
