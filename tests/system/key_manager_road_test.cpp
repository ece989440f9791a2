// The key manager as a user meets it in the management program, over the
// installed road with SoftHSM2 behind the PKCS #11 plug-in: opened from the
// control panel's menu item and button, an image key made on the token with
// PIN protection, a second one made from the creation wizard's key manager
// button and chosen at once in the wizard's refilled list, the image created
// with it and mounted from the mount dialog; that key exported, deleted,
// imported back and the image mounted again. Also a password-protected
// partition key written to a file and imported. Afterwards no log of the
// state root holds the PIN, the password or key bytes. Needs root, FUSE,
// loop devices, mkfs.fat, fusefat and SoftHSM2.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QListWidget>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QVariant>
#include <QWizard>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "client/drives/virtual_driver.h"
#include "tests/support/dialog_driver.h"
#include "cvcipher/crypt_api.h"
#include "cvhub/common/program_flags.h"
#include "cvhub/mainwnd/control_panel_window.h"
#include "cvhub/mainwnd/panel_wiring.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/operations/create_image_operation.h"
#include "cvhub/operations/facade_image_creator.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/wizard/create_wizard.h"
#include "cvhub/wizard/wizard_page.h"
#include "platform/dialogs/dialog_template.h"
#include "rtlib/logger.h"
#include "platform/registry/registry.h"
#include "tests/support/log_secrets.h"
#include "tests/support/recording_boxes.h"
#include "volume/keys/secure_memory.h"
#include "volume/partition/key_packet.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

const QString kFileDialog = QStringLiteral("file dialog");

// The name field of Qt's own file dialog.
QLineEdit* FileNameEdit(QFileDialog* files) { return files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

// Acts on the library's dialogs in order: each step waits until its dialog
// (by the start of its description: objectName and caption) comes on top, then acts once. A box that comes on top is
// answered Yes or OK and its text kept. Other dialogs (the PIN requests, the
// token's progress) are left to their answerers.
class DialogScript {
public:
    using Step = std::pair<QString, std::function<void(QWidget*)>>;

    explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
        timer_.start(20);
    }
    size_t done() const { return done_; }
    const std::vector<std::string>& boxes() const { return boxes_; }
    // The window that owned the dialog of a step done, while it lives.
    QWidget* owner(size_t step) const { return step < owners_.size() ? owners_[step].data() : nullptr; }

private:
    // A step names its dialog by the start of its description, or the file
    // dialog (which has no id) by kFileDialog: that one once it shows its
    // name field, ready to be typed into.
    static bool Matches(QWidget* top, const QString& name) {
        if (name != kFileDialog) return cvfob::testing::Describe(top).startsWith(name);
        auto* files = qobject_cast<QFileDialog*>(top);
        const QLineEdit* edit = files != nullptr ? FileNameEdit(files) : nullptr;
        return edit != nullptr && files->isVisible() && edit->isVisible() && edit->isEnabled();
    }

    // A dialog is busy while one of its commands runs a nested event loop
    // (the token's progress dialog about to show, say): the loop level is
    // then deeper than the one the dialog was first seen on top in, its own.
    static bool Busy(QWidget* top) {
        const int level = QThread::currentThread()->loopLevel();
        const QVariant own = top->property("scriptLoopLevel");
        if (!own.isValid() || own.toInt() > level) top->setProperty("scriptLoopLevel", level);
        return own.isValid() && own.toInt() < level;
    }

    void Tick() {
        QWidget* top = cvfob::testing::TopDialog();
        if (top != current_) {
            current_ = top;
            fresh_ = true;
        }
        if (top == nullptr || !fresh_ || Busy(top)) return;
        if (auto* box = qobject_cast<QMessageBox*>(top)) {
            fresh_ = false;
            boxes_.push_back(box->text().toStdString());
            QAbstractButton* answer = box->button(QMessageBox::Yes);
            if (answer == nullptr) answer = box->button(QMessageBox::Ok);
            if (answer != nullptr) QTimer::singleShot(0, answer, [answer] { answer->click(); });
            return;
        }
        if (done_ == steps_.size()) return;
        if (!Matches(top, steps_[done_].first)) return;
        fresh_ = false;
        owners_.emplace_back(top->parentWidget());
        steps_[done_++].second(top);
    }

    std::vector<Step> steps_;
    size_t done_ = 0;
    QTimer timer_;
    QPointer<QWidget> current_;
    bool fresh_ = false;
    std::vector<std::string> boxes_;
    std::vector<QPointer<QWidget>> owners_;
};

// The control panel as the program wires it; the drive facade and the
// program's other operations behind it are stand-ins, which its key manager
// commands leave alone. Those open the libcvwarden.so beside the program:
// the build links one beside the test.
class ProgramPanel {
public:
    ProgramPanel()
        : actions_(drives_, operations_, hotKeys_, host_),
          window_(QIcon(), QIcon(), hub::MakePanelServices(drives_, operations_, actions_, [this] { return &window_; }),
                  [] { return std::vector<hub::PanelDisk>{}; }) {}
    QWidget* window() { return &window_; }

    // The user chooses menu item 40007 or presses button 1168; false when
    // the panel has no such control.
    bool Choose(int id) {
        for (QAction* action : window_.findChildren<QAction*>()) {
            if (action->data().toInt() == id && action->isEnabled()) {
                action->trigger();
                return true;
            }
        }
        auto* button = qobject_cast<QAbstractButton*>(dialogs::ControlById(&window_, id));
        if (button == nullptr || !button->isEnabled()) return false;
        button->click();
        return true;
    }

private:
    hub::testing::FakeDrives drives_;
    hub::testing::FakeOperations operations_;
    hub::testing::FakeHotKeys hotKeys_;
    hub::testing::FakeHost host_;
    hub::MainWindowActions actions_;
    hub::ControlPanelWindow window_;
};

// Opens the key manager from the panel's control `id` while `script` drives
// it: 0, 1 when the panel has no such control, 2 when the manager did not
// belong to the panel's window.
uint32_t KeyManagerFromPanel(int id, const DialogScript& script) {
    hub::SetUseNewInterface(true);
    hub::LoadLanguageResources(true, cv::testing::DistDir());
    ProgramPanel panel;
    if (!panel.Choose(id)) return 1;
    return script.owner(0) == panel.window() ? 0 : 2;
}

void Tick(QWidget* dialog, int id, bool on) {
    auto* box = qobject_cast<QAbstractButton*>(dialogs::ControlById(dialog, id));
    if (box != nullptr && box->isChecked() != on) box->click();
}

// Dialog 103 opens dialog 105, which makes an image key named `name` on the
// token with PIN protection; back in 103 the manager is closed.
std::vector<DialogScript::Step> NewTokenImageKey(const std::string& name) {
    return {
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 1030); }},
        {QStringLiteral("105 "),
         [name](QWidget* newKey) {
             Tick(newKey, 1050, true);  // on the token
             Tick(newKey, 1053, true);  // an image key
             cvfob::testing::Fill(newKey, 1043, QString::fromStdString(name));
             Tick(newKey, 1051, true);  // PIN-protected
             PressLater(newKey, 1);
         }},
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 2); }},
    };
}

// Types `file` into the file dialog's name field and presses Save, as a user
// does. (QFileDialog::selectFile leaves the field alone while it has the
// focus, which it gets once the dialog is activated: the dialog then stayed
// open on its folder.) A dialog that does not take the name is cancelled, so
// the run fails instead of waiting for it.
void SaveAs(QFileDialog* files, const QString& file) {
    FileNameEdit(files)->setText(file);
    auto* buttons = files->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QPushButton* save = buttons != nullptr ? buttons->button(QDialogButtonBox::Save) : nullptr;
    if (save == nullptr || !save->isEnabled()) {
        QMetaObject::invokeMethod(files, "reject", Qt::QueuedConnection);
        return;
    }
    QTimer::singleShot(0, save, [save] { save->click(); });
}

// Selects the entry of dialog 103's object list that shows `name`; false
// when none does.
bool SelectObject(QWidget* manager, const QString& name) {
    auto* list = qobject_cast<QListWidget*>(dialogs::ControlById(manager, 1041));
    if (list == nullptr) return false;
    for (int row = 0; row < list->count(); ++row) {
        if (list->item(row)->text().endsWith(name)) {
            list->setCurrentRow(row);
            return true;
        }
    }
    return false;
}

// Dialog 103 exports "I<name>" into `file` through the save dialog, deletes it
// from the token (confirmed, PIN given), imports the file back as a
// PIN-protected image key of the same name and is closed.
std::vector<DialogScript::Step> ExportDeleteImport(const std::string& name, const std::string& file) {
    const QString shown = QString::fromStdString(name);
    return {
        {QStringLiteral("103 "),
         [shown](QWidget* manager) {
             if (SelectObject(manager, shown)) PressLater(manager, 1033);
         }},
        {kFileDialog,
         [file](QWidget* dialog) { SaveAs(qobject_cast<QFileDialog*>(dialog), QString::fromStdString(file)); }},
        {QStringLiteral("103 "),
         [shown](QWidget* manager) {
             if (SelectObject(manager, shown)) PressLater(manager, 1032);
         }},
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 1034); }},
        {QStringLiteral("104 "),
         [name, file](QWidget* import) {
             cvfob::testing::Fill(import, 1042, QString::fromStdString(file));
             cvfob::testing::Fill(import, 1043, QString::fromStdString(name));
             Tick(import, 1031, true);  // PIN-protected
             PressLater(import, 1);
         }},
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 2); }},
    };
}

// Dialog 103 opens dialog 105, which writes a partition key protected by
// `password` into `file`; back in 103 the file is imported as a partition key
// named `name` and the manager is closed.
std::vector<DialogScript::Step> NewPartitionKeyFileImported(const std::string& file, const std::string& password,
                                                            const std::string& name) {
    const QString path = QString::fromStdString(file);
    return {
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 1030); }},
        {QStringLiteral("105 "),
         [path](QWidget* newKey) {
             Tick(newKey, 1052, true);  // into a file
             Tick(newKey, 1037, true);  // a partition key
             cvfob::testing::Fill(newKey, 1042, path);
             PressLater(newKey, 1055);
         }},
        {QStringLiteral("106 "),
         [password](QWidget* settings) {
             Tick(settings, 1056, true);
             cvfob::testing::Fill(settings, 1057, QString::fromStdString(password));
             cvfob::testing::Fill(settings, 1058, QString::fromStdString(password));
             PressLater(settings, 1);
         }},
        {QStringLiteral("105 "), [](QWidget* newKey) { PressLater(newKey, 1); }},
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 1034); }},
        {QStringLiteral("104 "),
         [path, name](QWidget* import) {
             auto* kinds = qobject_cast<QComboBox*>(dialogs::ControlById(import, 1070));
             if (kinds != nullptr) kinds->setCurrentIndex(kinds->findData(QChar('P')));
             cvfob::testing::Fill(import, 1042, path);
             cvfob::testing::Fill(import, 1043, QString::fromStdString(name));
             PressLater(import, 1);
         }},
        {QStringLiteral("103 "), [](QWidget* manager) { PressLater(manager, 2); }},
    };
}

QWidget* WizardControl(QWizard& wizard, int id) {
    auto* page = dynamic_cast<hub::WizardPage*>(wizard.currentPage());
    return page != nullptr ? page->Control(id) : nullptr;
}

void WizardText(QWizard& wizard, int id, const std::string& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(WizardControl(wizard, id))) edit->setText(QString::fromStdString(text));
}

void WizardTick(QWizard& wizard, int id, bool on) {
    auto* box = qobject_cast<QAbstractButton*>(WizardControl(wizard, id));
    if (box != nullptr && box->isChecked() != on) box->click();
}

// The key manager's flags object of a key on the token (application
// "CVFlags", labelled with the key's name): 1 for a PIN-protected key, 0 for
// one without, -1 when the key has none.
int ProtectionFlag(const token_test::SoftHsm& softhsm, const std::string& serial, const std::string& name) {
    const std::vector<uint8_t> application = token_test::BytesOf(std::string("CVFlags") + '\0');
    const std::vector<uint8_t> label = token_test::BytesOf(name + std::string(1, '\0'));
    for (const token_test::RawObject& raw : softhsm.Objects(serial, token_test::kUserPin)) {
        if (raw.application == application && raw.label == label && !raw.value.empty()) return raw.value[0];
    }
    return -1;
}

// Mounts `image` as "K:" from the mount dialog with the token key `key`
// and unmounts it: 0, or where that failed.
uint32_t MountsWithTokenKey(const fs::path& image, const std::string& key) {
    const int mounted = MountThroughDialog({image.string(), "K:", "", "", key});
    if (mounted != hub::kMountDialogMounted) return 100 + uint32_t(mounted + 10);
    if (!volume::VirtualDriver().IsImageMounted(image.c_str())) return 4;
    return uint32_t(volume::VirtualDriver().UnmountMountPoint("K:", false));
}

class KeyManagerRoadTest : public MountDialogTokenRoadTest {
protected:
    // Root chooses the token plug-in, the token becomes the user's, and from
    // then on the key manager, the token layer and its plug-in log into the
    // state root beside the programs and the services (a log file belongs to
    // the first process that writes it: here the user's).
    void SetUpTokenForUser() {
        ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
        HandTokenToUser();
        reg::Key logging;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
        for (const std::string log : {"KeyMgr", "Token", "Token_PKCS"}) {
            ASSERT_EQ(logging.SetString(log, (root_.path() / "logs" / (log + ".log")).string()), 0u);
        }
    }

    // No log of the state root shows any of the secrets (name, bytes).
    void ExpectNoSecretInLogs(const std::vector<std::pair<std::string, std::string>>& secrets) const {
        const std::string logs = cv::test::ReadAllLogs(root_.path());
        EXPECT_NE(logs.find("Cvwarden_Manager complete"), std::string::npos) << "the key manager logged";
        for (const auto& [name, secret] : secrets) EXPECT_EQ(cv::test::SecretShown(logs, secret), "") << name;
    }
};

TEST_F(KeyManagerRoadTest, KeysMadeInTheKeyManagerOpenImagesMadeInTheWizard) {
    ASSERT_NO_FATAL_FAILURE(SetUpTokenForUser());

    // 1. The key manager, opened from the panel's menu, makes "k1" with its PIN.
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  TokenUser tokenUser;
                  DialogScript script(NewTokenImageKey("k1"));
                  if (const uint32_t opened = KeyManagerFromPanel(40007, script); opened != 0) return opened;
                  if (script.boxes() != std::vector<std::string>{"The new key was made."}) return 3;
                  return script.done() == 3 ? 0 : 10 + uint32_t(script.done());
              }),
              0u)
        << Logs();
    EXPECT_EQ(ProtectionFlag(*softhsm_, serial_, "Ik1"), 1) << "made with PIN protection";

    // 2. In the creation wizard button 3058 makes "k2", chosen at once in the
    // refilled list; the image is made with it and mounts from the dialog.
    const fs::path image = home_ / "k2.grd";
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  TokenUser tokenUser;
                  hub::FacadeImageCreator creator;
                  hub::CreateOperationHooks hooks;
                  bool picked = false;
                  hooks.runWizard = [&](volume::ImageCreateRequest& request, const hub::CreateRunner& create) {
                      hub::CreateWizard wizard(false);
                      wizard.SetCreate(create);
                      wizard.SetOnShown([&](QWizard& w) {
                          WizardText(w, 1094, image.string());
                          w.next();
                          WizardText(w, 1097, "16");
                          w.next();
                          w.next();
                          WizardTick(w, 1106, false);
                          WizardTick(w, 1110, true);
                          auto* manager = qobject_cast<QAbstractButton*>(WizardControl(w, 3058));
                          if (manager == nullptr || !manager->isEnabled()) return;
                          DialogScript script(NewTokenImageKey("k2"));
                          manager->click();
                          // The wizard's own runner opened it over the key page.
                          if (script.owner(0) != w.currentPage()) return w.reject();
                          auto* objects = qobject_cast<QComboBox*>(WizardControl(w, 1173));
                          const int listed = objects != nullptr ? objects->findText(QStringLiteral("k2")) : -1;
                          if (listed < 0) return;
                          objects->setCurrentIndex(listed);
                          picked = true;
                          w.next();
                          if (w.currentId() == 5) w.button(QWizard::FinishButton)->click();
                      });
                      return wizard.DoModal(nullptr, request);
                  };
                  hooks.backUpHeader = [](std::unique_ptr<hub::HeaderBackupRequest>) {};
                  if (!hub::RunCreateWizard(nullptr, home_.c_str(), false, creator, hooks)) return picked ? 2 : 1;
                  if (volume::VirtualDriver().UnmountAll(true) != 0) return 3;
                  return MountsWithTokenKey(image, "k2");
              }),
              0u)
        << Logs();
    EXPECT_EQ(ProtectionFlag(*softhsm_, serial_, "Ik2"), 1);

    // 3. "Ik2" exported into a file, deleted from the token, imported back;
    // the image mounts again with it.
    const fs::path exported = home_ / "k2.kcp";
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  TokenUser tokenUser;
                  DialogScript script(ExportDeleteImport("k2", exported.string()));
                  if (const uint32_t opened = KeyManagerFromPanel(1168, script); opened != 0) return opened;
                  if (script.done() != 6) return 10 + uint32_t(script.done());
                  const std::vector<std::string>& boxes = script.boxes();
                  // Copied, then the delete confirmed; no question about replacing a key left on the token.
                  if (boxes.size() != 2 || boxes[0] != "The key object was copied to the file." ||
                      boxes[1].rfind("Do you really delete", 0) != 0) {
                      return 3;
                  }
                  return MountsWithTokenKey(image, "k2");
              }),
              0u)
        << Logs();
    struct stat file {};
    ASSERT_EQ(::stat(exported.c_str(), &file), 0);
    EXPECT_EQ(file.st_size, 64);
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(ProtectionFlag(*softhsm_, serial_, "Ik2"), 1) << "imported back with PIN protection";

    std::ifstream in(exported, std::ios::binary);
    const std::string key{std::istreambuf_iterator<char>(in), {}};
    ExpectNoSecretInLogs({{"PIN", token_test::kUserPin}, {"key", key.substr(0, 16)}, {"key", key.substr(48, 16)}});
}

TEST_F(KeyManagerRoadTest, PartitionKeyFileOpensWithItsPasswordAndImports) {
    ASSERT_NO_FATAL_FAILURE(SetUpTokenForUser());

    const fs::path file = home_ / "partition.kcp";
    const std::string password = "ein Passwort";
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  TokenUser tokenUser;
                  DialogScript script(NewPartitionKeyFileImported(file.string(), password, "part"));
                  if (const uint32_t opened = KeyManagerFromPanel(1168, script); opened != 0) return opened;
                  return script.done() == 7 ? 0 : 10 + uint32_t(script.done());
              }),
              0u)
        << Logs();
    EXPECT_GE(ProtectionFlag(*softhsm_, serial_, "Ppart"), 0) << "imported as a partition key";

    // The file holds the packet with its block encrypted; the password alone opens it.
    EXPECT_EQ(As(0,
                 [&]() -> uint32_t {
                     std::ifstream in(file, std::ios::binary);
                     const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
                     if (bytes.size() != sizeof(volume::PartitionKeyPacket)) return 1;
                     if (!std::equal(bytes.begin(), bytes.begin() + 4, std::begin({0x33, 0x35, 0x87, 0x09}))) return 2;
                     if (Crypt_InitA((cv::testing::DistDir() + "/CryptPlugins").c_str()) != CRYPT_OK) return 3;
                     volume::CSecureMemory memory(sizeof(volume::PartitionKeyPacket));
                     auto* packet = static_cast<volume::PartitionKeyPacket*>(memory.data());
                     uint32_t result = 0;
                     if (!volume::ReadPartitionKeyPacket(bytes, *packet)) {
                         result = 4;
                     } else if (packet->Check == volume::kPartitionKeyCheck) {
                         result = 5;  // the block stayed in the clear
                     } else if (volume::OpenPartitionKeyPacket(*packet, "wrong") != volume::PacketCheck::kBadPassword) {
                         result = 6;
                     } else if (!volume::ReadPartitionKeyPacket(bytes, *packet) ||
                                volume::OpenPartitionKeyPacket(*packet, password) != volume::PacketCheck::kOpened) {
                         result = 7;
                     }
                     Crypt_End();
                     return result;
                 }),
              0u);

    // The key it holds, opened here with the road's cipher host, shows in no log, nor does the password or the PIN.
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    volume::CSecureMemory memory(sizeof(volume::PartitionKeyPacket));
    auto* packet = static_cast<volume::PartitionKeyPacket*>(memory.data());
    ASSERT_TRUE(volume::ReadPartitionKeyPacket(bytes, *packet));
    ASSERT_EQ(volume::OpenPartitionKeyPacket(*packet, password), volume::PacketCheck::kOpened);
    const std::string master(reinterpret_cast<const char*>(packet->MasterKey), sizeof packet->MasterKey);
    ExpectNoSecretInLogs({{"PIN", token_test::kUserPin},
                          {"password", password},
                          {"key", master.substr(0, 16)},
                          {"key", master.substr(48, 16)}});
}

}  // namespace
}  // namespace cv::system_test
