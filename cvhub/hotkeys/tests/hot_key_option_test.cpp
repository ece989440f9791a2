// The hot keys of the options, offscreen: the key field driven by QTest key
// events, Load of stored values, and Apply through a registrar that grants
// or refuses the combination.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/mainwnd/hot_key_names.h"
#include "cvhub/hotkeys/hot_key_option.h"
#include "platform/base/win32_errors.h"
#include "tests/support/qt_application.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "volume/settings/registry_layer.h"

namespace cv::hub {
namespace {

// Records every call and answers Register with answer, so a test grants or refuses a combination
// without any real grab.
class RecordingRegistrar : public HotKeyRegistrar {
public:
    uint32_t Register(int id, uint32_t packed) override {
        registered.emplace_back(id, packed);
        return answer;
    }
    void Unregister(int id) override { unregistered.push_back(id); }

    uint32_t answer = kHotKeyOk;
    std::vector<std::pair<int, uint32_t>> registered;
    std::vector<int> unregistered;
};

// A page with one hot-key group as the options page has it, and a box.
struct Page {
    // Boxes and the field are named by the template's ids, the names HotKeyOption looks controls
    // up by; a boxId of 0 adds no extra box.
    explicit Page(const HotKeyOptionTemplate& t, int boxId = 0) {
        auto* layout = new QVBoxLayout(&widget);
        for (int id : {t.ctrlId, t.altId, t.shiftId, boxId}) {
            if (id == 0) continue;
            auto* box = new QCheckBox(&widget);
            box->setObjectName(QString::number(id));
            layout->addWidget(box);
        }
        field = new HotKeyField(&widget);
        field->setObjectName(QString::number(t.keyId));
        layout->addWidget(field);
    }
    QCheckBox* Box(int id) { return widget.findChild<QCheckBox*>(QString::number(id)); }

    QWidget widget;
    HotKeyField* field;
};

uint32_t Stored(const char* name) { return volume::ReadRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, name); }

void Store(const char* name, uint32_t value) {
    // ASSERT_EQ stops the test when the value cannot be written.
    ASSERT_EQ(volume::WriteRegistryDword(reg::Hive::LocalMachine, volume::kMainKey, name, value), win32::kSuccess);
}

TEST(HotKeyField, CapturesTheNamedKeysOnly) {
    struct Row {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* shown;
        uint32_t virtualKey;
    };
    // Ctrl with F1 still gives F1: the field keeps only the key, the modifiers being the boxes'.
    // Arrow keys, F13, Delete, Backspace, the keypad's decimal key and Shift alone all clear it.
    const Row rows[] = {
        {Qt::Key_A, Qt::NoModifier, "A", 'A'},
        {Qt::Key_7, Qt::NoModifier, "7", '7'},
        {Qt::Key_F10, Qt::NoModifier, "F10", 0x79},
        {Qt::Key_F1, Qt::ControlModifier, "F1", 0x70},
        {Qt::Key_ScrollLock, Qt::NoModifier, "ScrollLock", 0x91},
        {Qt::Key_Pause, Qt::NoModifier, "Pause", 0x13},
        {Qt::Key_Left, Qt::NoModifier, "", 0},
        {Qt::Key_F13, Qt::NoModifier, "", 0},
        {Qt::Key_Delete, Qt::NoModifier, "", 0},
        {Qt::Key_Backspace, Qt::NoModifier, "", 0},
        {Qt::Key_Period, Qt::KeypadModifier, "", 0},
        {Qt::Key_Shift, Qt::ShiftModifier, "", 0},
    };
    for (const Row& row : rows) {
        HotKeyField field;
        // Starting each row from Q shows that a clearing key really drops the old key.
        field.SetVirtualKey('Q');
        QTest::keyClick(&field, row.key, row.modifiers);
        EXPECT_EQ(field.text().toStdString(), row.shown) << row.shown;
        EXPECT_EQ(field.virtualKey(), row.virtualKey) << row.shown;
    }
}

TEST(HotKeyField, NoMnemonicOrShortcutFiresWhileItHasTheFocus) {
    QWidget page;
    auto* field = new HotKeyField(&page);
    int fired = 0;
    // Alt+A would fire this if the field did not accept the ShortcutOverride; instead the A lands
    // in the field.
    auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_A), &page);
    QObject::connect(shortcut, &QShortcut::activated, &page, [&] { ++fired; });
    page.show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::AltModifier);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(field->text(), "A");
}

TEST(HotKeyNames, UsablePackedValues) {
    EXPECT_TRUE(IsUsablePackedHotKey(0));
    EXPECT_TRUE(IsUsablePackedHotKey(0x00050041));
    EXPECT_TRUE(IsUsablePackedHotKey(0x00070079));
    EXPECT_FALSE(IsUsablePackedHotKey(0x00030025));  // an arrow key
    EXPECT_FALSE(IsUsablePackedHotKey(0x00F30041));  // bits beyond the modifiers
    EXPECT_EQ(HotKeyName(0x79), "F10");
}

TEST(HotKeyOption, LoadShowsTheStoredValue) {
    test::ScopedStateRoot root;
    struct Row {
        uint32_t stored;
        bool ctrl, alt, shift;
        const char* shown;
    };
    // Nothing stored keeps the defaults Ctrl+Alt; a usable value shows itself; an arrow key or
    // stray bits show no key, the boxes taking whatever modifiers the value unpacks to.
    for (const Row& row : {Row{0, true, true, false, ""}, Row{0x00050041, true, false, true, "A"},
                           Row{0x00030025, true, true, false, ""}, Row{0x00F30041, true, true, false, ""}}) {
        Store("HotKey", row.stored);
        Page page(kDismountAllHotKey);
        RecordingRegistrar registrar;
        HotKeyOption option(kDismountAllHotKey);
        option.Load(&page.widget, registrar);
        EXPECT_EQ(page.Box(1421)->isChecked(), row.ctrl) << row.stored;
        EXPECT_EQ(page.Box(1422)->isChecked(), row.alt) << row.stored;
        EXPECT_EQ(page.Box(1423)->isChecked(), row.shift) << row.stored;
        EXPECT_EQ(page.field->text().toStdString(), row.shown) << row.stored;
        // Load only shows what is stored: nothing counts as changed and nothing is registered.
        EXPECT_FALSE(option.Changed());
        EXPECT_TRUE(registrar.registered.empty());
    }
}

TEST(HotKeyOption, ApplyRegistersFirstAndSavesOnlyAfterSuccess) {
    test::ScopedStateRoot root;
    volume::testing::RecordingBoxes boxes;
    Store("HotKey", 0x00050041);  // Ctrl+Shift+A
    Page page(kDismountAllHotKey);
    RecordingRegistrar registrar;
    HotKeyOption option(kDismountAllHotKey);
    option.Load(&page.widget, registrar);
    // B replaces A while the boxes keep Ctrl+Shift, so Apply asks for Ctrl+Shift+B.
    QTest::keyClick(page.field, Qt::Key_B);
    EXPECT_TRUE(option.Changed());

    // Each refusal fails Apply with the registration message and leaves the stored value; Changed
    // stays true, so every Apply tries again.
    for (uint32_t refusal : {kHotKeyHeld, kHotKeyUnknownKey, kHotKeyNotAvailable}) {
        registrar.answer = refusal;
        EXPECT_FALSE(option.Apply());
        EXPECT_EQ(Stored("HotKey"), 0x00050041U);
    }
    ASSERT_EQ(boxes.shown.size(), 3U);
    EXPECT_EQ(boxes.shown[0].text, "STR_CANT_SET_HOTKEY");
    EXPECT_EQ(boxes.shown[0].caption, volume::kProductName);
    EXPECT_EQ(boxes.shown[0].icon, volume::BoxIcon::kError);
    EXPECT_TRUE(registrar.unregistered.empty());  // the old grab stays

    registrar.answer = kHotKeyOk;
    EXPECT_TRUE(option.Apply());
    // The packed value keeps the stored modifier bits with key B in place of A.
    EXPECT_EQ(registrar.registered.back(), std::make_pair(kDismountAllHotKey.hotKeyId, 0x00050042U));
    EXPECT_EQ(Stored("HotKey"), 0x00050042U);
    EXPECT_FALSE(option.Changed());
    EXPECT_TRUE(option.Apply());  // nothing to do
    // Three refused attempts and one granted make four; the Apply with nothing changed registered
    // nothing.
    EXPECT_EQ(registrar.registered.size(), 4U);

    // Delete removes the hot key: unregistered, stored with no key.
    QTest::keyClick(page.field, Qt::Key_Delete);
    EXPECT_TRUE(option.Apply());
    EXPECT_EQ(registrar.unregistered, std::vector<int>{kDismountAllHotKey.hotKeyId});
    // Only the key bits are checked, since the modifiers stay packed with key 0.
    EXPECT_EQ(Stored("HotKey") & 0xFFFF, 0U);
}

TEST(HotKeyOption, AModifierChangeCountsOnlyWithAKey) {
    test::ScopedStateRoot root;
    Store("HotKeyMount", 0x00030041);  // Ctrl+Alt+A
    Page page(kAutomountHotKey);
    RecordingRegistrar registrar;
    HotKeyOption option(kAutomountHotKey);
    option.Load(&page.widget, registrar);
    // Ticking Shift alone counts because a key is stored, so Apply stores Ctrl+Alt+Shift+A.
    page.Box(1119)->setChecked(true);
    EXPECT_TRUE(option.Changed());
    EXPECT_TRUE(option.Apply());
    EXPECT_EQ(Stored("HotKeyMount"), 0x00070041U);
    QTest::keyClick(page.field, Qt::Key_Backspace);
    ASSERT_TRUE(option.Apply());
    // With key 0 stored, a modifier change no longer counts.
    page.Box(1117)->setChecked(false);
    EXPECT_FALSE(option.Changed());
}

TEST(CheckedHotKeyOption, TheBoxIsStoredInvertedWhenSoFlagged) {
    test::ScopedStateRoot root;
    Store("Automount", 0);  // not stored as off: the box shows on
    Page page(kAutomountHotKey, 1111);
    RecordingRegistrar registrar;
    // The state argument false is replaced by what Load reads, and with inverted true unticking
    // the box writes 1.
    CheckedHotKeyOption option(kAutomountHotKey, "Automount", 1111, false, nullptr, true);
    option.Load(&page.widget, registrar);
    EXPECT_TRUE(page.Box(1111)->isChecked());
    EXPECT_FALSE(option.Changed());
    page.Box(1111)->setChecked(false);
    EXPECT_TRUE(option.Changed());
    EXPECT_TRUE(option.Apply());
    EXPECT_EQ(Stored("Automount"), 1U);
    // Only the box changed, so the hot key part of Apply has nothing to do.
    EXPECT_TRUE(registrar.registered.empty());
}

}  // namespace
}  // namespace cv::hub
