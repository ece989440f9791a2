/*
 * Drives the card's native commands for the object store. Every method builds one command in the
 * connection's buffer and sends it through Exchange, which checks that the answer is long enough
 * before WordAt reads it. The selection state on the card is shared by all methods:
 * SelectObjectFolder walks the path and records the chain's first file in firstFile_. Walk, Find
 * and the create, write and delete steps all act on the folder that call left selected. Open
 * selects the folder and falls back to creating it when the selection fails.
 */
#include "tokenplugins/cvcsp/card_store.h"

#include <set>
#include <vector>

#include "tokenplugins/cvcsp/plugin_logger.h"
#include "tokenplugins/cvcsp/status_words.h"

namespace cvt::cvcsp {

namespace {

constexpr uint16_t kMasterFile = 0x3F00;
constexpr uint16_t kCurrentFolderInPaths = 0x3FFF;
constexpr uint16_t kPinFile = 0x1112;
constexpr uint16_t kObjectFolderId = 0x0984;
constexpr uint16_t kObjectFolderSize = 8192;
constexpr const char* kObjectFolder = "CV";
// The native SELECT answer: status bytes first, then the file's description.
constexpr size_t kFolderAnswer = 25;  // first file at 23-24
constexpr size_t kFileAnswer = 21;    // length at 4-5, next file at 19-20
constexpr uint16_t kSecurityNotSatisfied = 0x6982;
constexpr uint16_t kFileExists = 0x6A89;

// Reads a big-endian word. The offset is safe only because each caller's Exchange minimum covers
// it, for example 25 bytes for offset 23 in a folder answer.
uint16_t WordAt(const CardAnswer& answer, size_t offset) {
    return static_cast<uint16_t>(answer.data[offset] << 8 | answer.data[offset + 1]);
}

bool ChainEnds(uint16_t id) { return id == 0x0000 || id == 0xFFFF; }

}  // namespace

// The distance wraps modulo 0x10000. AllocatedAfter(0x0003, 0xFFF0) gives 0x0013, which is true.
// The reverse gives 0xFFED, above 0x7FFF, which is false. Equal identifiers give 0, which is
// false.
bool AllocatedAfter(uint16_t id, uint16_t than) {
    const auto distance = static_cast<uint16_t>(id - than);
    return distance != 0 && distance <= kRewriteReach;
}

bool IsObjectFileId(uint16_t id) {
    return !ChainEnds(id) && id != kMasterFile && id != kCurrentFolderInPaths && id != kObjectFolderId;
}

// Only the status bytes are required and the answer is dropped, so the result comes from the
// status word alone.
CvtStatus CardStore::Simple(StatusAt where) {
    CardAnswer answer;
    return card_.Exchange(where, 2, answer);
}

CvtStatus CardStore::SelectMaster() {
    SelectFolderById(card_.command(), kMasterFile);
    CardAnswer answer;
    return card_.Exchange(StatusAt::Start, kFolderAnswer, answer);
}

CvtStatus CardStore::SelectNamed(std::string_view name, uint16_t* firstFile) {
    // ACTIVATE is skipped only when SelectObjectFolder selects "CV" while recording its first
    // file. CreateOutputFolders activates "CV" itself before that call.
    if (firstFile == nullptr || name != kObjectFolder) {
        ActivateFile(card_.command(), name);
        Simple();  // its result does not matter
    }
    SelectFolderByName(card_.command(), name);
    CardAnswer answer;
    const CvtStatus status = card_.Exchange(StatusAt::Start, kFolderAnswer, answer);
    // firstFile_ changes only on a successful select. On failure it keeps its previous value.
    if (status == CVT_OK && firstFile != nullptr) *firstFile = WordAt(answer, 23);
    return status;
}

CvtStatus CardStore::SelectObjectFolder() {
    if (const CvtStatus status = SelectMaster(); status != CVT_OK) {
        CSP_LOG("SelectDF(0x3f00) returns %x\n", status);
        return status;
    }
    // The order of the path matters, because each named folder is selected inside the one before.
    for (const char* folder : {"ASEPKCS", "PUBLIC"}) {
        if (const CvtStatus status = SelectNamed(folder, nullptr); status != CVT_OK) {
            CSP_LOG("SelectDF(%s) returns %x\n", folder, status);
            return status;
        }
    }
    // The GET DATA answer and status are ignored here and after "CV".
    GetData(card_.command());
    Simple();
    if (const CvtStatus status = SelectNamed(kObjectFolder, &firstFile_); status != CVT_OK) {
        CSP_LOG("SelectDF(%s) returns %x\n", kObjectFolder, status);
        return status;
    }
    GetData(card_.command());
    Simple();
    return CVT_OK;
}

CvtStatus CardStore::CreateOutputFolders() {
    if (const CvtStatus status = SelectMaster(); status != CVT_OK) return status;
    for (const char* folder : {"ASEPKCS", "PUBLIC"}) {
        if (const CvtStatus status = SelectNamed(folder, nullptr); status != CVT_OK) return status;
        GetData(card_.command());
        Simple();
    }
    ActivateFile(card_.command(), kObjectFolder);
    Simple();
    // When "CV" already exists, SelectNamed has set firstFile_ and nothing is created.
    if (SelectNamed(kObjectFolder, &firstFile_) == CVT_OK) return CVT_OK;
    GetData(card_.command());
    Simple();
    CreateFolder(card_.command(), kObjectFolderId, kObjectFolderSize, kObjectFolder);
    CvtStatus status = Simple();
    if (status == CVT_OK) {
        SelectFolderById(card_.command(), kObjectFolderId);
        CardAnswer answer;
        status = card_.Exchange(StatusAt::Start, kFolderAnswer, answer);
    }
    if (status == CVT_OK) {
        SetDirectoryAttributes(card_.command());
        status = Simple();
    }
    // A failure of the create, the select by identifier or the attributes ends creation, and the
    // log shows the card's last status word.
    if (status != CVT_OK) {
        CSP_LOG("createDF(%s) returns %x, protocol=%x\n", kObjectFolder, status, card_.lastStatusWord());
        return status;
    }
    SetDirectoryAttributes(card_.command());
    Simple();
    // The chain end is preset, so if the final select fails, Walk finds no files instead of using
    // a stale identifier.
    firstFile_ = 0xFFFF;
    ActivateFile(card_.command(), kObjectFolder);
    Simple();
    SelectFolderByName(card_.command(), kObjectFolder);
    CardAnswer answer;
    status = card_.Exchange(StatusAt::Start, kFolderAnswer, answer);
    if (status == CVT_OK) firstFile_ = WordAt(answer, 23);
    return status;
}

CvtStatus CardStore::Open(const std::string& reader) {
    // The exact name is compared before any PC/SC call, so a foreign reader never gets a context.
    if (reader != kReaderName) {
        CSP_LOG("'%s' is not a reader of this plug-in\n", reader.c_str());
        return CVT_NOT_INSERTED;
    }
    if (const CvtStatus status = card_.EstablishContext(); status != CVT_OK) return status;
    if (const CvtStatus status = card_.Connect(reader); status != CVT_OK) return status;
    if (const CvtStatus status = SelectObjectFolder(); status != CVT_OK) {
        CSP_LOG("Error in SelectFolders(), code=%x\n", status);
        // Open's result is then that of creation alone, and the selection's failure is only
        // logged.
        return CreateOutputFolders();
    }
    return CVT_OK;
}

CvtStatus CardStore::SelectFile(uint16_t id, uint16_t& length, uint16_t& next) {
    SelectFileById(card_.command(), id);
    CardAnswer answer;
    const CvtStatus status = card_.Exchange(StatusAt::Start, kFileAnswer, answer);
    if (status == CVT_OK) {
        // Offsets 4 and 19 are covered by the 21-byte minimum of kFileAnswer.
        length = WordAt(answer, 4);
        next = WordAt(answer, 19);
    }
    return status;
}

CvtStatus CardStore::ReadSelected(uint16_t id, uint16_t length, CardAnswer& answer) {
    ReadBinary(card_.command(), length);
    CvtStatus status = card_.Exchange(StatusAt::End, 2, answer);
    // No answer, or one of another length than asked: 2. The card's refusal,
    // or its 61/6C (the data is not there): 12.
    if (answer.size != 0 && (status != CVT_OK || IsIncompleteAnswer(answer.sw))) {
        status = CVT_READ_ERROR;
    } else if (status == CVT_OK && answer.size != length + size_t{2}) {
        status = CVT_ERROR;
    }
    if (status != CVT_OK) CSP_LOG("can't read file '%x',length '%d' error=%d\n", id, length, status);
    return status;
}

CvtStatus CardStore::ReadObjectFile(uint16_t id, ObjectFile& file) {
    uint16_t length = 0, next = 0;
    if (const CvtStatus status = SelectFile(id, length, next); status != CVT_OK) {
        CSP_LOG("File '%x' is not readable, error=%d\n", id, status);
        return status;
    }
    // A file shorter than a header is refused before any READ BINARY is sent.
    if (length < kObjectHeaderSize) {
        CSP_LOG("File '%x' has length '%d' that less than header\n", id, length);
        return CVT_ERROR;
    }
    CardAnswer answer;
    if (const CvtStatus status = ReadSelected(id, length, answer); status != CVT_OK) return status;
    const auto header = ParseObjectHeader(answer.data, length);
    if (!header) {
        CSP_LOG("File '%x' is not an object file\n", id);
        return CVT_BAD_PARAMETER;
    }
    // The data starts right after the header inside the answer buffer, so its size is the file
    // length minus 44.
    file = ObjectFile{*header, answer.data + kObjectHeaderSize, length - kObjectHeaderSize};
    return CVT_OK;
}

CvtStatus CardStore::Walk(const std::function<bool(uint16_t, const ObjectHeader&)>& visit) {
    std::set<uint16_t> seen;
    // seen.insert returns false for an identifier already visited, so a looping chain stops there
    // with CVT_OK.
    for (uint16_t id = firstFile_; !ChainEnds(id) && seen.insert(id).second;) {
        uint16_t length = 0, next = 0;
        if (const CvtStatus status = SelectFile(id, length, next); status != CVT_OK) {
            CSP_LOG("File '%x' is not readable, error=%d\n", id, status);
            return status;
        }
        // Files too short for a header, without the signature, or whose
        // header the card keeps from us are no objects of ours; any other
        // failure ends the walk, so that no object is taken as missing.
        if (length >= kObjectHeaderSize) {
            CardAnswer answer;
            const CvtStatus read = ReadSelected(id, kObjectHeaderSize, answer);
            // Only a read refused with 6982 is tolerated. The header then stays empty and the file
            // is passed over.
            if (read != CVT_OK && card_.lastStatusWord() != kSecurityNotSatisfied) return read;
            const auto header = read == CVT_OK ? ParseObjectHeader(answer.data, kObjectHeaderSize) : std::nullopt;
            if (header && !visit(id, *header)) return CVT_OK;
        }
        // The next identifier comes from this file's own SELECT answer, read before its header.
        id = next;
    }
    return CVT_OK;
}

CvtStatus CardStore::Find(std::string_view name, ObjectFiles& files) {
    std::vector<FileOfObject> named;
    const CvtStatus status = Walk([&](uint16_t id, const ObjectHeader& header) {
        if (SameObjectName(header.name, name)) named.push_back({id, header.flags});
        return true;
    });
    if (status != CVT_OK) return status;
    if (named.empty()) return CVT_NOT_FOUND;
    // The newest is the file every other lies before. Files spread wider
    // than a rewrite's reach (none of our rewrites leaves them) may have no
    // such file; the pass still picks one, by the chain alone.
    size_t newest = 0;
    // With files 0x0005 and 0x0010, AllocatedAfter(0x0010, 0x0005) holds, so 0x0010 is the newest.
    // With 0xFFF0 and 0x0003, the wrapped file 0x0003 wins.
    for (size_t i = 1; i < named.size(); ++i) {
        if (AllocatedAfter(named[i].id, named[newest].id)) newest = i;
    }
    files.newest = named[newest];
    files.older.clear();
    for (size_t i = 0; i < named.size(); ++i) {
        if (i != newest) files.older.push_back(named[i]);
    }
    return CVT_OK;
}

CvtStatus CardStore::DeleteObjectFile(uint16_t id) {
    // The folder is selected first so that DELETE names a file in "CV". A failure there, or a
    // refused DELETE, is returned.
    CvtStatus status = SelectObjectFolder();
    if (status == CVT_OK) {
        DeleteFile(card_.command(), id);
        status = Simple();
    }
    if (status != CVT_OK) {
        CSP_LOG("DeleteObject: SelectFolder failed, err=%d, protocolError=%x\n", status, card_.lastStatusWord());
        return status;
    }
    // The file is gone: a failure to select the folder again changes nothing.
    if (const CvtStatus again = SelectObjectFolder(); again != CVT_OK) {
        CSP_LOG("DeleteObject: SelectFolder failed, err=%d, protocolError=%x\n", again, card_.lastStatusWord());
    }
    return CVT_OK;
}

CvtStatus CardStore::CreateObjectFile(size_t size, bool protectedFile, std::optional<uint16_t> after, uint16_t& id) {
    // A new object tries 0001 to FFFE. A rewrite after 0xFFF0 tries 0xFFF1 onwards, passes over
    // FFFF and 0000 through IsObjectFileId, and continues from 0001 for 0x7FFF steps in all.
    const uint16_t start = after.value_or(0x0000);
    const uint32_t reach = after ? kRewriteReach : 0xFFFE;
    for (uint32_t step = 1; step <= reach; ++step) {
        const auto candidate = static_cast<uint16_t>(start + step);
        if (!IsObjectFileId(candidate)) continue;
        // The size is cut to 16 bits. WriteObject keeps header plus data within 65535 before it
        // calls this.
        cvcsp::CreateObjectFile(card_.command(), candidate, static_cast<uint16_t>(size), protectedFile);
        const CvtStatus status = Simple();
        if (status == CVT_OK) {
            id = candidate;
            return CVT_OK;
        }
        // Only "file exists" moves on to the next identifier. Any other refusal ends the search
        // with its status.
        if (card_.lastStatusWord() != kFileExists) return status;
    }
    // Every candidate in reach already existed.
    return CVT_NO_SPACE;
}

CvtStatus CardStore::WriteObjectFile(uint16_t id, const ObjectHeader& header, bool withPin, const void* data,
                                     size_t size) {
    uint16_t length = 0, next = 0;
    // The SELECT makes the write go to this file. Its length and next identifier are not used.
    if (const CvtStatus status = SelectFile(id, length, next); status != CVT_OK) return status;
    uint8_t head[kObjectHeaderSize];
    WriteObjectHeader(head, header.flags, withPin, header.name);
    // The header and the data go out in one command, whose length is cut to 16 bits.
    WriteBinaryHeader(card_.command(), static_cast<uint16_t>(kObjectHeaderSize + size));
    card_.command().Append(head, sizeof head);
    card_.command().Append(data, size);
    return Simple();
}

CvtStatus CardStore::VerifyPin(std::string_view pin) {
    uint16_t length = 0, next = 0;
    CvtStatus status = SelectMaster();
    // The PIN file is selected under the master file before VERIFY is sent.
    if (status == CVT_OK) status = SelectFile(kPinFile, length, next);
    if (status != CVT_OK) {
        CSP_LOG("SelectDF(pinEntry) returns %x, protocol=%x\n", status, card_.lastStatusWord());
        return status;
    }
    // The mark is set before VERIFY is sent, so the card is reset at the end even when VERIFY
    // fails or its answer is lost.
    card_.NoteVerified();
    Verify(card_.command(), pin);
    return Simple();
}

CvtStatus CardStore::ChangePin(std::string_view newPin) {
    // Nothing is selected first: the command goes to whatever state the earlier commands left, and
    // its status word is the result.
    ChangeReferenceData(card_.command(), newPin);
    return Simple();
}

}  // namespace cvt::cvcsp
