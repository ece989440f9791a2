// The key manager opened from the program: the library beside the program
// loaded by its full path, its dialog modal, and a clear error when the
// library is missing.
#include "cvhub/dialogs/key_manager_call.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/helpers/program_context.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

// boxes_ collects the message boxes shown during a test, with their icon and text, and root()
// gives the test's own directory.
class KeyManagerCallTest : public volume::testing::UserRootTest {
protected:
    volume::testing::RecordingBoxes boxes_;
};

TEST_F(KeyManagerCallTest, AMissingLibraryIsToldAndNothingRuns) {
    volume::ProgramTextMap().Clear();
    // No library is expected under the test's root, so the call fails and shows one error box.
    // With the text map cleared, that box shows its key as the text.
    EXPECT_FALSE(RunKeyManager(nullptr, 0, root() / "libcvwarden.so"));
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].icon, volume::BoxIcon::kError);
    EXPECT_EQ(boxes_.shown[0].text, "STR_KEYMGR_NOT_LOADED");
}

TEST_F(KeyManagerCallTest, TheLibrarysKeyManagerRunsModallyWithoutAToken) {
    QString device;
    bool newKeyShown = false;
    // Runs inside the key manager's modal loop: it finds the visible window named "103", reads
    // device label 1040 and whether control 1030 is shown, then clicks button 2 to close it.
    QTimer::singleShot(0, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->objectName() != QStringLiteral("103") || !top->isVisible()) continue;
            if (auto* label = qobject_cast<QLabel*>(dialogs::ControlById(top, 1040))) device = label->text();
            newKeyShown = !dialogs::ControlById(top, 1030)->isHidden();
            qobject_cast<QPushButton*>(dialogs::ControlById(top, 2))->click();
        }
    });
    EXPECT_TRUE(RunKeyManager(nullptr, 0, cv::testing::DistDir() + "/libcvwarden.so"));
    EXPECT_EQ(device, QStringLiteral("No token present")) << "no token plug-in is configured here";
    EXPECT_TRUE(newKeyShown) << "mode 0 offers new keys";
}

}  // namespace
}  // namespace cv::hub
