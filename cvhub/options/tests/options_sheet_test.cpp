// The options sheet: pages made on first show, applied in order up to the
// first refusal, Apply following the pages' changes, the start page by
// command, and the decoy page with F8.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "cvhub/common/program_flags.h"
#include "cvhub/options/options_page_table.h"
#include "cvhub/options/options_sheet.h"
#include "cvhub/skin/skin_resources.h"
#include "tests/support/build_paths.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

// A page that records its applies and answers as told.
class FakePage : public OptionsPage {
public:
    // Logs "made <name>" so a test can see exactly when the sheet creates each page.
    FakePage(std::string name, std::vector<std::string>& log, bool refuses, QWidget* parent)
        : OptionsPage(parent), name_(std::move(name)), log_(log), refuses_(refuses) {
        log_.push_back("made " + name_);
    }
    // Reports the public `changed` flag, which the tests set by hand before emitting Edited.
    bool HasChanges() const override { return changed; }
    bool Apply() override {
        log_.push_back("applied " + name_);
        // Logs the apply before answering, so a refusing page still shows in the log as applied.
        return !refuses_;
    }
    bool changed = false;

private:
    std::string name_;
    // Points into the FakeTable's log, so the table must outlive every page it makes, as it does
    // inside each test.
    std::vector<std::string>& log_;
    bool refuses_;
};

// Each Entry's make closure captures this table, so all pages append to one shared log and land in
// `made` in creation order; the sheet owns the pages, and `made` only observes them.
struct FakeTable {
    std::vector<std::string> log;
    std::vector<FakePage*> made;

    OptionsPageEntry Entry(const std::string& name, bool refuses) {
        // Every fake entry shares these fixed fields; only `make` differs, and it is set next.
        OptionsPageEntry entry{1, "CAP", "STR_HELP_FILE", "a.html", "b.html", 0, 0, nullptr};
        entry.make = [this, name, refuses](GeneralOptions&, QWidget* parent) {
            auto page = std::make_unique<FakePage>(name, log, refuses, parent);
            made.push_back(page.get());
            // Converts to unique_ptr<OptionsPage> so the lambda returns the base type that `make`
            // expects.
            return std::unique_ptr<OptionsPage>(std::move(page));
        };
        return entry;
    }
};

// Finds a sheet button by its object name, which is the decimal form of its id.
QPushButton* Button(QWidget* sheet, int id) { return sheet->findChild<QPushButton*>(QString::number(id)); }

TEST(OptionsSheet, MakesPagesOnFirstShowAndAppliesThemInOrderUpToARefusal) {
    test::ScopedStateRoot root;
    GeneralOptions options({});
    FakeTable fakes;
    OptionsSheetDialog sheet(options,
                             {fakes.Entry("one", false), fakes.Entry("two", true), fakes.Entry("three", false),
                              fakes.Entry("never shown", false)},
                             0);
    // Only the start page, index 0, is made by the constructor.
    EXPECT_EQ(fakes.log, (std::vector<std::string>{"made one"}));
    // Showing tab 2 and then tab 1 makes "three" before "two"; tab 3 is never shown.
    sheet.Tabs()->setCurrentIndex(2);
    sheet.Tabs()->setCurrentIndex(1);
    // Clearing the log here leaves only the applies to check.
    fakes.log.clear();
    // The applies follow table order, not creation order: "one" and then "two", which refuses, so
    // "three" is never applied even though it exists.
    EXPECT_FALSE(sheet.ApplyPages());
    EXPECT_EQ(fakes.log, (std::vector<std::string>{"applied one", "applied two"}));
    // The sheet is still on tab 1, where the refusing page sits.
    EXPECT_EQ(sheet.Tabs()->currentIndex(), 1);
    // Applying makes no page, so the never-shown page stays null.
    EXPECT_EQ(sheet.Page(3), nullptr);
}

TEST(OptionsSheet, ApplyIsEnabledWhileAPageHasChanges) {
    test::ScopedStateRoot root;
    GeneralOptions options({});
    FakeTable fakes;
    OptionsSheetDialog sheet(options, {fakes.Entry("one", false)}, 0);
    QPushButton* apply = Button(&sheet, 12321);
    ASSERT_NE(apply, nullptr);
    // With no page reporting changes, Apply starts out disabled.
    EXPECT_FALSE(apply->isEnabled());
    fakes.made[0]->changed = true;
    // Edited makes the sheet ask HasChanges again, which now answers true.
    emit fakes.made[0]->Edited();
    EXPECT_TRUE(apply->isEnabled());
    // The flag is cleared before the click, so the sheet's check after applying finds no changes
    // and disables Apply again.
    fakes.made[0]->changed = false;
    apply->click();
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_EQ(fakes.log.back(), "applied one");
}

TEST(OptionsSheet, OkClosesOnlyWhenEveryPageApplies) {
    test::ScopedStateRoot root;
    GeneralOptions options({});
    // The first pass uses a page that accepts and the second a page that refuses; each pass gets a
    // fresh table and sheet but shares `options`.
    for (const bool refuses : {false, true}) {
        FakeTable fakes;
        OptionsSheetDialog sheet(options, {fakes.Entry("one", refuses)}, 0);
        sheet.show();
        Button(&sheet, 1)->click();
        // After OK the sheet stays open only when the page refused, and its result then stays 0
        // instead of Accepted.
        EXPECT_EQ(sheet.isVisible(), refuses);
        EXPECT_EQ(sheet.result(), refuses ? 0 : int(QDialog::Accepted));
    }
}

TEST(OptionsSheet, StartsAtThePageTheCommandNames) {
    // The table built with true includes the decoy page, which makes six pages against five.
    const std::vector<OptionsPageEntry> all = OptionsPageTable(true);
    const std::vector<OptionsPageEntry> withoutDecoy = OptionsPageTable(false);
    ASSERT_EQ(all.size(), 6U);
    ASSERT_EQ(withoutDecoy.size(), 5U);
    const struct {
        int command;
        int page;
        int pageWithoutDecoy;
    } cases[] = {
        {34, 0, 0}, {37, 1, 1},   {36, 2, 2},    {38, 3, 3},    {2206, 4, 4}, {39, 5, 0},
        {35, 0, 0}, {1505, 0, 0}, {40001, 0, 0}, {40014, 0, 0}, {4711, 0, 0},
    };
    // Each case gives a command, its page in the full table and its page without the decoy;
    // command 39 gives page 5 with the decoy and 0 without it, and the last six commands give 0 in
    // both tables.
    for (const auto& c : cases) {
        EXPECT_EQ(OptionsPageOf(all, c.command), c.page) << c.command;
        EXPECT_EQ(OptionsPageOf(withoutDecoy, c.command), c.pageWithoutDecoy) << c.command;
    }
    // These are the expected template ids for the full table, in page order.
    const int templates[] = {123, 247, 125, 134, 2201, 129};
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].templateId, templates[i]);
}

// The sheet takes the room of its largest page before any page is made:
// going through the six tabs, each page made on the way, never resizes it,
// and every caption shows whole, without scroll arrows. In the user's
// language, with either interface.
TEST(OptionsSheet, KeepsOneSizeAcrossItsTabsAndShowsEveryCaptionWhole) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    for (const char* file : {"Interface.hib", "Dialogs.hib"}) {
        // Each language file must load and return 0 before the captions can be measured.
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + "/Language/" + file).c_str()), 0);
    }
    const std::string shots = cv::testing::TestBinDir() + "/screenshots/";
    std::filesystem::create_directories(shots);
    for (const bool newInterface : {false, true}) {
        SCOPED_TRACE(newInterface ? "new interface" : "old interface");
        // This is a global switch, reset to the old interface at the end so later tests are not
        // affected.
        SetUseNewInterface(newInterface);
        ASSERT_TRUE(LoadLanguageResources(newInterface, cv::testing::DistDir()));
        GeneralOptions options({});
        OptionsSheetDialog sheet(options, OptionsPageTable(true), 0);
        sheet.show();
        // Events are processed so the layout settles before the reference size is taken.
        QCoreApplication::processEvents();
        const QSize size = sheet.size();
        QTabBar* bar = sheet.Tabs()->tabBar();
        ASSERT_EQ(bar->count(), 6);
        EXPECT_LE(bar->geometry().right(), sheet.Tabs()->width() - 1);
        for (int tab = 0; tab < bar->count(); ++tab) {
            // A tab whose width does not exceed its text's advance would show a cut caption.
            EXPECT_GT(bar->tabRect(tab).width(), bar->fontMetrics().horizontalAdvance(bar->tabText(tab)))
                << "tab " << tab << " is cut";
            EXPECT_LE(bar->tabRect(tab).right(), bar->width() - 1) << "tab " << tab << " is off the bar";
        }
        for (int tab = 0; tab < bar->count(); ++tab) {
            // Making each page on the way must never change the sheet's size from the one taken
            // before any tab was visited.
            sheet.Tabs()->setCurrentIndex(tab);
            QCoreApplication::processEvents();
            ASSERT_NE(sheet.Page(tab), nullptr) << tab;
            EXPECT_EQ(sheet.size(), size) << "tab " << tab;
            // Every child widget of the tab bar is treated as a scroll arrow, so none of them may
            // be visible.
            for (const QWidget* arrow : bar->findChildren<QWidget*>()) {
                EXPECT_FALSE(arrow->isVisible()) << "a scroll arrow on tab " << tab;
            }
            // Saves one screenshot per interface and tab, for a look.
            sheet.grab().save(QString::fromStdString(shots + "options-" + (newInterface ? "new-" : "old-") +
                                                     std::to_string(tab) + ".png"));
        }
    }
    SetUseNewInterface(false);
}

TEST(OptionsSheet, F8OnTheGeneralPageClosesTheSheetForTheDecoyPage) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    OptionsServices services;
    services.canWriteMachineHive = [] { return true; };  // the general page's boxes take the focus
    GeneralOptions options(services);
    std::vector<OptionsPageEntry> table = OptionsPageTable(false);
    OptionsSheetDialog sheet(options, table, 0);
    sheet.show();
    // Focus is put on a widget of the general page so that F8 arrives there.
    QWidget* autostart = sheet.findChild<QWidget*>(QStringLiteral("1110"));
    ASSERT_NE(autostart, nullptr);
    autostart->setFocus();
    // The shortcut reacts to the key's release, not its press.
    QTest::keyRelease(autostart, Qt::Key_F8);
    // Delivers any events the F8 handler posted, such as a queued close, before the checks.
    QCoreApplication::sendPostedEvents();
    // F8 sets the decoy flag and rejects the sheet instead of accepting it.
    EXPECT_TRUE(options.decoyPage);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), int(QDialog::Rejected));
}

// The services of a user who may not write the machine's settings.
OptionsServices NotRoot() {
    OptionsServices services;
    // Every check answers false, so the pages see a user who may not write the machine hive.
    services.canWriteMachineHive = [] { return false; };
    return services;
}

// Who may not write the machine's settings is told on the pages (see the
// pages' tests), never in a box on the way in or out.
TEST(OptionsSheet, RunAsksNothingOfWhoMayNotWriteTheMachineSettingsAndClearsTheFlags) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    COptionsSheet sheet(NotRoot());
    // Both flags are set before Run so the test can show that Run clears them.
    sheet.Options().decoyPage = true;
    sheet.Options().rebootRequired = true;
    // A zero-delay timer fires once Run's modal loop is running and closes the modal widget, so
    // Run returns.
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    // Command 34 opens the sheet on page 0, as the command cases show.
    sheet.Run(nullptr, 34);
    EXPECT_FALSE(sheet.RunAgain());
    EXPECT_FALSE(sheet.RebootRequired());
    // Any box shown on the way in or out would have left a text here.
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{});
}

// Each page greys what only root may store and says why above it; a
// screenshot of every page for a look.
TEST(OptionsSheet, WhoMayNotWriteTheMachineSettingsSeesThemGreyedWithTheReason) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    for (const char* file : {"/Language/Dialogs.hib", "/Language/Interface.hib"}) {
        ASSERT_EQ(volume::ProgramTextMap().LoadFile((cv::testing::DistDir() + file).c_str()), 0);
    }
    GeneralOptions options(NotRoot());
    OptionsSheetDialog sheet(options, OptionsPageTable(true), 0);
    sheet.show();
    std::filesystem::create_directories(cv::testing::TestBinDir() + "/screenshots");
    for (int index = 0; index < sheet.Tabs()->count(); ++index) {
        sheet.Tabs()->setCurrentIndex(index);
        QCoreApplication::processEvents();  // a page made now is shown by its layout's queued call
        // Each page must carry the note label under the shared name kRootOnlyNoteName.
        const auto* note = sheet.Page(index)->findChild<QLabel*>(QString::fromLatin1(kRootOnlyNoteName));
        ASSERT_NE(note, nullptr) << index;
        EXPECT_TRUE(note->isVisible()) << index;
        // The note's text must be the STR_NOT_ADMIN string from the loaded language file.
        EXPECT_EQ(note->text().toStdString(), volume::ProgramTextMap().Get("STR_NOT_ADMIN"));
        sheet.grab().save(
            QString::fromStdString(cv::testing::TestBinDir() + "/screenshots/options-greyed-%1.png").arg(index));
    }
    EXPECT_TRUE(boxes.shown.empty());
    // Clears the loaded texts so later tests start without them.
    volume::ProgramTextMap().Clear();
}

}  // namespace
}  // namespace cv::hub
