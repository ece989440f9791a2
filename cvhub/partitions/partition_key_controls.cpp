/*
 * Binds one key source's widgets in a dialog, keeps their enabling in step with the radios and the
 * password box, and reads the chosen key. Bind must come first: it finds the widgets, sets the
 * defaults, and connects every change to Apply and then the caller's callback. OpenPacket is the
 * end of the path: it checks the name and the password, reads the packet from a file or a token,
 * and then opens it with the password, telling the user which step failed. The password sits in a
 * locked field only during that call, and the edit is wiped on destruction.
 */
#include "cvhub/partitions/partition_key_controls.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>

#include <span>

#include "cvhub/common/program_text.h"
#include "cvhub/partitions/partition_key_read.h"
#include "volume/helpers/message_boxes.h"
#include "platform/dialogs/secret_text.h"
#include "volume/keyinput/key_objects.h"
#include "widgets/file_dialogs.h"

namespace cv::hub {
namespace {

// Only token objects of this type are listed as partition keys.
constexpr char kPartitionObjectType = 'P';

// Widgets are found by an object name equal to the decimal id, for example 1059 as "1059". An id
// of 0 or an absent widget yields null, and every use checks for that.
template <typename T>
T* Find(QWidget* dialog, int id) {
    return id != 0 ? dialog->findChild<T*>(QString::number(id)) : nullptr;
}

CLogger& Log() { return volume::ProgramLogger(); }

bool Checked(const QAbstractButton* button) { return button != nullptr && button->isChecked(); }

void Enable(QWidget* control, bool on) {
    if (control != nullptr) control->setEnabled(on);
}

}  // namespace

PartitionKeyControls::~PartitionKeyControls() { WipePassword(); }

void PartitionKeyControls::Bind(QWidget* dialog, const PartitionKeyIds& ids, bool tokenConfigured,
                                std::function<void()> changed) {
    dialog_ = dialog;
    changed_ = std::move(changed);
    fileRadio_ = Find<QAbstractButton>(dialog, ids.fileRadio);
    tokenRadio_ = Find<QAbstractButton>(dialog, ids.tokenRadio);
    fileEdit_ = Find<QLineEdit>(dialog, ids.fileEdit);
    browse_ = Find<QAbstractButton>(dialog, ids.browse);
    objects_ = Find<QComboBox>(dialog, ids.objectList);
    refresh_ = Find<QAbstractButton>(dialog, ids.refresh);
    passwordBox_ = Find<QAbstractButton>(dialog, ids.passwordBox);
    passwordEdit_ = Find<QLineEdit>(dialog, ids.passwordEdit);
    if (passwordEdit_ != nullptr) dialogs::ProtectSecretEdit(passwordEdit_);
    // Defaults: the key comes from a file and the password box is ticked.
    if (fileRadio_ != nullptr) fileRadio_->setChecked(true);
    if (passwordBox_ != nullptr) passwordBox_->setChecked(true);
    Enable(refresh_, tokenConfigured);
    // Apply runs first so the enabling is current by the time changed_ reads the inputs.
    const auto notify = [this] {
        Apply();
        if (changed_) changed_();
    };
    for (QAbstractButton* button : {fileRadio_, tokenRadio_, passwordBox_}) {
        if (button != nullptr) QObject::connect(button, &QAbstractButton::toggled, dialog, notify);
    }
    if (fileEdit_ != nullptr) QObject::connect(fileEdit_, &QLineEdit::textChanged, dialog, notify);
    if (passwordEdit_ != nullptr) QObject::connect(passwordEdit_, &QLineEdit::textChanged, dialog, notify);
    if (objects_ != nullptr) {
        QObject::connect(objects_, &QComboBox::currentIndexChanged, dialog, notify);
    }
    // The defaults were set before the signals were connected, so the enabling has to be applied
    // once by hand.
    Apply();
}

void PartitionKeyControls::Apply() {
    const bool file = fromFile();
    Enable(fileEdit_, file);
    Enable(browse_, file);
    Enable(objects_, !file);
    Enable(passwordEdit_, usePassword());
}

// The file source applies whenever the token radio is not checked, including when the template has
// no token radio.
bool PartitionKeyControls::fromFile() const { return !Checked(tokenRadio_); }
bool PartitionKeyControls::usePassword() const { return Checked(passwordBox_); }

PartitionKeyInputs PartitionKeyControls::Inputs() const {
    PartitionKeyInputs inputs;
    inputs.fromFile = fromFile();
    // Inputs reports only whether each field is filled; no key or password content is read here.
    inputs.fileNamed = fileEdit_ != nullptr && !fileEdit_->text().isEmpty();
    inputs.objectSelected = objects_ != nullptr && objects_->currentIndex() >= 0;
    inputs.usePassword = usePassword();
    inputs.passwordFilled = passwordEdit_ != nullptr && !passwordEdit_->text().isEmpty();
    return inputs;
}

bool PartitionKeyControls::OnCommand(int id) {
    // Compares the command id with the button's object name read back as a number, the same naming
    // that Find uses.
    if (browse_ != nullptr && id == browse_->objectName().toInt()) {
        volume::OpenFileRequest request;
        request.owner = dialog_;
        request.filter = QString::fromStdString(ProgramText("STR_PARTKEY_FILTER_STRING"));
        QString chosen;
        // The edit changes only when the user picks a file; setText then triggers the textChanged
        // notification.
        if (volume::GetOpenFileNameNoHistory(request, chosen) && fileEdit_ != nullptr) fileEdit_->setText(chosen);
        return true;
    }
    if (refresh_ != nullptr && id == refresh_->objectName().toInt()) {
        FillObjects();
        return true;
    }
    return false;
}

std::string PartitionKeyControls::Name() const {
    if (fromFile()) return fileEdit_ != nullptr ? fileEdit_->text().toStdString() : std::string();
    return objects_ != nullptr && objects_->currentIndex() >= 0 ? objects_->currentText().toStdString() : std::string();
}

void PartitionKeyControls::ReadPassword(volume::CSecureMemory& field) const {
    // An unallocated field is left untouched. Otherwise the whole field ends up holding either the
    // password or all zeros.
    if (field.data() == nullptr) return;
    const auto bytes = std::span(static_cast<char*>(field.data()), field.size());
    if (usePassword() && passwordEdit_ != nullptr) {
        dialogs::CopyToField(passwordEdit_->text(), bytes);
    } else {
        std::fill(bytes.begin(), bytes.end(), '\0');
    }
}

void PartitionKeyControls::FocusPassword() const {
    if (passwordEdit_ != nullptr) passwordEdit_->setFocus();
}

void PartitionKeyControls::FocusName() const {
    QWidget* control = fromFile() ? static_cast<QWidget*>(fileEdit_) : objects_;
    if (control != nullptr) control->setFocus();
}

void PartitionKeyControls::FillObjects() {
    // Fills only an empty list, so a refresh after a successful fill does nothing.
    if (objects_ == nullptr || objects_->count() != 0) return;
    const auto objects = volume::ReadTokenObjects(dialog_.data());
    // When the token objects cannot be read, the list stays empty and refresh can try again.
    if (!objects) return;
    for (const volume::ListedObject& object : volume::ListedObjects(*objects, kPartitionObjectType)) {
        objects_->addItem(QString::fromStdString(object.shown));
    }
    // Selects the first object so Inputs reports one as selected.
    if (objects_->count() != 0) objects_->setCurrentIndex(0);
}

bool PartitionKeyControls::OpenPacket(volume::PartitionKeyPacket& packet,
                                      const std::function<bool(const std::string&)>& onPartition) const {
    const std::string name = Name();
    if (name.empty()) {
        CV_LOG(Log(), "User didn't supply key filename\n");
        FocusName();
        return false;
    }
    // A locked buffer of kPartitionPasswordSize bytes that ReadPassword either fills or zeroes.
    volume::CSecureMemory password(kPartitionPasswordSize);
    if (password.data() == nullptr) {
        ShowPartitionError("STR_NO_MEMORY");
        return false;
    }
    ReadPassword(password);
    const auto* text = static_cast<const char*>(password.data());
    // A ticked box with an empty edit leaves a zero first byte.
    if (usePassword() && *text == '\0') {
        CV_LOG(Log(), "User didn't fill in password!\n");
        FocusPassword();
        return false;
    }
    // Only a key file can lie on the partition, so a token source skips this check.
    if (onPartition && fromFile() && onPartition(name)) {
        CV_LOG(Log(),
               "Failed to perform operation: User wants to use a partition key stored on a selected "
               "partition\n");
        ShowPartitionError("STR_PART_KEYONDRIVE");
        return false;
    }
    switch (ReadPartitionKey(dialog_.data(), packet, fromFile(), name)) {
        case PacketReadResult::kRead: break;
        // The token layer has already told the user, so no further message is shown.
        case PacketReadResult::kTokenFailed: return false;  // the token layer told the user
        case PacketReadResult::kUnreadable:
            CV_LOG(Log(), "Failed to perform operation: Failed to read partition key\n");
            ShowPartitionError("STR_PARTKEY_READ");
            return false;
    }
    // With the box unticked, the text is all zeros and the packet is opened with an empty
    // password.
    switch (volume::OpenPartitionKeyPacket(packet, text)) {
        case volume::PacketCheck::kOpened: return true;
        case volume::PacketCheck::kBadSignature:
            CV_LOG(Log(), "Failed to perform operation: Invalid partition key signature\n");
            ShowPartitionError("STR_PARTKEY_INVSIG");
            return false;
        case volume::PacketCheck::kDecryptFailed:
            CV_LOG(Log(), "Failed to perform operation: Failed to decrypt partition key\n");
            // This failure is logged only; no message box is shown.
            return false;
        case volume::PacketCheck::kBadPassword:
            CV_LOG(Log(), "Failed to perform operation: Invalid password for partition key\n");
            ShowPartitionError("STR_PARTKEY_INVPASS");
            return false;
    }
    // Reached only for a result outside the listed values.
    return false;
}

// Also runs from the destructor. passwordEdit_ is a guarded pointer, so it reads null once the
// edit has been destroyed.
void PartitionKeyControls::WipePassword() { dialogs::WipeSecretEdit(passwordEdit_); }

}  // namespace cv::hub
