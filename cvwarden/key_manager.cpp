/*
 * Holds the key manager's logic over a KeyTokenPort. Refresh reopens the device, keeps its record,
 * demands exactly one token, builds the texts and fills the object list, falling back to a closed
 * no-token view on failure. The commands address view entries by index, and each entry carries its
 * object's real name. Import checks the kind against the mode, reads the file from a non-blocking
 * descriptor and writes a new object. Export reads an object back with size checks and saves it as
 * a key file.
 */
#include "cvwarden/key_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cvwarden/warden_logger.h"
#include "cvwarden/warden_texts.h"
#include "volume/helpers/text_arguments.h"
#include "volume/keys/ckey_file.h"

namespace cvwarden {
namespace {

using cv::volume::BoxIcon;
using cv::volume::NumberArg;
using cv::volume::TextArg;

// strnlen bounds the text by room, so a field without a terminating NUL yields at most room bytes.
std::string TextOf(const char* bytes, size_t room) { return std::string(bytes, strnlen(bytes, room)); }

// Reads exactly `size` bytes from the start of a file; false on a short read.
bool ReadExactly(int fd, uint8_t* data, uint32_t size) {
    for (uint32_t done = 0; done < size;) {
        // pread at offset done reads from the file start whatever the descriptor's position. EINTR
        // retries, and an end of file before size bytes (n == 0) fails.
        const ssize_t n = ::pread(fd, data + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += uint32_t(n);
    }
    return true;
}

// A partition key packet's signature as it stands in the file.
constexpr uint8_t kPacketSignature[4] = {0x33, 0x35, 0x87, 0x09};

void CannotRead() { WardenBox(WardenMessage(kTextCantReadKeyFile), BoxIcon::kError); }

}  // namespace

KeyManager::KeyManager(KeyTokenPort& port, int mode) : port_(port), mode_(mode) {}

bool KeyManager::ProtectsObjects() const {
    // device_ is cleared at the start of every Refresh and set only after the device record is
    // read, so a failed reopen reports no protection.
    return device_.has_value() && (device_->capabilities & CVT_CAP_PROTECTED_OBJECTS) != 0;
}

std::vector<const KeyObjectKind*> KeyManager::ImportKinds() const {
    std::vector<const KeyObjectKind*> kinds;
    for (const KeyObjectKind& kind : KeyObjectKinds()) {
        // A kind without a type text is never offered. RSA kinds need the mode's value-2 bit, so
        // mode 2 or 3 offers them and 0 or 1 does not.
        if (kind.typeKey != nullptr && (!kind.rsa || (mode_ & 2) != 0)) kinds.push_back(&kind);
    }
    return kinds;
}

void KeyManager::EnterNoTokenState() {
    port_.Close();
    view_ = KeyManagerView{};
    view_.deviceText = WardenText(kTextNoToken);
}

const KeyManagerView& KeyManager::Refresh() {
    device_.reset();
    CvtDeviceInfo device{};
    if (!port_.Reopen() || !port_.DeviceInfo(device)) {
        EnterNoTokenState();
        return view_;
    }
    device_ = device;
    std::vector<std::string> tokens;
    int total = 0;
    // Anything but exactly one listed and one present token counts as no token. device_ stays set
    // in that case.
    if (port_.Tokens(tokens, total) != CVT_OK || tokens.size() != 1 || total != 1) {
        EnterNoTokenState();
        return view_;
    }
    view_ = KeyManagerView{};
    view_.tokenPresent = true;
    view_.deviceText = TextOf(device.displayName, sizeof device.displayName) + ": " + tokens[0];
    CvtLibraryInfo library{};
    if (!port_.LibraryInfo(library)) library = CvtLibraryInfo{};
    // A failed selection is only logged. FillObjects still runs and selects the token again
    // itself.
    if (const CvtStatus status = port_.SelectToken(tokens[0]); status != CVT_OK) {
        WARDEN_LOG("CvfobSelectToken failed: %d\n", status);
    }
    CvtTokenInfo info{};
    if (port_.TokenInfo(info) == CVT_OK) {
        view_.infoText = cv::volume::FormatTextArguments(
            WardenText(kTextTokenInfo), kEnglishTokenInfo,
            {TextArg(view_.deviceText), NumberArg(info.freeMemory / 1024), NumberArg(info.totalMemory / 1024),
             TextArg(TextOf(library.version, sizeof library.version))});
    } else {
        view_.infoText = cv::volume::FormatTextArguments(WardenText(kTextTokenInfoFailed), kEnglishTokenInfoFailed,
                                                         {TextArg(view_.deviceText)});
    }
    view_.pinEnabled = ProtectsObjects();
    FillObjects(tokens[0]);
    return view_;
}

void KeyManager::FillObjects(const std::string& token) {
    std::vector<uint8_t> nameSlots;
    int count = 0;
    if (port_.SelectToken(token) != CVT_OK || port_.Objects(nameSlots, count) != CVT_OK) return;
    // A negative count lists nothing. A count larger than the whole slots the buffer holds is cut
    // to them, so no read goes past the buffer.
    const size_t listed = std::min(size_t(std::max(count, 0)), nameSlots.size() / sizeof(ObjectName));
    for (size_t i = 0; i < listed; ++i) {
        KeyListEntry entry;
        if (!ReadObjectName(nameSlots.data() + i * sizeof(ObjectName), entry.name)) {
            WARDEN_LOG("Object %zu skipped: not a name\n", i);
            // Skipped slots leave no entry, so an entry index can differ from its slot index; each
            // entry keeps the name itself.
            continue;
        }
        entry.text = ListEntryText(entry.name);
        view_.entries.push_back(std::move(entry));
    }
}

void KeyManager::ChangePin() {
    if (port_.ChangePin() == CVT_OK) WardenBox(WardenMessage(kTextPinChanged), BoxIcon::kInformation);
}

bool KeyManager::Delete(size_t entry) {
    if (entry >= view_.entries.size()) return false;
    WARDEN_LOG("GetSelectedObject()\n");
    WARDEN_LOG("type: %c\n", view_.entries[entry].name.name[0]);
    return port_.DeleteObject(view_.entries[entry].name) == CVT_OK;
}

bool KeyManager::Export(size_t entry, const std::string& path) {
    if (entry >= view_.entries.size()) return false;
    const ObjectName& name = view_.entries[entry].name;
    WARDEN_LOG("GetSelectedObject()\n");
    WARDEN_LOG("type: %c\n", name.name[0]);
    int size = 0;
    if (port_.ObjectSize(name, size) != CVT_OK) return false;  // the token layer told the user
    // Only 1 to kMaxExportSize bytes are accepted, and this check comes before any memory is
    // allocated.
    if (size < 1 || uint32_t(size) > kMaxExportSize) {
        WARDEN_LOG("Export refused: object of %d bytes\n", size);
        WardenBox(WardenMessage(kTextBadObject), BoxIcon::kError);
        return false;
    }
    cv::volume::CSecureMemory data{uint32_t(size)};
    if (data.data() == nullptr) {
        WardenBox(WardenMessage(kTextBadObject), BoxIcon::kError);
        return false;
    }
    int read = 0;
    if (port_.ReadObject(name, data, read) != CVT_OK) return false;
    // Size and data come from two calls, so if they disagree the export is refused rather than
    // saving a short or padded key.
    if (read != size) {
        WARDEN_LOG("Export refused: the object gave %d bytes, then %d\n", size, read);
        WardenBox(WardenMessage(kTextBadObject), BoxIcon::kError);
        return false;
    }
    cv::volume::CKeyFile file(path.c_str());
    if (file.Save(data.data(), data.size()) != cv::volume::kKeySaveOk) {
        WardenBox(WardenMessage(kTextCantWriteKeyFile), BoxIcon::kError);
        return false;
    }
    WardenBox(WardenMessage(kTextKeyCopied), BoxIcon::kInformation);
    return true;
}

bool KeyManager::Import(const std::string& path, char letter, const std::string& name, bool pinProtected) {
    const KeyObjectKind* kind = FindKind(letter);
    if (kind == nullptr || kind->typeKey == nullptr || (kind->rsa && (mode_ & 2) == 0)) return false;
    ObjectName object{};
    // The sign-on kind always gets the fixed name, whatever the dialog passed.
    if (!MakeObjectName(letter, letter == OBJTYPE_SIGNON ? std::string("SingleSignOn") : name, object)) return false;
    // Never blocks: a FIFO or a device opens at once and is refused as no regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    // A failed open or fstat, or a non-regular file, gives 0. So does a size the kind refuses: a
    // 50-byte file as an image key gives 0, a 100-byte one gives 64.
    const uint32_t size = fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
                              ? ImportSize(letter, uint64_t(status.st_size))
                              : 0;
    if (size == 0) {
        if (fd >= 0) ::close(fd);
        WARDEN_LOG("Import refused: %s\n", fd >= 0 ? "not a file of a size the kind takes" : std::strerror(errno));
        CannotRead();
        return false;
    }
    cv::volume::CSecureMemory data(size);
    const bool read = data.data() != nullptr && ReadExactly(fd, data.bytes(), size);
    ::close(fd);
    // A partition key must begin with the four signature bytes. At least 184 bytes were read here,
    // so the comparison stays in bounds.
    if (!read || (letter == OBJTYPE_PARTITION && std::memcmp(data.data(), kPacketSignature, 4) != 0)) {
        CannotRead();
        return false;
    }
    // Set only when asked for and the device record from the last refresh still allows protection.
    const uint32_t flags = pinProtected && ProtectsObjects() ? CVT_OBJ_PIN_REQUIRED : 0;
    return port_.WriteObject(object, data.bytes(), size, flags) == CVT_OK;
}

}  // namespace cvwarden
