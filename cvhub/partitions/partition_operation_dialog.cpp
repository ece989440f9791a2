/*
 * Runs the dialog that collects the keys for a partition operation and then launches it. The
 * operation chooses the template, the help topic, and whether a second set of key controls is
 * bound for the old key. OK is enabled only while every bound key input is complete. Begin opens
 * the old packet and then the new one into a single locked buffer. It passes both, with the
 * background choice, to the runner, which StartPartitionOperation sets to RunPartitionCrypt.
 * KeyPlace defaults to volume::KeyFileOnPartition when the caller gives none.
 */
#include "cvhub/partitions/partition_operation_dialog.h"

#include <QAbstractButton>
#include <QDialog>

#include "cvhub/common/program_text.h"
#include "client/partition/key_file_place.h"
#include "cvhub/partitions/partition_key_read.h"
#include "volume/keys/key_device.h"
#include "volume/partition/partition_progress.h"
#include "widgets/help_viewer.h"
#include "widgets/translation/lng_translate_dialog.h"

namespace cv::hub {
namespace {

constexpr int kOk = 1;
constexpr int kCancel = 2;
constexpr int kHelp = 9;

CLogger& Log() { return volume::ProgramLogger(); }

// Decryption and re-encryption have their own help pages; encryption and any other value fall back
// to the encryption page.
const char* HelpTopic(uint32_t operation) {
    switch (operation) {
        case volume::kPartitionDecrypt: return "5.6.html";
        case volume::kPartitionReencrypt: return "5.5.html";
        default: return "5.3.html";
    }
}

// The operation a state under way records (0 for none).
uint32_t RecordedOperation(volume::PartitionState state) {
    switch (state) {
        case volume::PARTST_ENCRYPTING: return volume::kPartitionEncrypt;
        case volume::PARTST_DECRYPTING: return volume::kPartitionDecrypt;
        case volume::PARTST_RECRYPTING: return volume::kPartitionReencrypt;
        default: return volume::kPartitionNoOperation;
    }
}

}  // namespace

CPartitionOperationDialog::CPartitionOperationDialog(PartitionTarget target, uint32_t operation, Runner runner,
                                                     KeyPlace keyOnPartition)
    : target_(std::move(target)),
      operation_(operation),
      runner_(std::move(runner)),
      keyOnPartition_(keyOnPartition ? std::move(keyOnPartition)
                                     : KeyPlace([](const auto& keyFile, const auto& device) {
                                           return volume::KeyFileOnPartition(keyFile, device);
                                       })) {}

// Encryption and any unrecognised value get template 2423.
int CPartitionOperationDialog::TemplateFor(uint32_t operation) {
    switch (operation) {
        case volume::kPartitionDecrypt: return 2424;
        case volume::kPartitionReencrypt: return 2425;
        default: return 2423;
    }
}

bool CPartitionOperationDialog::reencrypt() const { return operation_ == volume::kPartitionReencrypt; }

int CPartitionOperationDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            if (event.id == kOk) {
                if (Begin()) EndDialog(kOk);
            } else if (event.id == kCancel) {
                EndDialog(kCancel);
            } else if (event.id == kHelp) {
                volume::ShowHtmlHelp(window(), ProgramText("STR_HELP_FILE"), HelpTopic(operation_), 0);
            } else if (!newKey_.OnCommand(event.id) && reencrypt()) {
                oldKey_.OnCommand(event.id);
            }
            UpdateButtons();
            return 0;
        case DialogMessage::kSysClose: EndDialog(kCancel); return 0;
        case DialogMessage::kDestroy:
            newKey_.WipePassword();
            // Wiped even when oldKey_ was never bound, as in encryption and decryption.
            oldKey_.WipePassword();
            return 0;
        default: return 0;
    }
}

void CPartitionOperationDialog::Init() {
    volume::LngTranslateDialog(Form(), TemplateFor(operation_));
    CV_LOG(Log(), "Previously paused operation is %u, with 0x%08llX of sectors done\n",
           RecordedOperation(target_.state), static_cast<unsigned long long>(target_.processed));
    // The key device is queried once, and the result is shared by both sets of key controls.
    const bool token = volume::QueryKeyDevice(nullptr, nullptr);
    newKey_.Bind(Form(), kNewKeyIds, token, [this] { UpdateButtons(); });
    if (reencrypt()) oldKey_.Bind(Form(), kOldKeyIds, token, [this] { UpdateButtons(); });
    if (auto* background = qobject_cast<QAbstractButton*>(Control(kBackground))) {
        background->setChecked(false);
        // The box is unchecked every time, and shown only for an encryption with no sectors yet
        // done.
        background->setVisible(OfferBackgroundBox(operation_, target_.processed));
    }
    UpdateButtons();
}

void CPartitionOperationDialog::UpdateButtons() {
    const bool complete =
        PartitionKeyComplete(newKey_.Inputs()) && (!reencrypt() || PartitionKeyComplete(oldKey_.Inputs()));
    if (QWidget* ok = Control(kOk)) ok->setEnabled(complete);
}

bool CPartitionOperationDialog::Begin() {
    CV_LOG(Log(), "User wants to begin operation on a partition\n");
    // The same test that enables OK, repeated so Begin never works on incomplete inputs.
    if (!PartitionKeyComplete(newKey_.Inputs()) || (reencrypt() && !PartitionKeyComplete(oldKey_.Inputs()))) {
        return false;
    }
    // The new packet and the old one, in locked memory, wiped when released.
    volume::CSecureMemory packets(2 * sizeof(volume::PartitionKeyPacket));
    if (packets.data() == nullptr) {
        CV_LOG(Log(), "Failed to perform operation: Insufficent memory\n");
        ShowPartitionError("STR_NO_MEMORY");
        return false;
    }
    auto* key = static_cast<volume::PartitionKeyPacket*>(packets.data());
    // The buffer holds two packets, so key + 1 is the second slot. Outside a re-encryption that
    // slot stays unused and old is null.
    volume::PartitionKeyPacket* old = reencrypt() ? key + 1 : nullptr;
    // The old key is opened first and without the key-place check; if it fails, the new packet is
    // never opened.
    if (old != nullptr && !oldKey_.OpenPacket(*old, {})) return false;
    // A key kept on the partition would be encrypted (or changed) with it.
    const auto onPartition = [this](const std::string& file) { return keyOnPartition_(file, target_.device); };
    if (!newKey_.OpenPacket(*key, onPartition)) return false;
    const auto* background = qobject_cast<QAbstractButton*>(Control(kBackground));
    // A hidden box counts as unchecked.
    const bool handOver = background != nullptr && !background->isHidden() && background->isChecked();
    CV_LOG(Log(), "Everything seems to be okay, starting encrypt function\n");
    // An empty runner makes Begin fail, and the dialog stays open.
    const bool done = runner_ && runner_(window(), target_, operation_, *key, old, handOver);
    CV_LOG(Log(), done ? "Encrypt function returns success\n" : "Encrypt function returns failure\n");
    return done;
}

void StartPartitionOperation(QWidget* owner, const PartitionTarget& target, uint32_t operation,
                             const PartitionOperationServices& services) {
    // A value that is not a partition operation shows no dialog.
    if (!volume::IsPartitionOperation(operation)) return;
    // The runner captures services by reference, which stays valid because Show is modal and
    // returns before this function does.
    CPartitionOperationDialog dialog(
        target, operation,
        [&services](QWidget* dialogWindow, const PartitionTarget& partition, uint32_t requested,
                    const volume::PartitionKeyPacket& key, const volume::PartitionKeyPacket* oldKey, bool background) {
            return RunPartitionCrypt(dialogWindow, partition, requested, key, oldKey, background, services);
        });
    dialog.Show(owner);
}

}  // namespace cv::hub
