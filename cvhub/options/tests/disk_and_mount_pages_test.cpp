// The temporary disk, dismounting and automatic mounts pages driven
// offscreen: every control set, applied, read back through the program's
// reader and shown again by a page made afresh; what Apply runs and in which
// order; refusals of a user who may not write the machine's values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <filesystem>
#include <functional>
#include <memory>

#include "cvhub/automount/automount_list.h"
#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/mainwnd/hot_key_registrar.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/page_factories.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/as_user.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using volume::testing::RecordingBoxes;

// Accepts every registration, so the dismount page's key binding can be applied without a real
// registrar.
class AcceptingHotKeys : public HotKeyRegistrar {
public:
    uint32_t Register(int, uint32_t) override { return kHotKeyOk; }
    void Unregister(int) override {}
};

using PageMaker = std::unique_ptr<OptionsPage> (*)(GeneralOptions&, QWidget*);

// Every test runs under a fresh user state root. The "home" folder under it must exist, because
// the default image and the images the tests name are created there.
class OptionPagesTest : public volume::testing::UserRootTest {
public:
    void SetUp() override {
        UserRootTest::SetUp();
        fs::create_directories(root() / "home");
        // Records each command line and reports success; tests compare runs_ with the expected
        // programs in their order.
        services_.runProgram = [this](const std::vector<std::string>& argv) {
            runs_.push_back(argv);
            return true;
        };
        // These counters show how many times Apply asked for a watcher rearm or an idle-timer
        // restart.
        services_.rearmWatcher = [this] { ++rearms_; };
        services_.restartIdleTimer = [this] { ++idleRestarts_; };
        // With a token device configured, the removal controls start enabled. One test replaces
        // this lambda before Open.
        services_.tokenDeviceConfigured = [] { return true; };
        services_.hotKeys = &hotKeys_;
    }

    // A page made afresh, as the sheet makes it when first shown.
    void Open(PageMaker make, int templateId) {
        // The page holds a reference to GeneralOptions, so the old page is destroyed before the
        // options it refers to are replaced.
        page_.reset();
        options_ = std::make_unique<GeneralOptions>(services_);
        page_ = make(*options_, nullptr);
        // The form is found by the object name that dialogs::IdName gives the template id.
        form_ = page_->findChild<QWidget*>(dialogs::IdName(templateId));
        ASSERT_NE(form_, nullptr);
    }
    QWidget* Control(int id) const { return dialogs::ControlById(form_, id); }
    void Click(int id) const {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        ASSERT_NE(button, nullptr) << id;
        // click() emits clicked, so the page runs Changed just as it does for a user's click.
        button->click();
    }
    bool Checked(int id) const {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        return button != nullptr && button->isChecked();
    }
    // setText alone emits neither textEdited nor editingFinished. Both are emitted by hand to act
    // as typing followed by leaving the field, and the page completes its values only on
    // editingFinished.
    void Type(int id, const QString& text) const {
        auto* edit = qobject_cast<QLineEdit*>(Control(id));
        ASSERT_NE(edit, nullptr) << id;
        edit->setText(text);
        emit edit->textEdited(text);
        emit edit->editingFinished();
    }
    // Returns an empty string when the control is not a line edit, so a check on its text fails
    // instead of crashing.
    QString Text(int id) const {
        auto* edit = qobject_cast<QLineEdit*>(Control(id));
        return edit != nullptr ? edit->text() : QString();
    }

    // These are set before Open, because Open builds GeneralOptions from them.
    OptionsServices services_;
    AcceptingHotKeys hotKeys_;
    std::unique_ptr<GeneralOptions> options_;
    std::unique_ptr<OptionsPage> page_;
    QWidget* form_ = nullptr;
    std::vector<std::vector<std::string>> runs_;
    int rearms_ = 0;
    int idleRestarts_ = 0;
    // Records the boxes shown while the fixture lives; tests check that none appeared.
    RecordingBoxes boxes_;
};

// One control of a page: set it, then the reader and the fresh page agree.
struct RoundTrip {
    const char* name;
    // Acts on a freshly opened page the way a user would.
    std::function<void(OptionPagesTest&)> set;
    // Checks the stored value through the program's own reader, without using the page.
    std::function<bool()> stored;
    // Checks what a page made afresh shows.
    std::function<bool(OptionPagesTest&)> shown;
};

// The state root is kept from row to row, so rows build on each other. "previous disk" needs the
// image that "new disk" created, and "switched off" needs a disk that is on.
void RunRoundTrips(OptionPagesTest& test, PageMaker make, int templateId, const std::vector<RoundTrip>& rows) {
    for (const RoundTrip& row : rows) {
        SCOPED_TRACE(row.name);
        test.Open(make, templateId);
        row.set(test);
        // A set that changes nothing fails here, before Apply.
        EXPECT_TRUE(test.page_->HasChanges());
        ASSERT_TRUE(test.page_->Apply());
        // After Apply the page's baseline is the new values, so nothing is pending.
        EXPECT_FALSE(test.page_->HasChanges());
        EXPECT_TRUE(row.stored());
        test.Open(make, templateId);
        EXPECT_TRUE(row.shown(test));
        // The page made afresh must start with nothing to apply.
        EXPECT_FALSE(test.page_->HasChanges());
    }
}

TEST_F(OptionPagesTest, TemporaryDiskControlsReachTheirReadersAndComeBack) {
    const std::string image = (root() / "home/scratch.grd").string();
    const QString qimage = QString::fromStdString(image);
    RunRoundTrips(
        *this, MakeTempDiskPage, 247,
        {
            {"page file 1236", [](OptionPagesTest& t) { t.Click(1236); },
             [] { return volume::GetClearPageFileAtShutdown(); }, [](OptionPagesTest& t) { return t.Checked(1236); }},
            {"new disk 1237 1238 1241 1242 3060",
             [&](OptionPagesTest& t) {
                 // Turns the disk on and picks a new disk; the typed size and names then replace
                 // the completed defaults.
                 t.Click(1237);
                 t.Click(1238);
                 t.Type(1241, "3");
                 t.Type(1242, qimage);
                 t.Type(3060, "T:");
             },
             [&] {
                 // The mount point is stored as typed, and the size as typed in megabytes.
                 return volume::GetTemp() && !volume::GetTempOldDisk() && volume::GetTempSize() == 3 &&
                        volume::GetTempFileName() == image && volume::GetTempDriveFolder() == "T:";
             },
             [&](OptionPagesTest& t) {
                 return t.Checked(1237) && t.Checked(1238) && t.Text(1241) == "3" && t.Text(1242) == qimage &&
                        t.Text(3060) == "T:" && t.Control(1241)->isEnabled();
             }},
            {"previous disk 1239", [](OptionPagesTest& t) { t.Click(1239); }, [] { return volume::GetTempOldDisk(); },
             [](OptionPagesTest& t) {
                 // A previous disk shows an empty size field and disables it; Read then gives size
                 // 0.
                 return t.Checked(1239) && t.Text(1241).isEmpty() && !t.Control(1241)->isEnabled();
             }},
            {"folders 1130",
             [](OptionPagesTest& t) {
                 auto* list = qobject_cast<QListWidget*>(t.Control(1130));
                 // setCheckState emits itemChanged, which runs Changed as a user's toggle would.
                 list->item(0)->setCheckState(Qt::Checked);
                 list->item(4)->setCheckState(Qt::Checked);
             },
             [] {
                 // Bit 1 was never checked, so the other rows' bits stay clear.
                 return volume::IsFolderRedirected(0) && volume::IsFolderRedirected(4) &&
                        !volume::IsFolderRedirected(1);
             },
             [](OptionPagesTest& t) {
                 auto* list = qobject_cast<QListWidget*>(t.Control(1130));
                 return list->item(0)->checkState() == Qt::Checked && list->item(4)->checkState() == Qt::Checked;
             }},
            {"switched off 1237", [](OptionPagesTest& t) { t.Click(1237); }, [] { return !volume::GetTemp(); },
             [](OptionPagesTest& t) { return !t.Checked(1237) && !t.Control(1242)->isEnabled(); }},
        });
}

TEST_F(OptionPagesTest, CookiesAndFavoritesAreShownDisabledAndTheirBitsKept) {
    // Bit 2 belongs to Cookies and is set before the page opens. Its row is disabled but must show
    // the stored check.
    ASSERT_EQ(volume::SetFolderRedirected(2, true), 0u);
    Open(MakeTempDiskPage, 247);
    auto* list = qobject_cast<QListWidget*>(Control(1130));
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->item(2)->text(), "Cookies");
    EXPECT_FALSE(list->item(2)->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(list->item(3)->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
    // Turning the disk on completes the empty fields: the default image and a size of 100.
    Click(1237);
    EXPECT_FALSE(Text(1242).isEmpty()) << "the default image named";
    EXPECT_EQ(Text(1241), "100");
    ASSERT_TRUE(page_->Apply());
    // The disabled row's bit survives Apply, because Read reads every row's check state.
    EXPECT_TRUE(volume::IsFolderRedirected(2));
    EXPECT_EQ(volume::GetTempFileName(), (root() / "home/cvscratch.grd").string());
}

TEST_F(OptionPagesTest, TheEnrolmentToolRunsAfterTheValuesAndTheTemporaryDiskProgramWhenSwitchedOff) {
    Open(MakeTempDiskPage, 247);
    Click(1237);
    // The name is typed while the path does not exist. It is made a folder before Apply, so
    // Apply's check finds a folder.
    Type(1242, QString::fromStdString((root() / "home/folder").string()));
    fs::create_directories(root() / "home/folder");
    // A folder as the image is refused, and no program may run.
    EXPECT_FALSE(page_->Apply());
    EXPECT_TRUE(runs_.empty()) << "nothing runs on a refused Apply";

    Type(1242, QString::fromStdString((root() / "home/scratch.grd").string()));
    ASSERT_TRUE(page_->Apply());
    // With the disk on, only the enrolment tool runs; cvscratch runs only once the disk is
    // switched off.
    EXPECT_EQ(runs_, (std::vector<std::vector<std::string>>{{"Gatemere", "/INSTALL"}}));
    EXPECT_FALSE(options_->rebootRequired) << "the disk comes at the next session, no restart";

    runs_.clear();
    Click(1237);
    ASSERT_TRUE(page_->Apply());
    // Switching off runs both programs, the enrolment tool first.
    EXPECT_EQ(runs_, (std::vector<std::vector<std::string>>{{"Gatemere", "/INSTALL"}, {"cvscratch"}}));
}

TEST_F(OptionPagesTest, DismountingControlsReachTheirReadersAndComeBack) {
    RunRoundTrips(*this, MakeDismountPage, 134,
                  {
                      {"idle 1006 1004",
                       [](OptionPagesTest& t) {
                           t.Click(1006);
                           // Checking the idle box and typing 25 stores a timeout of 25.
                           t.Type(1004, "25");
                       },
                       [] { return volume::GetTimeout() == 25; },
                       [](OptionPagesTest& t) { return t.Checked(1006) && t.Text(1004) == "25"; }},
                      {"token removal 1425 1426",
                       [](OptionPagesTest& t) {
                           t.Click(1425);
                           t.Type(1426, "45");
                       },
                       [] { return volume::GetRedBtn() && volume::GetRedBtnTime() == 45; },
                       [](OptionPagesTest& t) {
                           // The dismount-script box 1427 is expected to be enabled once token
                           // removal is on.
                           return t.Checked(1425) && t.Text(1426) == "45" && t.Control(1427)->isEnabled();
                       }},
                      {"dismount script 1427", [](OptionPagesTest& t) { t.Click(1427); },
                       [] { return volume::GetDismountRun(); }, [](OptionPagesTest& t) { return t.Checked(1427); }},
                      {"screen lock 1129 1130",
                       [](OptionPagesTest& t) {
                           t.Click(1129);
                           t.Click(1130);
                       },
                       [] { return volume::GetLockScreen() && volume::GetLockScreenIfMounted(); },
                       [](OptionPagesTest& t) { return t.Checked(1129) && t.Checked(1130); }},
                      {"dismount-all binding 1420 1421 1424",
                       [](OptionPagesTest& t) {
                           t.Click(1420);
                           t.Click(1421);
                           // 1421 starts checked, so this click clears it. The round trip expects
                           // bit 16 of the stored key to be 0 and the low 16 bits to hold 'D'.
                           t.form_->findChild<HotKeyField*>("1424")->SetVirtualKey('D');
                       },
                       [] {
                           return volume::GetForceDismount() && (volume::GetHotKey() & 0xFFFF) == 'D' &&
                                  (volume::GetHotKey() >> 16 & 1) == 0;
                       },
                       [](OptionPagesTest& t) {
                           return t.Checked(1420) && !t.Checked(1421) &&
                                  t.form_->findChild<HotKeyField*>("1424")->virtualKey() == 'D';
                       }},
                  });
    // Over the five applies, exactly one idle-timer restart and one watcher rearm are expected.
    EXPECT_EQ(idleRestarts_, 1);
    EXPECT_EQ(rearms_, 1);
    ASSERT_NE(form_->findChild<HotKeyField*>("1424"), nullptr) << "the key field is a hot-key field";
}

TEST_F(OptionPagesTest, TheIdleBoxOverAnEmptyFieldGivesTenAndZeroKeepsThePage) {
    Open(MakeDismountPage, 134);
    Click(1006);
    // Checking the idle box over an empty field fills it with 10.
    EXPECT_EQ(Text(1004), "10");
    EXPECT_TRUE(Control(1004)->isEnabled());
    Type(1004, "0");
    // A timeout of 0 keeps the page open, and nothing is stored or restarted.
    EXPECT_FALSE(page_->Apply());
    EXPECT_EQ(volume::GetTimeout(), 0u);
    EXPECT_EQ(idleRestarts_, 0);
    Click(1006);
    // Clearing the box disables the minutes field again.
    EXPECT_FALSE(Control(1004)->isEnabled());
}

TEST_F(OptionPagesTest, WithoutATokenDeviceTheRemovalControlsAreDisabled) {
    // Replaced before Open, because the pages read the device's presence when they are built.
    services_.tokenDeviceConfigured = [] { return false; };
    Open(MakeDismountPage, 134);
    EXPECT_FALSE(Control(1425)->isEnabled());
    EXPECT_FALSE(Control(1129)->isEnabled());
    Open(MakeAutoMountPage, 2201);
    EXPECT_FALSE(Control(1123)->isEnabled());
    // Without a device, the automount switch is disabled and shown off.
    EXPECT_FALSE(Checked(1123));
}

TEST_F(OptionPagesTest, AutomaticMountsSwitchAndListReachTheirReaders) {
    AutoMountList list;
    AutoMountEntry entry;
    entry.File = (root() / "one.grd").string();
    entry.MountPointName = "T:";
    ASSERT_TRUE(entry.SetCheckParamText("token:Ione"));
    // Add returns nullptr on success; the entry is saved before any page opens.
    ASSERT_EQ(list.Add(entry), nullptr);
    ASSERT_EQ(list.Save(), 0u);

    RunRoundTrips(*this, MakeAutoMountPage, 2201,
                  {{"mount on insertion 1123", [](OptionPagesTest& t) { t.Click(1123); },
                    [] { return !volume::GetAutomountEnabled(); },
                    [](OptionPagesTest& t) { return !t.Checked(1123) && !t.Control(2204)->isEnabled(); }}});
    EXPECT_EQ(rearms_, 1);

    // Turning mounting back on, without Apply, enables the list again for the checks that follow.
    Click(1123);
    auto* view = qobject_cast<QTreeWidget*>(Control(2204));
    ASSERT_EQ(view->topLevelItemCount(), 1);
    EXPECT_EQ(view->columnCount(), 2);
    EXPECT_EQ(view->topLevelItem(0)->text(0), "T:");
    // Delete (2203) is enabled only while a row is selected.
    EXPECT_FALSE(Control(2203)->isEnabled()) << "no row selected";
    view->setCurrentItem(view->topLevelItem(0));
    ASSERT_TRUE(Control(2203)->isEnabled());
    // Deleting takes effect in the stored list at once, without Apply and without a question box.
    Click(2203);
    EXPECT_EQ(view->topLevelItemCount(), 0);
    list.Load();
    EXPECT_EQ(list.Size(), 0u) << "deleted without a question";
    EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(OptionPagesTest, AUserWhoMayNotWriteMachineValuesIsToldTheControlPutBackThePageKept) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    // A page that takes itself for root's (its controls open) still meets a
    // hive it may not write.
    services_.canWriteMachineHive = [] { return true; };
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [this] {
        RecordingBoxes boxes;
        Open(MakeDismountPage, 134);
        Click(1006);
        // Each refused Apply puts the control back: the idle box is unchecked and its field empty
        // again.
        if (page_->Apply() || Checked(1006) || !Text(1004).isEmpty()) return 1;
        Open(MakeAutoMountPage, 2201);
        Click(1123);
        if (page_->Apply() || !Checked(1123)) return 2;
        // Each of the two refusals shows one box telling the user the value cannot be written.
        return boxes.Texts() == std::vector<std::string>(2, "STR_CANT_WRITE_REGISTRY") ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace cv::hub
