// The key-source group bound to a dialog's controls: enabling, key modes,
// passwords, token objects, saved key modes and the key-file browse.
#include "widgets/key_input_group.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <memory>

#include "platform/dialogs/dialog_template.h"
#include "tests/support/qt_application.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/user_root.h"
#include "volume/keys/secure_memory.h"
#include "tests/support/token_stand_in.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/key_path_settings.h"

namespace cv::volume {
namespace {

using testing::RecordingBoxes;
using testing::TokenStandIn;

// The ids of the mount dialog's group, a confirmation and an extra box.
enum : int {
    // Each control is named with its id through dialogs::IdName, so ControlById finds it both for
    // the group's Find and for the fixture's lookups.
    kPasswordRadio = 1149,
    kPasswordEdit = 1150,
    kConfirmLabel = 1151,
    kConfirmEdit = 1152,
    kTokenRadio = 1174,
    kObjectList = 3005,
    kKeyFileRadio = 1170,
    kKeyFileEdit = 1153,
    kBrowse = 1154,
    kExtraCheck = 1200,
    kExtraEdit = 1201,
    kExtraFurther = 1202,
};

// Binds every control above. The confirmation ids are always set, but hasConfirmation decides
// whether Init binds them, and typeLetter picks which token objects are listed.
KeyInputLayout Layout(char typeLetter = 'I', bool confirmation = false) {
    KeyInputLayout layout =
        SourceControls(kPasswordRadio, kPasswordEdit, kTokenRadio, kObjectList, kKeyFileRadio, kKeyFileEdit, kBrowse);
    layout.confirmationLabel = kConfirmLabel;
    layout.confirmationEdit = kConfirmEdit;
    layout.hasConfirmation = confirmation;
    layout.typeLetter = typeLetter;
    return layout;
}

template <typename T>
T* Add(QDialog& dialog, QGridLayout& grid, int id, int row, int column) {
    // Parented to the dialog, which owns and deletes the control, and named by its id so that both
    // the group and the fixture can look it up.
    auto* control = new T(&dialog);
    control->setObjectName(dialogs::IdName(id));
    grid.addWidget(control, row, column);
    return control;
}

class KeyInputGroupTest : public testing::UserRootTest {
protected:
    void SetUp() override {
        // Every control exists in every test; a layout that leaves one out does so through flags
        // such as hasPasswordEdit, not by removing the widget. Check boxes serve as the choices so
        // that each can be clicked on and off.
        UserRootTest::SetUp();
        auto* grid = new QGridLayout(&dialog_);
        Add<QCheckBox>(dialog_, *grid, kPasswordRadio, 0, 0);
        Add<QLineEdit>(dialog_, *grid, kPasswordEdit, 0, 1);
        Add<QLabel>(dialog_, *grid, kConfirmLabel, 1, 0);
        Add<QLineEdit>(dialog_, *grid, kConfirmEdit, 1, 1);
        Add<QCheckBox>(dialog_, *grid, kTokenRadio, 2, 0);
        Add<QComboBox>(dialog_, *grid, kObjectList, 2, 1);
        Add<QCheckBox>(dialog_, *grid, kKeyFileRadio, 3, 0);
        Add<QLineEdit>(dialog_, *grid, kKeyFileEdit, 3, 1);
        Add<QPushButton>(dialog_, *grid, kBrowse, 3, 2);
        Add<QCheckBox>(dialog_, *grid, kExtraCheck, 4, 0);
        Add<QLineEdit>(dialog_, *grid, kExtraEdit, 4, 1);
        Add<QPushButton>(dialog_, *grid, kExtraFurther, 4, 2);
        // The default token holds objects of two type letters; tests that need other objects
        // replace the map.
        tokens_.state().objects = {{"Pabcdef", {}}, {"Iwork", {}}, {"Ihome", {}}};
    }

    static void ConfigureToken() {
        // Writes a key path setting that names a device file, so QueryKeyDevice in Init sees a
        // configured token; it must run before Init. An ASSERT inside a void helper ends only the
        // helper.
        CvtDeviceInfo device{};
        std::strcpy(device.fileName, "pkcs11.so");
        ASSERT_EQ(SetKeyPathSettings(&device, nullptr, 0), 0u);
    }
    template <typename T = QWidget>
    T* Control(int id) {
        return qobject_cast<T*>(dialogs::ControlById(&dialog_, id));
    }
    QCheckBox* Box(int id) { return Control<QCheckBox>(id); }
    QLineEdit* Edit(int id) { return Control<QLineEdit>(id); }
    QComboBox* List() { return Control<QComboBox>(kObjectList); }
    // The list's shown texts in order, for comparing with object names minus their type letter.
    std::vector<std::string> Listed() {
        std::vector<std::string> shown;
        for (int i = 0; i < List()->count(); ++i) shown.push_back(List()->itemText(i).toStdString());
        return shown;
    }
    // The password as the group gives it; "<refused>" when it refuses.
    std::string Password(CKeyInputGroup& group, bool quiet = false) {
        // Sized for the default layout, which every password check here uses.
        CSecureMemory buffer(PasswordBufferSize(Layout()));
        if (!group.GetPassword(buffer, quiet)) {
            // A refusal must leave every byte of the buffer zero, checked byte by byte.
            for (uint32_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer.bytes()[i], 0) << "wiped at " << i;
            return "<refused>";
        }
        // A true result is read as a NUL-terminated string; an empty string means the password was
        // not chosen.
        return std::string(static_cast<const char*>(buffer.data()));
    }
    std::vector<std::string> Shown() {
        std::vector<std::string> texts;
        // Returns the texts of the error boxes shown since the last call and forgets them, so each
        // check sees only its own boxes.
        for (const BoxRequest& box : boxes_.shown) texts.push_back(box.text);
        boxes_.shown.clear();
        return texts;
    }

    QDialog dialog_;
    TokenStandIn tokens_;
    RecordingBoxes boxes_;
};

TEST_F(KeyInputGroupTest, TheInitialChoiceSetsTheControls) {
    KeyInputLayout layout = Layout();
    layout.passwordChosen = true;
    layout.keyFileChosen = true;
    layout.keyFilePath = "/keys/one.kcp";
    // The extra box starts on with 300 characters of text, more than the 257 the group keeps.
    const KeyInputExtra extra{kExtraCheck, kExtraEdit, kExtraFurther, true, std::string(300, 'e')};
    CKeyInputGroup group;
    group.Init(&dialog_, &layout, &extra);
    EXPECT_TRUE(Box(kPasswordRadio)->isChecked());
    EXPECT_TRUE(Edit(kPasswordEdit)->isEnabled());
    // The default layout's limit, checked against the 64 of a short-password layout at the end of
    // the test.
    EXPECT_EQ(Edit(kPasswordEdit)->maxLength(), 127);
    EXPECT_EQ(Edit(kPasswordEdit)->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit(kPasswordEdit)->contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_FALSE(Box(kTokenRadio)->isEnabled()) << "no token device configured";
    EXPECT_FALSE(List()->isEnabled());
    EXPECT_TRUE(Box(kKeyFileRadio)->isChecked());
    EXPECT_EQ(Edit(kKeyFileEdit)->text(), QStringLiteral("/keys/one.kcp"));
    EXPECT_TRUE(Control(kBrowse)->isEnabled());
    EXPECT_TRUE(group.ExtraChecked());
    EXPECT_EQ(group.ExtraText().size(), 257u);
    EXPECT_TRUE(Edit(kExtraEdit)->isEnabled());
    // Both ticked choices appear in the mode; the token is left out because no device is
    // configured.
    EXPECT_EQ(group.GetKeyMode(true), uint32_t(kKeyModePassword | kKeyModeKeyFile));

    // The extra box switches its controls; while on, no source is no error.
    Box(kExtraCheck)->click();
    EXPECT_FALSE(Edit(kExtraEdit)->isEnabled());
    EXPECT_FALSE(Control(kExtraFurther)->isEnabled());
    Box(kPasswordRadio)->click();
    Box(kKeyFileRadio)->click();
    EXPECT_FALSE(Edit(kPasswordEdit)->isEnabled());
    EXPECT_FALSE(Edit(kKeyFileEdit)->isEnabled());
    // With the extra box off and nothing ticked, an unquiet read gives mode 0 and the one error
    // box.
    EXPECT_EQ(group.GetKeyMode(false), 0u);
    EXPECT_EQ(Shown(), std::vector<std::string>{"STR_CHOOSE_KEYMODE"});
    Box(kExtraCheck)->click();
    EXPECT_EQ(group.GetKeyMode(false), 0u);
    EXPECT_TRUE(Shown().empty());

    layout.shortPassword = true;
    // A second group on the same dialog rebinds the same password edit, and shortPassword lowers
    // its limit.
    CKeyInputGroup shortGroup;
    shortGroup.Init(&dialog_, &layout, nullptr);
    EXPECT_EQ(Edit(kPasswordEdit)->maxLength(), 64);
}

TEST_F(KeyInputGroupTest, PasswordsFollowTheirRules) {
    const struct {
        const char* what;
        uint32_t mode;
        const char* typed;
        const char* confirmation;  // null: a layout without one
        bool quiet;
        std::string result;
        std::vector<std::string> boxes;
    } cases[] = {
        {"seven alone", kKeyModePassword, "Abcdef7", nullptr, false, "<refused>", {"STR_SHORT_PASSWORD"}},
        {"eight alone", kKeyModePassword, "Abcdefg8", nullptr, false, "Abcdefg8", {}},
        {"seven with a key file", kKeyModePassword | kKeyModeKeyFile, "Abcdef7", nullptr, false, "Abcdef7", {}},
        {"empty with a key file", kKeyModePassword | kKeyModeKeyFile, "", nullptr, false, "<refused>", {}},
        {"no password chosen", kKeyModeKeyFile, "ignored", nullptr, false, "", {}},
        {"confirmed", kKeyModePassword, "Abcdefg8", "Abcdefg8", false, "Abcdefg8", {}},
        {"one character differs",
         kKeyModePassword,
         "Abcdefg8",
         "Abcdefg9",
         false,
         "<refused>",
         {"STR_PASS_NOT_CONFIRMED"}},
        {"differs, quietly", kKeyModePassword, "Abcdefg8", "Abcdefg9", true, "<refused>", {}},
        {"short, quietly", kKeyModePassword, "Ab", nullptr, true, "Ab", {}},
        {"seven characters of more bytes",
         kKeyModePassword,
         "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         nullptr,
         false,
         "<refused>",
         {"STR_SHORT_PASSWORD"}},
        {"eight with a pair",
         kKeyModePassword,
         "Abcdefg\xF0\x9D\x84\x9E",
         nullptr,
         false,
         "Abcdefg\xF0\x9D\x84\x9E",
         {}},
    };
    // Each case builds a new group on the same controls, sets the mode, types the texts and reads
    // the password with the case's quiet flag. The two multi-byte cases show the length counts
    // characters, not bytes.
    for (const auto& c : cases) {
        // A confirmation is bound only for cases that give one; otherwise the confirmation widget
        // still exists but is set empty and left unbound.
        const KeyInputLayout layout = Layout('I', c.confirmation != nullptr);
        CKeyInputGroup group;
        group.Init(&dialog_, &layout, nullptr);
        group.SetKeyMode(c.mode);
        Edit(kPasswordEdit)->setText(QString::fromUtf8(c.typed));
        Edit(kConfirmEdit)->setText(QString::fromUtf8(c.confirmation != nullptr ? c.confirmation : ""));
        EXPECT_EQ(Password(group, c.quiet), c.result) << c.what;
        EXPECT_EQ(Shown(), c.boxes) << c.what;
        // Neither an acceptance nor a refusal clears the typed password.
        EXPECT_EQ(Edit(kPasswordEdit)->text(), QString::fromUtf8(c.typed)) << c.what << ": the input stays";
    }
    // Without a password edit there is no password.
    KeyInputLayout noEdit = Layout();
    // hasPasswordEdit false leaves the edit unbound although the widget exists, so GetPassword
    // refuses even with the password chosen.
    noEdit.hasPasswordEdit = false;
    noEdit.passwordChosen = true;
    CKeyInputGroup group;
    group.Init(&dialog_, &noEdit, nullptr);
    EXPECT_EQ(Password(group), "<refused>");
}

TEST_F(KeyInputGroupTest, TheGroupWipesItsPasswordEditsWhenItEnds) {
    // The first group ends inside the block while the dialog lives on, so its destructor must
    // empty both edits.
    const KeyInputLayout layout = Layout('I', true);
    {
        CKeyInputGroup group;
        group.Init(&dialog_, &layout, nullptr);
        Edit(kPasswordEdit)->setText(QStringLiteral("Secret-one"));
        Edit(kConfirmEdit)->setText(QStringLiteral("Secret-one"));
    }
    EXPECT_TRUE(Edit(kPasswordEdit)->text().isEmpty());
    EXPECT_TRUE(Edit(kConfirmEdit)->text().isEmpty());
    // A group that outlives its dialog has nothing left to wipe.
    auto dialog = std::make_unique<QDialog>();
    auto* edit = new QLineEdit(dialog.get());
    edit->setObjectName(dialogs::IdName(kPasswordEdit));
    CKeyInputGroup group;
    group.Init(dialog.get(), &layout, nullptr);
    // Destroying the dialog first deletes the edit, which turns the group's QPointer null; the
    // group's destructor at the end of the test then has nothing to wipe.
    dialog.reset();
}

TEST_F(KeyInputGroupTest, WithoutATokenDeviceTheTokenChoiceStaysOff) {
    KeyModeSetting saved;
    saved.Build(kKeyModePassword | kKeyModeTokenObject, "Iwork", nullptr);
    KeyInputLayout layout = Layout();
    layout.tokenChosen = true;
    CKeyInputGroup group;
    group.Init(&dialog_, &layout, nullptr);
    // The record asks for the token, but without a device LoadKeyMode neither ticks the choice nor
    // reads the list.
    group.LoadKeyMode(&saved);
    EXPECT_FALSE(Box(kTokenRadio)->isEnabled());
    EXPECT_FALSE(Box(kTokenRadio)->isChecked());
    EXPECT_EQ(group.GetKeyMode(true), uint32_t(kKeyModePassword));
    EXPECT_EQ(tokens_.state().opened, 0) << "no token operation at all";
}

TEST_F(KeyInputGroupTest, ObjectsOfTheTypeAreListedWithoutTheirLetterAndSavedWithIt) {
    ConfigureToken();
    // Only objects with letter P match the layout, so Iwork is left out of the list.
    tokens_.state().objects = {{"Pabcdef", {}}, {"Iwork", {}}, {"Pxyz", {}}};
    KeyInputLayout layout = Layout('P');
    layout.tokenChosen = true;
    CKeyInputGroup group;
    group.Init(&dialog_, &layout, nullptr);
    EXPECT_TRUE(Box(kTokenRadio)->isChecked());
    EXPECT_TRUE(List()->isEnabled());
    EXPECT_EQ(Listed(), (std::vector<std::string>{"abcdef", "xyz"}));
    EXPECT_EQ(tokens_.state().openFlags, 31u);
    std::string object;
    ASSERT_TRUE(group.GetSelectedObject(object));
    // The first listed object is selected, and it is returned with its letter.
    EXPECT_EQ(object, "Pabcdef");

    // The full name is saved, so the saved choice comes back.
    List()->setCurrentIndex(1);
    // With the token as the only ticked choice, the record holds just that flag and the full name
    // of the second item.
    KeyModeSetting saved;
    group.SaveKeyMode(&saved);
    EXPECT_EQ(saved.Flags(), uint32_t(kKeyModeTokenObject));
    EXPECT_EQ(saved.ObjectName(), "Pxyz");
    // Clearing the shared combo box gives the next group an empty list to fill, as a new dialog
    // would have.
    List()->clear();
    CKeyInputGroup fresh;
    fresh.Init(&dialog_, &layout, nullptr);
    // Init's rules have already filled the list, so LoadKeyMode does not read it again; it selects
    // Pxyz by its item data.
    fresh.LoadKeyMode(&saved);
    ASSERT_TRUE(fresh.GetSelectedObject(object));
    EXPECT_EQ(object, "Pxyz");
    // The combo box shows the same object without its letter.
    EXPECT_EQ(List()->currentText(), QStringLiteral("xyz"));

    // A saved object the token no longer has leaves the first one selected.
    saved.Build(kKeyModeTokenObject, "Pgone", nullptr);
    List()->clear();
    CKeyInputGroup gone;
    gone.Init(&dialog_, &layout, nullptr);
    // findData finds no Pgone, so the first item that FillObjectList selected stays current.
    gone.LoadKeyMode(&saved);
    ASSERT_TRUE(gone.GetSelectedObject(object));
    EXPECT_EQ(object, "Pabcdef");
}

TEST_F(KeyInputGroupTest, ARefillListsANewObjectAndKeepsTheSelection) {
    ConfigureToken();
    tokens_.state().objects = {{"Iwork", {}}, {"Ihome", {}}};
    KeyInputLayout layout = Layout('I');
    layout.tokenChosen = true;
    CKeyInputGroup group;
    group.Init(&dialog_, &layout, nullptr);
    // Selects by data, because the shown texts lack the letter.
    List()->setCurrentIndex(List()->findData(QStringLiteral("Ihome")));
    // A key made meanwhile (in the key manager) appears; the chosen one stays chosen.
    tokens_.state().objects["Inew"] = {};
    // The refill reads all three objects and restores Ihome by its full name.
    group.RefillObjectList();
    EXPECT_EQ(List()->count(), 3);
    EXPECT_NE(List()->findData(QStringLiteral("Inew")), -1);
    std::string object;
    ASSERT_TRUE(group.GetSelectedObject(object));
    EXPECT_EQ(object, "Ihome");

    // Without the token chosen the list is read when it is.
    Box(kTokenRadio)->click();
    tokens_.state().objects["Ilater"] = {};
    // The token choice was just unticked, so the refill clears the list and stops, leaving it
    // unfilled.
    group.RefillObjectList();
    EXPECT_EQ(List()->count(), 0);
    // Ticking again runs the rules, which read all four objects now present.
    Box(kTokenRadio)->click();
    EXPECT_EQ(List()->count(), 4);
}

TEST_F(KeyInputGroupTest, NoSingleTokenLeavesTheListEmpty) {
    ConfigureToken();
    // Two tokens and no token both count as no single token.
    for (const std::vector<std::string>& tokens : {std::vector<std::string>{"A", "B"}, std::vector<std::string>{}}) {
        tokens_.state().tokens = tokens;
        List()->clear();
        CKeyInputGroup group;
        KeyInputLayout layout = Layout();
        group.Init(&dialog_, &layout, nullptr);
        // Ticking the token through the key mode reads the list, which stays empty.
        group.SetKeyMode(kKeyModeTokenObject);
        EXPECT_EQ(List()->count(), 0) << tokens.size() << " tokens";
        std::string object;
        EXPECT_FALSE(group.GetSelectedObject(object));
        // With the token ticked but no object selectable, the sources are incomplete.
        EXPECT_FALSE(SourcesComplete(group.GetKeyMode(true), group.Fill()));
        EXPECT_TRUE(Shown().empty()) << "the token layer reports its own failures";
    }
}

TEST_F(KeyInputGroupTest, SavedKeyModesComeBackWithTheirKeyFile) {
    ConfigureToken();
    KeyModeSetting saved;
    // A record with all three sources, an object of the default type letter and a key file path.
    saved.Build(kKeyModePassword | kKeyModeTokenObject | kKeyModeKeyFile, "Ihome", "/keys/k.kcp");
    KeyInputLayout layout = Layout();
    CKeyInputGroup group;
    group.Init(&dialog_, &layout, nullptr);
    int changes = 0;
    // The handler is set after Init, so only changes from LoadKeyMode onwards are counted.
    group.SetChangeHandler([&changes] { ++changes; });
    group.LoadKeyMode(&saved);
    EXPECT_GT(changes, 0);
    // The mode expected with all three of the record's sources ticked.
    EXPECT_EQ(group.GetKeyMode(true), 7u);
    EXPECT_EQ(group.GetKeyFileName(), "/keys/k.kcp");
    std::string object;
    ASSERT_TRUE(group.GetSelectedObject(object));
    EXPECT_EQ(object, "Ihome");
    EXPECT_TRUE(Edit(kPasswordEdit)->isEnabled());
    EXPECT_FALSE(SourcesComplete(group.GetKeyMode(true), group.Fill())) << "no password typed yet";
    changes = 0;
    // A typed key fires textChanged, which reaches Changed and so the handler.
    QTest::keyClicks(Edit(kPasswordEdit), QStringLiteral("x"));
    EXPECT_GT(changes, 0) << "typing reaches the dialog's rules";
    EXPECT_TRUE(SourcesComplete(group.GetKeyMode(true), group.Fill()));

    // A null record unticks every choice.
    group.LoadKeyMode(nullptr);
    EXPECT_EQ(group.GetKeyMode(true), 0u);
}

TEST_F(KeyInputGroupTest, BrowseStartsInTheLastKeyFolderAndFillsTheEdit) {
    const auto folder = root() / "keys";
    // A real key file under the user root, so the file dialog can select it.
    WriteFile(folder / "chosen.kcp", std::string(64, 'k'));
    ASSERT_EQ(SetLastKeyDir(folder.string()), 0u);
    KeyInputLayout layout = Layout();
    layout.keyFileChosen = true;
    CKeyInputGroup group;
    group.Init(&dialog_, &layout, nullptr);
    QString shownFolder;
    // The modal file dialog blocks the click below, so a zero-time timer runs inside its event
    // loop. It records the dialog's folder, selects the file and accepts it.
    QTimer::singleShot(0, [&shownFolder, &folder] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(files, nullptr);
        shownFolder = files->directory().absolutePath();
        files->selectFile(QString::fromStdString((folder / "chosen.kcp").string()));
        // accept is called through the meta-object, as a slot of the dialog that was found.
        QMetaObject::invokeMethod(files, "accept");
    });
    qobject_cast<QPushButton*>(Control(kBrowse))->click();
    // The dialog opened in the saved last key folder, and its chosen path reached the key-file
    // edit.
    EXPECT_EQ(shownFolder.toStdString(), folder.string());
    EXPECT_EQ(group.GetKeyFileName(), (folder / "chosen.kcp").string());
}

}  // namespace
}  // namespace cv::volume
