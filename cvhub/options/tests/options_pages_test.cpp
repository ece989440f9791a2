// The general, key sources and decoy pages: every control stored where the
// program's readers find it and shown again when the sheet reopens, refused
// input kept on the page, and a failed write told with the control put back.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QApplication>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "cvhub/dialogs/key_manager_call.h"
#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/hot_key_codes.h"
#include "cvhub/options/options_page_table.h"
#include "cvhub/options/options_sheet.h"
#include "platform/dialogs/dialog_template.h"
#include "tests/support/as_user.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// Indices of the sheet's tabs in their order; the tests use them both to open the sheet at a page
// and to compare against the current tab index.
constexpr int kGeneral = 0;
constexpr int kTempDisk = 1;
constexpr int kKeySources = 2;
constexpr int kDismount = 3;
constexpr int kAutoMount = 4;
constexpr int kDecoy = 5;

// A sheet opened at one page, as the panel opens it.
struct OpenSheet {
    // The sheet is built over the caller's options and opened at the given page. The lookups below
    // search the whole sheet, not one page, so a control id is found wherever it sits.
    explicit OpenSheet(GeneralOptions& options, int page) : sheet(options, OptionsPageTable(true), page) {}

    // Controls are found by an object name equal to their decimal id. A missing control or one of
    // another type gives null.
    QAbstractButton* Box(int id) { return sheet.findChild<QAbstractButton*>(QString::number(id)); }
    QLineEdit* Edit(int id) { return sheet.findChild<QLineEdit*>(QString::number(id)); }
    // The ASSERT inside this void helper returns only from Click, so a test that calls it carries
    // on past a missing control.
    void Click(int id) {
        QAbstractButton* box = Box(id);
        ASSERT_NE(box, nullptr) << id;
        box->click();
    }

    OptionsSheetDialog sheet;
};

// One check box, the page it sits on, and a reader that returns the stored value the box should
// show, negated where the box means the opposite of the stored flag, as 11110 does.
struct BoxRow {
    int page;
    int id;
    std::function<bool()> reader;
};

const BoxRow kBoxRows[] = {
    {kGeneral, 1124, [] { return volume::GetDontCreateImageLinks() != 0; }},
    {kGeneral, 1165, [] { return volume::GetDontSaveBrowseHistory() != 0; }},
    {kGeneral, 3004, [] { return volume::GetDontSaveMountParameters() != 0; }},
    {kGeneral, 11110, [] { return !volume::GetCVNewInterface(); }},
    {kGeneral, 1111, [] { return volume::GetStartup(); }},
    {kGeneral, 1112, [] { return volume::GetTrayIcon(); }},
    {kGeneral, 1121, [] { return volume::GetAutomount(); }},
    {kDecoy, 1250, [] { return volume::GetFalseWarning(); }},
    {kDecoy, 1256, [] { return volume::GetNoSafeDetachKey(); }},
    {kDecoy, 1251, [] { return volume::GetFalseMount(); }},
    {kDecoy, 1254, [] { return volume::GetFalseDestroy(); }},
    {kDecoy, 1260, [] { return volume::GetFalseDestroyKey(); }},
};

// Each row gets its own state root, so one row's write never sets up the next row's starting
// state.
TEST(OptionsPages, EveryBoxIsStoredForItsReaderAndShownAgain) {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's options are stored by root only";
    for (const BoxRow& row : kBoxRows) {
        test::ScopedStateRoot root;
        volume::testing::RecordingBoxes boxes;
        GeneralOptions options({});
        // Decoy rows fill the folder edit so that Apply is not refused for lack of a folder, which
        // is what happens when 1251 is turned on with the edit empty.
        const fs::path decoys = fs::path(std::getenv("CRYVANE_ROOT")) / "decoys";
        bool shownBefore = false;
        {
            // The scope closes the sheet before the reader and the reopened sheet are checked, so
            // the second sheet reads only what was stored.
            OpenSheet open(options, row.page);
            ASSERT_NE(open.Box(row.id), nullptr) << row.id;
            shownBefore = open.Box(row.id)->isChecked();
            EXPECT_EQ(shownBefore, row.reader()) << row.id;
            open.Click(row.id);
            if (row.page == kDecoy) open.Edit(1257)->setText(QString::fromStdString(decoys.string()));
            // An ASSERT here ends the whole test, not just this row.
            ASSERT_TRUE(open.sheet.ApplyPages()) << row.id;
        }
        EXPECT_EQ(row.reader(), !shownBefore) << row.id;
        OpenSheet reopened(options, row.page);
        EXPECT_EQ(reopened.Box(row.id)->isChecked(), !shownBefore) << row.id;
        // Of all the rows, only 11110 makes the sheet show a message box on Apply.
        EXPECT_EQ(boxes.Texts().size(), row.id == 11110 ? 1U : 0U) << row.id;
    }
}

TEST(OptionsPages, TheDecoyFolderIsNeededMadeAndStored) {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's options are stored by root only";
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    GeneralOptions options({});
    const fs::path folder = fs::path(std::getenv("CRYVANE_ROOT")) / "new" / "decoys";
    OpenSheet open(options, kDecoy);
    open.Click(1251);
    // With 1251 on and no folder given, Apply is refused with the folder prompt and the flag is
    // not stored.
    EXPECT_FALSE(open.sheet.ApplyPages());
    EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"STR_INPUT_FALSEDISKSDIR"}));
    EXPECT_FALSE(volume::GetFalseMount());
    // A regular file as a parent makes the path below it unusable, which gives the invalid-name
    // box.
    const fs::path file = fs::path(std::getenv("CRYVANE_ROOT")) / "a-file";
    std::ofstream(file) << "x";
    open.Edit(1257)->setText(QString::fromStdString((file / "below").string()));
    EXPECT_FALSE(open.sheet.ApplyPages());
    EXPECT_EQ(boxes.Texts().back(), "STR_INVALID_DIRNAME");
    // Neither "new" nor "decoys" exists yet; Apply is expected to create the whole path as a
    // directory.
    open.Edit(1257)->setText(QString::fromStdString(folder.string()));
    EXPECT_TRUE(open.sheet.ApplyPages());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(volume::GetFalseMount());
    EXPECT_EQ(volume::GetFalseDir(), folder.string());
    // With none of its users on the folder is not shown, and stays stored.
    open.Click(1251);
    ASSERT_TRUE(open.sheet.ApplyPages());
    OpenSheet reopened(options, kDecoy);
    EXPECT_TRUE(reopened.Edit(1257)->text().isEmpty());
    reopened.Click(1256);
    ASSERT_TRUE(reopened.sheet.ApplyPages());
    EXPECT_EQ(volume::GetFalseDir(), folder.string());
}

TEST(OptionsPages, ImageLinksOffRemovesOnlyTheLinks) {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's options are stored by root only";
    test::ScopedStateRoot root;
    // XDG_DATA_HOME is pointed inside the state root so the link cleanup runs on a folder the test
    // builds.
    const fs::path data = fs::path(std::getenv("CRYVANE_ROOT")) / "data";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    const fs::path folder = data / "Orvanta" / "Cryvane";
    fs::create_directories(folder);
    // There are three entries: a real image, a regular file that only has the .lnk suffix, and a
    // symbolic link. Only the symbolic link may go.
    std::ofstream(folder / "mine.grd") << "the user's image";
    std::ofstream(folder / "notes.lnk") << "not a link";
    fs::create_symlink(folder / "mine.grd", folder / "mine.lnk");
    GeneralOptions options({});
    {
        OpenSheet open(options, kGeneral);
        // The box is first stored unchecked, so the following click is a real turn to checked, the
        // stored "don't create links" state, and that change is the one that removes the links.
        if (open.Box(1124)->isChecked()) open.Click(1124);
        ASSERT_TRUE(open.sheet.ApplyPages());
        open.Click(1124);
        ASSERT_TRUE(open.sheet.ApplyPages());
    }
    // symlink_status is used because exists() on the link would follow it to mine.grd, which still
    // exists.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "mine.lnk")));
    EXPECT_TRUE(fs::exists(folder / "mine.grd"));
    EXPECT_TRUE(fs::exists(folder / "notes.lnk"));
    ::unsetenv("XDG_DATA_HOME");
}

// This test runs without root, since the key sources are stored as the user's default key mode and
// not in the machine's options.
TEST(OptionsPages, TheKeySourcesAreTheUsersDefaultKeyMode) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    GeneralOptions options({});
    const std::string keyFile = (fs::path(std::getenv("CRYVANE_ROOT")) / "my.key").string();
    {
        OpenSheet open(options, kKeySources);
        // The box is made checked whatever its starting state, so the emptied path is required and
        // Apply must refuse it.
        if (!open.Box(1135)->isChecked()) open.Click(1135);
        open.Edit(1136)->clear();
        EXPECT_FALSE(open.sheet.ApplyPages());
        // A refused Apply keeps the sheet on the page that holds the bad input.
        EXPECT_EQ(open.sheet.Tabs()->currentIndex(), kKeySources);
        open.Edit(1136)->setText(QString::fromStdString(keyFile));
        // HasChanges is true after the edit and false after a successful Apply.
        EXPECT_TRUE(open.sheet.Page(kKeySources)->HasChanges());
        ASSERT_TRUE(open.sheet.ApplyPages());
        EXPECT_FALSE(open.sheet.Page(kKeySources)->HasChanges());
    }
    // The saved value is read back through KeyModeSetting, the same place the program loads the
    // user's default from.
    volume::KeyModeSetting saved;
    ASSERT_TRUE(saved.LoadDefault());
    EXPECT_EQ(saved.KeyFilePath(), keyFile);
    OpenSheet reopened(options, kKeySources);
    EXPECT_TRUE(reopened.Box(1135)->isChecked());
    EXPECT_EQ(reopened.Edit(1136)->text().toStdString(), keyFile);
}

// Button 1131 runs the token settings: stored with no token device left, the
// token-removal dismount goes off; stored, the watcher is re-armed; cancelled,
// nothing changes. The library's own dialog (102) opens over the sheet.
TEST(OptionsPages, TokenSettingsSwitchOffTheRemovalDismountWithoutADeviceAndRearmTheWatcher) {
    if (::geteuid() != 0) GTEST_SKIP() << "the machine's options are stored by root only";
    // settings is installed as the token settings call and returns whether the user stored.
    // deviceLeft answers whether a token device is still configured. redBtnAfter and rearmed are
    // the expected removal-dismount flag and the expected re-arm count.
    struct Row {
        const char* name;
        std::function<bool(QWidget*)> settings;
        bool deviceLeft;
        bool redBtnAfter;
        int rearmed;
    };
    // Set from the timer below, only by the last row, and checked after the loop.
    QWidget* settingsOwner = nullptr;
    // The zero-delay timer fires once the library's modal loop is running. It finds the visible
    // top-level window named 102, records the window that owns it, and presses its control 2 so
    // the call returns as cancelled.
    const auto library = [&](QWidget* owner) {
        QTimer::singleShot(0, [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->objectName() != QStringLiteral("102") || !top->isVisible()) continue;
                settingsOwner = top->parentWidget() != nullptr ? top->parentWidget()->window() : nullptr;
                if (auto* cancel = qobject_cast<QAbstractButton*>(dialogs::ControlById(top, 2))) cancel->click();
            }
        });
        return RunTokenSettings(owner, cv::testing::DistDir() + "/libcvwarden.so");
    };
    const Row rows[] = {
        {"stored, no device", [](QWidget*) { return true; }, false, false, 1},
        {"stored, a device", [](QWidget*) { return true; }, true, true, 1},
        {"cancelled", [](QWidget*) { return false; }, false, true, 0},
        {"the library, cancelled", library, false, true, 0},
    };
    for (const Row& row : rows) {
        test::ScopedStateRoot root;
        volume::testing::RecordingBoxes boxes;
        // Every row starts with the removal dismount on, so only the stored no-device case can
        // turn it off.
        ASSERT_EQ(volume::SetRedBtn(true), 0U);
        int rearmed = 0;
        OptionsServices services;
        services.tokenSettings = row.settings;
        services.tokenDeviceConfigured = [&] { return row.deviceLeft; };
        services.rearmWatcher = [&] { ++rearmed; };
        GeneralOptions options(services);
        OpenSheet open(options, kKeySources);
        // The click runs the whole flow at once; no Apply is needed for the flag or the re-arm to
        // take effect.
        open.Click(1131);
        EXPECT_EQ(volume::GetRedBtn(), row.redBtnAfter) << row.name;
        EXPECT_EQ(rearmed, row.rearmed) << row.name;
        // No row, stored or cancelled, shows a message box.
        EXPECT_TRUE(boxes.shown.empty()) << row.name;
    }
    EXPECT_NE(settingsOwner, nullptr) << "the library's dialog 102 did not open over the sheet";
}

// A user who is not root: every control that stores a machine value is greyed
// from the start, with the reason on its page; the user's own stay open.
// Cancel asks nothing, and nothing is refused at Apply.
struct LockRow {
    // Fields: the page, a control that stores a machine value and must be greyed, and a control of
    // the user's own that must stay enabled, or 0 when the page has none.
    int page;
    int greyed;  // a control of the machine's
    int open;    // a control of the user's own, 0: none on the page
};

const LockRow kLockRows[] = {
    {kGeneral, 1124, 0},  {kTempDisk, 1236, 1237}, {kKeySources, 1131, 1132},
    {kDismount, 1006, 0}, {kAutoMount, 2205, 0},   {kDecoy, 1250, 0},
};

// Returns 0 on success or a code naming the first failed check: 1 for a missing page, 10, 20 or 30
// plus the page for the note, the greyed control and the user's control, and 2, 3 and 4 for Apply
// and the boxes. A single number lets the caller check it with one EXPECT.
int GreyedForAUser() {
    volume::testing::RecordingBoxes boxes;
    GeneralOptions options({});
    OpenSheet open(options, kGeneral);
    for (const LockRow& row : kLockRows) {
        // Each tab is made current before its page and controls are inspected.
        open.sheet.Tabs()->setCurrentIndex(row.page);
        OptionsPage* page = open.sheet.Page(row.page);
        if (page == nullptr) return 1;
        const auto* note = page->findChild<QLabel*>(QString::fromLatin1(kRootOnlyNoteName));
        if (note == nullptr || note->text().toStdString() != "STR_NOT_ADMIN") return 10 + row.page;
        const auto* greyed = page->findChild<QWidget*>(QString::number(row.greyed));
        if (greyed == nullptr || greyed->isEnabled()) return 20 + row.page;
        if (row.open != 0) {
            const auto* own = page->findChild<QWidget*>(QString::number(row.open));
            if (own == nullptr || !own->isEnabled()) return 30 + row.page;
        }
    }
    if (!open.sheet.ApplyPages()) return 2;
    if (!boxes.shown.empty()) return 3;
    COptionsSheet sheet({});
    // Whatever modal is active when the timer fires is cancelled through its button named 2. The
    // check after Run is that cancelling asks nothing.
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            if (auto* cancel = modal->findChild<QAbstractButton*>(QStringLiteral("2"))) cancel->click();
        }
    });
    sheet.Run(nullptr, 37);
    return boxes.shown.empty() ? 0 : 4;
}

TEST(OptionsPages, AUserSeesTheMachineOptionsGreyedWithTheReasonAndIsAskedNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    test::ScopedStateRoot root;
    // Opening the state root to all users lets the unprivileged user reach the settings below it.
    fs::permissions(std::getenv("CRYVANE_ROOT"), fs::perms::all, fs::perm_options::add);
    ASSERT_EQ(volume::SetFalseWarning(false), 0U);  // the machine's settings exist, written by root
    EXPECT_EQ(cvdrv::testing::AsUser(cvdrv::testing::kNobody, [] { return GreyedForAUser(); }), 0);
}

TEST(OptionsPages, AUserWhoMayNotWriteTheMachineOptionsIsToldAndTheBoxPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    test::ScopedStateRoot root;
    fs::permissions(std::getenv("CRYVANE_ROOT"), fs::perms::all, fs::perm_options::add);
    ASSERT_EQ(volume::SetFalseWarning(false), 0U);  // the machine's settings exist, written by root
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [] {
        volume::testing::RecordingBoxes boxes;
        // A page that takes itself for root's (its controls open) still
        // meets a hive it may not write.
        OptionsServices services;
        // Forced true so the page enables its controls while the process still cannot write the
        // machine's hive.
        services.canWriteMachineHive = [] { return true; };
        GeneralOptions options(services);
        OpenSheet open(options, kDecoy);
        const bool before = open.Box(1250)->isChecked();
        open.Click(1250);
        if (open.sheet.ApplyPages()) return 1;
        // A refused write must put the box back to what it showed before the click.
        if (open.Box(1250)->isChecked() != before) return 2;
        if (boxes.Texts() != std::vector<std::string>{"STR_CANT_WRITE_REGISTRY"}) return 3;
        if (volume::GetFalseWarning() != before) return 4;
        return 0;
    });
    EXPECT_EQ(result, 0);
}

// Grants every combination and records the live grabs.
class GrantingRegistrar : public HotKeyRegistrar {
public:
    // Every request is granted, and grabs keeps the packed combination per id, so it always holds
    // exactly the live registrations.
    uint32_t Register(int id, uint32_t packed) override {
        grabs[id] = packed;
        return kHotKeyOk;
    }
    void Unregister(int id) override { grabs.erase(id); }

    std::map<int, uint32_t> grabs;
};

// The hot-key bindings: page, check box, key field, their stored values and
// the live grab's id.
struct HotKeyRow {
    // boxValue and keyValue are the stored value names of the check box and of the key binding.
    int page;
    int boxId;
    int fieldId;
    const char* boxValue;
    const char* keyValue;
    int hotKeyId;
};

const HotKeyRow kHotKeyRows[] = {
    {kGeneral, 1112, 1116, "TrayIcon", "HotKeyMainWnd", kHotKeyShowWindow},
    {kGeneral, 1121, 1120, "Automount", "HotKeyMount", kHotKeyAutomount},
    {kDismount, 1420, 1424, "ForceDismount", "HotKey", kHotKeyDismountAll},
};

// The binding written as root before each case; its key field is expected to show it as "A".
constexpr uint32_t kCtrlAltA = 0x00030041;

// Reads a machine-hive value under the main key, used to confirm a refused change left the stored
// binding alone.
uint32_t StoredDword(const char* name) {
    return volume::ReadRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, name);
}

// As a user who may not write the machine's options: a changed key or box of
// each binding is refused with the box, the controls show the stored binding
// again, the live grab is the stored one and the page has no changes left.
int RefusedHotKeyChange(const HotKeyRow& row, bool changeBox) {
    // Returns 0 on success or the number of the first failed check, so it can be run as another
    // user and reported as a plain result.
    volume::testing::RecordingBoxes boxes;
    GrantingRegistrar registrar;
    OptionsServices services;
    services.hotKeys = &registrar;
    services.canWriteMachineHive = [] { return true; };  // the controls open, the hive still root's
    GeneralOptions options(services);
    OpenSheet open(options, row.page);
    auto* field = open.sheet.findChild<HotKeyField*>(QString::number(row.fieldId));
    QAbstractButton* box = open.Box(row.boxId);
    if (field == nullptr || box == nullptr) return 1;
    const bool boxBefore = box->isChecked();
    // Either the box is toggled or the key is changed by typing B into the field; each must count
    // as a change to the page.
    if (changeBox) {
        box->click();
    } else {
        QTest::keyClick(field, Qt::Key_B);
    }
    if (!open.sheet.Page(row.page)->HasChanges()) return 2;
    if (open.sheet.ApplyPages()) return 3;
    if (boxes.Texts() != std::vector<std::string>{"STR_CANT_WRITE_REGISTRY"}) return 4;
    // A field showing "A" again means the control is back on the stored binding, not on the typed
    // B.
    if (box->isChecked() != boxBefore || field->text() != "A") return 5;
    if (StoredDword(row.keyValue) != kCtrlAltA) return 6;
    // The live grab is compared only for a key change, where the refused B must not have replaced
    // the stored combination.
    if (!changeBox && registrar.grabs[row.hotKeyId] != kCtrlAltA) return 7;
    // After the refusal the page must hold no changes, so a later Apply does not retry the
    // rejected value.
    if (open.sheet.Page(row.page)->HasChanges()) return 8;
    return 0;
}

// Each binding is tried twice, once changing the key and once the box, each time in a fresh root
// where the stored binding was written as root.
TEST(OptionsPages, AFailedHotKeyWriteIsToldAndTheBindingPutBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    for (const HotKeyRow& row : kHotKeyRows) {
        for (const bool changeBox : {false, true}) {
            test::ScopedStateRoot root;
            fs::permissions(std::getenv("CRYVANE_ROOT"), fs::perms::all, fs::perm_options::add);
            ASSERT_EQ(volume::WriteRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, row.keyValue, kCtrlAltA),
                      0U);
            const int result =
                cvdrv::testing::AsUser(cvdrv::testing::kNobody, [&] { return RefusedHotKeyChange(row, changeBox); });
            EXPECT_EQ(result, 0) << row.keyValue << (changeBox ? " box" : " key");
            // Read back as root after the unprivileged run, to confirm nothing reached the
            // machine's hive.
            EXPECT_EQ(StoredDword(row.keyValue), kCtrlAltA) << row.keyValue;
        }
    }
}

}  // namespace
}  // namespace cv::hub
