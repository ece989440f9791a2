#pragma once
// The user's side of the installed road for tests of the management
// program's key dialogs: the driver host and the mount service run as root,
// the dialogs as a user in a child, driven through their widgets offscreen.
// Images of the user's are made with any key source, mounted through the
// mount dialog; with SoftHSM2, root chooses the PKCS #11 plug-in in the key
// manager's dialog and the user answers every PIN request. Needs root,
// FUSE, loop devices, mkfs.fat and fusefat (and SoftHSM2 for the token).
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTimer>

#include "tests/system/user_programs.h"
#include "tests/tokens/softhsm_tokens.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace cv::hub {
class CMount;
}

namespace cv::system_test {

inline constexpr uid_t kRoadUser = 61051, kRoadOther = 61052;

// The widgets of one child's dialogs: a QApplication on the offscreen platform.
void EnsureApplication();

// Presses a button once the caller's event handler has returned: a button
// that opens a modal dialog would otherwise hold a timer's handler, which
// Qt never runs again while it is active.
void PressLater(QWidget* dialog, int id);

// The key sources typed into the mount dialog (empty: not chosen); the
// token object as the dialog lists it, without its type letter.
struct Typed {
    std::string image;
    std::string point;
    std::string password;
    std::string keyFile;
    std::string object = {};
};

QLineEdit* Edit(hub::CMount& dialog, int id);
QAbstractButton* Button(hub::CMount& dialog, int id);

// Runs the mount dialog without parameters: types the inputs, presses
// Mount, then runs `stayed` when the dialog is still open (it must end it).
// The dialog's result; -2 when Mount was greyed, -3 when the dialog stayed
// open without `stayed`, -4 when the object was not listed.
int MountThroughDialog(const Typed& typed, const std::function<void(hub::CMount&)>& stayed = {});

// The key material of the sources (the token object by its full name);
// empty when it cannot be built.
std::vector<uint8_t> KeyOf(const std::string& password, const std::string& keyFile, const std::string& object);

// The token layer of the installation in this process (the test program
// lives outside the installation folder), the PIN requests answered while
// it lives (the requests open inside the operations' own loops): with the
// PINs given in turn, the last one for every further request.
class TokenUser {
public:
    explicit TokenUser(std::vector<std::string> pins = {token_test::kUserPin});
    int answered() const { return answered_; }

private:
    QTimer timer_;
    QPointer<QWidget> answering_;
    std::vector<std::string> pins_;
    int answered_ = 0;
};

// The shim's path, as typed into the PKCS #11 settings dialog.
std::string ShimModulePath();

// Root chooses a token plug-in by its display name in the key manager's
// dialog, through its widgets: by default the generic PKCS #11 plug-in with
// the shim as its module (typed into its settings dialog); an empty module
// for a plug-in without settings. 0, else the step reached.
uint32_t ChooseTokenPluginInKeyManager(const std::string& plugin = "PKCS #11",
                                       const std::string& module = ShimModulePath());

// The road for kRoadUser, with a key file of theirs in their home.
class MountDialogRoadTest : public UserProgramsTest<kRoadUser, kRoadOther> {
protected:
    void SetUp() override;

    // body() as the user, in their own home: their settings and shortcuts are
    // theirs; with the supplementary `groups` ("disk" to write partitions).
    uint32_t AsUser(const std::function<uint32_t()>& body, const std::vector<gid_t>& groups = {}) const;
    std::filesystem::path UserFolder(const std::string& name) const;
    // The user writes a PIN-protected object on the one token of the chosen
    // plug-in, answering the PIN request once: 0, else the step that failed.
    uint32_t StoreObject(const std::string& object, const std::string& value) const;
    // A new FAT image of the user's for the key sources, left dismounted.
    std::filesystem::path NewImage(const std::filesystem::path& image, const std::string& password,
                                   const std::string& keyFile, const std::string& object = "");

    std::filesystem::path home_, keyFile_;
};

// The road with SoftHSM2 behind the generic PKCS #11 plug-in: one token
// of the test's own beside SoftHSM2's free slot, the tests' shim module
// between.
class MountDialogTokenRoadTest : public MountDialogRoadTest {
protected:
    void SetUp() override;

    // The token's files and the shim's count become the user's, whose
    // processes serve the token.
    void HandTokenToUser() const;

    std::optional<token_test::SoftHsm> softhsm_;
    std::optional<token_test::ShimControl> shim_;
    std::string serial_;
};

}  // namespace cv::system_test
