/*
 * Decides and makes new keys without widgets. Enabling turns a request into which targets and
 * options are open. SetPartitionChoices, called from dialog 106, keeps the partition algorithms
 * and an optional password in locked memory. Create checks the enabling again, fills a locked
 * buffer with random bytes or a partition key packet, and writes it through the token port or to a
 * key file. The choices and password stay in the object between calls, so they count for Create
 * only if dialog 106 ran first; otherwise the positions passed in at construction are used with no
 * password.
 */
#include "cvwarden/new_key.h"

#include <cstring>

#include "cvwarden/key_types.h"
#include "cvwarden/warden_logger.h"
#include "cvwarden/warden_texts.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/keys/ckey_file.h"
#include "volume/partition/key_packet.h"

namespace cvwarden {
namespace {

using cv::volume::BoxButtons;
using cv::volume::BoxIcon;
using cv::volume::CSecureMemory;
using cv::volume::PartitionKeyPacket;

// The packet is assembled in the upper half and copied to the lower one.
constexpr uint32_t kPacketRoom = 2 * sizeof(PartitionKeyPacket);

// True only when the random source answers CRYPT_OK; any other answer makes the caller give up on
// the key.
bool Random(void* buffer, uint32_t length) { return cv::volume::GetRandomBytes(buffer, length) == CRYPT_OK; }

bool InRange(int index, const cv::volume::AlgoList& list) { return index >= 0 && size_t(index) < list.size(); }

}  // namespace

// The password buffer has room for the longest password plus one byte, 512 bytes in all; if it
// cannot be locked its data is null and every password is refused.
NewKey::NewKey(KeyTokenPort* token, std::optional<CvtDeviceInfo> device, PartitionAlgorithms algorithms)
    : token_(token), device_(device), algorithms_(std::move(algorithms)), password_(kMaxPartitionPassword + 1) {}

NewKeyEnabling NewKey::Enabling(const NewKeyRequest& request) const {
    NewKeyEnabling enabling;
    // The token target needs an open device, toToken also needs the request's choice, and file is
    // its opposite. Example: device open and request.toToken false give toToken false, file true,
    // name false and pin false.
    enabling.tokenTarget = token_ != nullptr && token_->IsOpen();
    enabling.toToken = enabling.tokenTarget && request.toToken;
    enabling.file = !enabling.toToken;
    enabling.name = enabling.toToken;
    // PIN protection is open only when the plug-in record says the device has protected objects.
    enabling.pin = enabling.toToken && device_.has_value() && (device_->capabilities & CVT_CAP_PROTECTED_OBJECTS) != 0;
    enabling.partitionSettings = request.partition && algorithms_.Usable();
    // OK needs data ciphers at all, and for a partition key it also needs a key cipher and a hash.
    enabling.ok = HasCiphers() && (!request.partition || algorithms_.Usable());
    return enabling;
}

NewKey::PasswordCheck NewKey::SetPartitionChoices(int key, int data, int hash, bool usePassword,
                                                  std::string_view password, std::string_view confirmation) {
    // The password is checked before anything is stored, so a rejected one leaves the algorithms
    // and the earlier password as they were. Too long counts as empty: 511 bytes pass, 512 return
    // kEmpty.
    if (usePassword) {
        if (password_.data() == nullptr || password.empty() || password.size() > kMaxPartitionPassword)
            return PasswordCheck::kEmpty;
        if (password != confirmation) return PasswordCheck::kMismatch;
    }
    // A position outside its list, such as -1 from an empty combo box, keeps the earlier choice.
    if (InRange(key, algorithms_.keyCiphers)) algorithms_.key = key;
    if (InRange(data, algorithms_.ciphers)) algorithms_.data = data;
    if (InRange(hash, algorithms_.hashes)) algorithms_.hash = hash;
    WARDEN_LOG("Partition algos. algo=%d, algoKey=%d, algoHash=%d\n", algorithms_.data, algorithms_.key,
               algorithms_.hash);
    passwordWanted_ = usePassword;
    passwordLength_ = 0;
    // The old password is wiped before the new one is copied, and also when no password is wanted.
    if (password_.data() != nullptr) std::memset(password_.data(), 0, password_.size());
    if (passwordWanted_) {
        std::memcpy(password_.data(), password.data(), password.size());
        passwordLength_ = uint32_t(password.size());
    }
    return PasswordCheck::kAccepted;
}

bool NewKey::BuildPartitionKey(CSecureMemory& buffer) {
    // Refuses when any list is empty or any choice is out of range, so the indexing below stays
    // inside the lists.
    if (!algorithms_.Usable() || !InRange(algorithms_.data, algorithms_.ciphers) ||
        !InRange(algorithms_.key, algorithms_.keyCiphers) || !InRange(algorithms_.hash, algorithms_.hashes)) {
        return false;
    }
    // The packet is filled in the upper half of the buffer, copied to the lower half where Create
    // reads it, and the upper copy is then zeroed.
    auto* built = reinterpret_cast<PartitionKeyPacket*>(buffer.bytes() + sizeof(PartitionKeyPacket));
    built->Signature = cv::volume::kPartitionKeySignature;
    built->HashAlgo = algorithms_.hashes[size_t(algorithms_.hash)].algorithm;
    built->KeyCipher = algorithms_.keyCiphers[size_t(algorithms_.key)].algorithm;
    built->Check = cv::volume::kPartitionKeyCheck;
    built->DataAlgo = algorithms_.ciphers[size_t(algorithms_.data)].algorithm;
    // The IV, master key and scrambler IV each come from the random source; any failure abandons
    // the key.
    if (!Random(built->IV, sizeof built->IV) || !Random(built->MasterKey, sizeof built->MasterKey) ||
        !Random(built->ScramblerIV, sizeof built->ScramblerIV)) {
        return false;
    }
    WARDEN_LOG("New partition key. algo=%d=%s, algoKey=%d=%s, algoHash=%d=%s\n", algorithms_.data,
               cv::volume::GuidToString(built->DataAlgo).c_str(), algorithms_.key,
               cv::volume::GuidToString(built->KeyCipher).c_str(), algorithms_.hash,
               cv::volume::GuidToString(built->HashAlgo).c_str());
    std::memcpy(buffer.data(), built, sizeof *built);
    std::memset(static_cast<void*>(built), 0, sizeof *built);
    auto* packet = reinterpret_cast<PartitionKeyPacket*>(buffer.bytes());
    // With no password wanted the view is empty and the packet stays as built; otherwise it is
    // encrypted in place with the stored password.
    const std::string_view password(static_cast<const char*>(password_.data()), passwordWanted_ ? passwordLength_ : 0);
    return !passwordWanted_ || cv::volume::CryptPartitionKey(password, *packet, false);
}

bool NewKey::WriteFile(const std::string& path, const uint8_t* data, uint32_t size) {
    cv::volume::CKeyFile file(path.c_str());
    // An existing file is replaced only after Yes to the question and OK to the warning; any other
    // answer returns false with nothing written.
    if (file.Exists() &&
        (WardenBox(WardenMessage(kTextOverwrite), BoxIcon::kQuestion, BoxButtons::kYesNo) != cv::volume::kIdYes ||
         WardenBox(WardenMessage(kTextOverwriteConfirm), BoxIcon::kWarning, BoxButtons::kOkCancel) !=
             cv::volume::kIdOk)) {
        return false;
    }
    const uint32_t status = file.Save(data, size);
    if (status == cv::volume::kKeySaveOk) return true;
    // Write protection and a device that is not ready get their own messages; every other save
    // failure gets the generic one.
    const char* message = status == cv::volume::kKeySaveWriteProtected ? kTextWriteProtect
                          : status == cv::volume::kKeySaveNotReady     ? kTextDeviceNotReady
                                                                       : kTextCantWriteKeyFile;
    WardenBox(WardenMessage(message), BoxIcon::kError);
    return false;
}

bool NewKey::Create(const NewKeyRequest& request) {
    // Enabling is checked again here, so a request the dialog should not have allowed still fails.
    const NewKeyEnabling enabling = Enabling(request);
    if (!enabling.ok) return false;
    const char letter = request.partition ? OBJTYPE_PARTITION : OBJTYPE_IMAGE;
    ObjectName name{};
    // The token target needs a valid object name built from the type letter and the name; the file
    // target needs only a non-empty path.
    if (enabling.toToken ? !MakeObjectName(letter, request.name, name) : request.path.empty()) return false;
    CSecureMemory buffer(kPacketRoom);
    if (buffer.data() == nullptr) return false;
    const uint32_t size = request.partition ? kPartitionKeySize : kImageKeySize;
    // A partition key is the built packet of kPartitionKeySize bytes; an image key is
    // kImageKeySize random bytes at the buffer's start.
    if (request.partition ? !BuildPartitionKey(buffer) : !Random(buffer.data(), size)) return false;
    if (enabling.toToken) {
        // The object is marked PIN-protected only when the device supports it and the user asked
        // for it.
        const uint32_t flags = enabling.pin && request.pinProtected ? CVT_OBJ_PIN_REQUIRED : 0;
        if (token_->WriteObject(name, buffer.bytes(), size, flags) != CVT_OK) return false;
    } else if (!WriteFile(request.path, buffer.bytes(), size)) {
        return false;
    }
    WardenBox(WardenMessage(kTextKeyMade), BoxIcon::kInformation);
    return true;
}

}  // namespace cvwarden
