// The layer's dialogs, offscreen, answered as a user would: their templates
// and translation, what each PIN dialog accepts, the busy dialog and the
// "Waiting for token" dialog, and dialogs asked for from other threads.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <array>
#include <atomic>
#include <functional>
#include <thread>

#include "cvfob/busy_dialog.h"
#include "cvfob/dialog_loader.h"
#include "cvfob/gui_thread.h"
#include "cvfob/layer_texts.h"
#include "cvfob/pin_dialogs.h"
#include "cvfob/status_box.h"
#include "tests/support/dialog_driver.h"
#include "cvfob/waiting_dialog.h"

namespace cvfob {
namespace {

using testing::Describe;
using testing::Edits;
using testing::Fill;
using testing::Press;
using testing::TopDialog;

// Runs action on the top dialog as soon as one that matches is shown, from
// the event loop of whatever modal dialog runs then. Polling stops when
// armed turns false.
void WhenShown(const std::function<bool(QWidget*)>& matches, const std::function<void(QWidget*)>& action,
               const std::shared_ptr<bool>& armed = std::make_shared<bool>(true)) {
    // Polls every 5 ms through a fresh single-shot timer, so it keeps running inside any nested
    // modal loop without growing the stack; the shared armed flag lets a caller stop a poll still
    // waiting.
    QTimer::singleShot(5, [matches, action, armed] {
        if (!*armed) return;
        QWidget* top = TopDialog();
        if (top == nullptr || !matches(top)) {
            WhenShown(matches, action, armed);
            return;
        }
        action(top);
    });
}

bool AnyDialog(QWidget*) { return true; }
// Matches only message boxes, so a PIN dialog on top is passed over while waiting for its warning.
bool IsBox(QWidget* top) { return qobject_cast<QMessageBox*>(top) != nullptr; }

using Field = std::array<char, 64>;

// What became of one PIN dialog answered with the typed texts and OK.
struct Answer {
    int result = -1;
    QString dialog;       // objectName and caption
    QString box;          // the warning it showed, if any
    bool stayed = false;  // OK left it open (then Cancel closed it)
    QString editsAfterOk;
};

// Arms a watcher, then show() runs the dialog's modal loop, where the watcher fills the edits and
// presses OK. A warning that OK opens runs its own loop and is answered by the box watcher. That
// watcher is disarmed once OK's press returns, so a later box is left alone.
Answer AnswerWithOk(const std::function<int()>& show, const std::vector<std::pair<int, QString>>& typed) {
    Answer answer;
    WhenShown(AnyDialog, [&](QWidget* dialog) {
        answer.dialog = Describe(dialog);
        for (const auto& [edit, text] : typed) EXPECT_TRUE(Fill(dialog, edit, text)) << edit;
        auto boxArmed = std::make_shared<bool>(true);
        WhenShown(
            IsBox,
            [&](QWidget* box) {
                answer.box = Describe(box);
                Press(box, 1);
            },
            boxArmed);
        Press(dialog, 1);
        *boxArmed = false;
        // A refused OK leaves the dialog on top: its edits are recorded, then Cancel closes it so
        // show() can return.
        if (TopDialog() == dialog) {
            answer.stayed = true;
            answer.editsAfterOk = Edits(dialog);
            Press(dialog, 2);
        }
    });
    answer.result = show();
    return answer;
}

enum class Form { kRequest, kInitSo, kInitBoth, kInitUser, kChange };

// Each row holds the dialog, the texts typed by control id, and the expected result. It also holds
// the dialog's and any warning's description, the edits left after a refused OK as id=text pairs,
// and both buffers afterwards. E.g. "confirmation differs" types 12 and 13, gets the mismatch
// warning, finds all three edits cleared, and ends cancelled with 1.
TEST(PinDialogs, AcceptOnlyWhatTheirRulesAllow) {
    // The warning box's description: icon 2 (QMessageBox::Warning), then caption and text.
    const QString mismatch = QStringLiteral("box 2 Tokens: The two PINs differ");
    const struct {
        const char* name;
        Form form;
        std::vector<std::pair<int, QString>> typed;
        int result;
        QString dialog, box, editsAfterOk;
        std::string first, second;  // the fields afterwards: user (or old) PIN, then SO (or new) PIN
    } rows[] = {
        {"PIN typed", Form::kRequest, {{1006, "1234"}}, 0, "101 PIN request", "", "", "1234", ""},
        {"no PIN", Form::kRequest, {}, 1, "101 PIN request", "", "1006=", "", ""},
        {"SO PIN typed", Form::kInitSo, {{1003, "9999"}}, 0, "100 Administrator PIN, please", "", "", "", "9999"},
        {"SO PIN missing", Form::kInitSo, {}, 1, "100 Administrator PIN, please", "", "1003=", "", ""},
        {"both typed",
         Form::kInitBoth,
         {{1003, "9"}, {1006, "12"}, {1007, "12"}},
         0,
         "102 PIN init",
         "",
         "",
         "12",
         "9"},
        {"admin PIN missing",
         Form::kInitBoth,
         {{1006, "12"}, {1007, "12"}},
         1,
         "102 PIN init",
         "",
         "1003= 1006=12 1007=12",
         "",
         ""},
        {"confirmation differs",
         Form::kInitBoth,
         {{1003, "9"}, {1006, "12"}, {1007, "13"}},
         1,
         "102 PIN init",
         mismatch,
         "1003= 1006= 1007=",
         "12",
         "9"},
        {"user PIN alone", Form::kInitUser, {{1008, "5"}, {1007, "5"}}, 0, "103 Pin change", "", "", "5", ""},
        {"user PIN unconfirmed", Form::kInitUser, {{1008, "5"}}, 1, "103 Pin change", "", "1007= 1008=5", "", ""},
        {"change typed", Form::kChange, {{1006, "1"}, {1008, "2"}, {1007, "2"}}, 0, "103 Pin change", "", "", "1", "2"},
        {"old PIN missing",
         Form::kChange,
         {{1008, "2"}, {1007, "2"}},
         1,
         "103 Pin change",
         "",
         "1006= 1007=2 1008=2",
         "",
         ""},
        {"new PIN mistyped",
         Form::kChange,
         {{1006, "1"}, {1008, "2"}, {1007, "3"}},
         1,
         "103 Pin change",
         mismatch,
         "1006= 1007= 1008=",
         "1",
         "2"},
    };
    for (const auto& row : rows) {
        Field first{}, second{};
        const auto show = [&]() -> int {
            switch (row.form) {
                case Form::kRequest: return ShowPinRequest(nullptr, first);
                // Passing {} for the user PIN asks for the SO PIN alone, in dialog 100.
                case Form::kInitSo: return ShowInitPins(nullptr, {}, second);
                case Form::kInitBoth: return ShowInitPins(nullptr, first, second);
                // With {} for the SO PIN, the user PIN is asked in the change dialog 103.
                case Form::kInitUser: return ShowInitPins(nullptr, first, {});
                case Form::kChange: return ShowChangePins(nullptr, first, second);
            }
            // Not reached; keeps every path returning a value.
            return -1;
        };
        const Answer answer = AnswerWithOk(show, row.typed);
        EXPECT_EQ(answer.result, row.result) << row.name;
        EXPECT_EQ(answer.dialog, row.dialog) << row.name;
        EXPECT_EQ(answer.box, row.box) << row.name;
        // In these rows every refusal leaves the dialog open, so a result of 1 always comes from
        // the Cancel press.
        EXPECT_EQ(answer.stayed, row.result != 0) << row.name;
        EXPECT_EQ(answer.editsAfterOk, row.editsAfterOk) << row.name;
        // The buffers are read as C strings, up to their first NUL.
        EXPECT_EQ(std::string(first.data()), row.first) << row.name;
        EXPECT_EQ(std::string(second.data()), row.second) << row.name;
    }
}

// No watcher is armed, so this returns only if no dialog is shown.
TEST(PinDialogs, NothingAskedIsNothingShown) { EXPECT_EQ(ShowInitPins(nullptr, {}, {}), 0); }

TEST(LayerDialogs, TemplatesCarryTheirIdsAndControls) {
    const struct {
        int id;
        // Password edits, then other control ids that must exist.
        std::vector<int> edits, others;
    } rows[] = {
        {100, {1003}, {1020, 1, 2}},
        {101, {1006}, {1020, 1, 2}},
        {102, {1003, 1006, 1007}, {1020, 1021, 1022, 1, 2}},
        {103, {1006, 1007, 1008}, {1020, 1021, 1022, 1, 2, 1009}},
        {108, {}, {1020, 1, 2}},
        {2411, {}, {1020, 1128, 2}},
    };
    for (const auto& row : rows) {
        const std::unique_ptr<QDialog> dialog = LoadLayerDialog(row.id, nullptr);
        ASSERT_TRUE(dialog) << row.id;
        EXPECT_EQ(dialog->objectName(), QString::number(row.id));
        for (const int id : row.edits) {
            auto* edit = LayerControl<QLineEdit>(*dialog, id);
            ASSERT_NE(edit, nullptr) << row.id << "/" << id;
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password) << row.id << "/" << id;
        }
        for (const int id : row.others) {
            EXPECT_NE(cv::dialogs::ControlById(dialog.get(), id), nullptr) << row.id << "/" << id;
        }
    }
    // The busy dialog's control 1128 is a progress bar.
    EXPECT_NE(LayerControl<QProgressBar>(*LoadLayerDialog(2411, nullptr), 1128), nullptr);
    // No layer template has id 106, so none is loaded.
    EXPECT_FALSE(LoadLayerDialog(106, nullptr));
    // Each of the layer's templates holds every control its texts name.
    for (const DialogTexts& texts : DialogTextTable()) {
        const std::unique_ptr<QDialog> dialog = LoadLayerDialog(texts.id, nullptr);
        if (!dialog) continue;  // a plug-in's dialog, or the resource library's
        for (const ControlText& control : texts.controls) {
            EXPECT_NE(cv::dialogs::ControlById(dialog.get(), control.id), nullptr) << texts.id << "/" << control.id;
        }
    }
}

TEST(LayerDialogs, AreTranslatedFromTheLanguageFile) {
    const std::unique_ptr<QDialog> dialog = LoadLayerDialog(100, nullptr);
    ASSERT_TRUE(dialog);
    // These texts come from the language file main sets, not from the template.
    EXPECT_EQ(dialog->windowTitle(), "Administrator PIN, please");
    EXPECT_EQ(LayerControl<QLabel>(*dialog, 1020)->text(), "Type the administrator PIN");
    EXPECT_EQ(LayerControl<QPushButton>(*dialog, 1)->text(), "Go");
    EXPECT_EQ(LayerControl<QPushButton>(*dialog, 2)->text(), "Stop");

    QWidget plain;
    plain.setWindowTitle("unchanged");
    // Id 4242 has no texts: false, and the widget keeps its title.
    EXPECT_FALSE(TranslateLayerDialog(&plain, 4242));
    EXPECT_EQ(plain.windowTitle(), "unchanged");
    // A key the file lacks comes back as the very pointer given.
    const char* absent = "No such text in the file";
    EXPECT_EQ(LayerText(absent), absent);
    // Null gives an empty string rather than null.
    EXPECT_STREQ(LayerText(nullptr), "");
}

TEST(BusyDialog, AdvancesUntilTheWorkerEndsOrTheUserCancels) {
    std::atomic<bool> finished{false};
    int highest = 0;
    // Held by shared_ptr so the callback can schedule itself again from inside its timer.
    const auto poll = std::make_shared<std::function<void()>>();
    *poll = [&] {
        QWidget* top = TopDialog();
        if (top != nullptr && top->objectName() == "2411") {
            auto* bar = top->findChild<QProgressBar*>("1128");
            highest = std::max(highest, bar->value());
            if (highest >= 3) finished = true;  // it has advanced a few steps: let the worker end
        }
        if (!finished) QTimer::singleShot(5, *poll);
    };
    QTimer::singleShot(0, *poll);
    // The worker's check returns finished, so the dialog ends with 0 only after the bar reached 3.
    EXPECT_EQ(ShowBusyDialog(nullptr, [&] { return finished.load(); }), 0);
    EXPECT_GE(highest, 3);

    WhenShown(AnyDialog, [](QWidget* dialog) { Press(dialog, 2); });
    // A worker that never ends: only Cancel (id 2) closes the dialog, giving 1.
    EXPECT_EQ(ShowBusyDialog(nullptr, [] { return false; }), 1);
}

TEST(WaitingDialog, EndsWithWhatTheWatcherReportsOrWhenCancelled) {
    for (const int status : {0, 6, 2}) {
        WaitingDialog dialog(nullptr, [] {});
        ASSERT_TRUE(dialog.valid());
        // Each status (0, 6, 2) is reported from another thread before Exec starts, and Exec
        // returns it unchanged.
        std::thread([&] { dialog.Report(status); }).join();
        EXPECT_EQ(dialog.Exec(), status);
    }
    int okPressed = 0;
    // Counts OK presses: OK calls back and keeps the dialog open, and Cancel ends it with 1.
    WaitingDialog dialog(nullptr, [&] { ++okPressed; });
    WhenShown(AnyDialog, [&](QWidget* shown) {
        EXPECT_EQ(Describe(shown), "108 Token wanted");
        EXPECT_EQ(shown->findChild<QLabel*>("1020")->text(), "Put the token in");
        Press(shown, 1);
        Press(shown, 1);
        EXPECT_EQ(TopDialog(), shown);  // OK looks again, it does not close
        Press(shown, 2);
    });
    EXPECT_EQ(dialog.Exec(), 1);
    EXPECT_EQ(okPressed, 2);
}

TEST(LayerBoxes, AnswerOkOrCancelByTheirButtonIds) {
    for (const int button : {1, 2}) {
        QString shown;
        WhenShown(IsBox, [&](QWidget* box) {
            shown = Describe(box);
            Press(box, button);
        });
        EXPECT_EQ(ExecBox(nullptr, QMessageBox::Question, "Tokens", "Sure?", QMessageBox::Ok | QMessageBox::Cancel),
                  button - 1);
        // Icon 4 is QMessageBox::Question.
        EXPECT_EQ(shown, "box 4 Tokens: Sure?");
    }
}

TEST(GuiThread, DialogsAskedForOnOtherThreadsShowOnTheGuiThread) {
    std::atomic<int> result{-1};
    std::thread worker(
        [&] { result = RunOnGuiThread([] { return QThread::currentThread() == qApp->thread() ? 7 : 8; }); });
    while (result == -1) QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The main thread is the GUI thread, so it pumps events until the worker's call has run there
    // and only then joins; joining first would leave that call waiting.
    worker.join();
    EXPECT_EQ(result, 7);
}

}  // namespace
}  // namespace cvfob

int main(int argc, char** argv) {
    // Set before the QApplication exists, so the tests need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Dialog texts in these tests come from this file, set before any dialog is loaded.
    cvfob::SetLanguageFile(CVFOB_TEST_LANGUAGE_FILE);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
