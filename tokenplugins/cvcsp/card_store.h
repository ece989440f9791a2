#pragma once
// The object store on the card: the folder path 3F00 / "ASEPKCS" /
// "PUBLIC" / "CV", the chain of object files in "CV", and the PIN file 1112.
// Every walk of the chain ends at 0000, FFFF or an identifier met before.
//
// The object header holds no version, so the order of an object's files is
// that of their identifiers: a rewrite makes its new file at the first free
// identifier after the object's file, less than half the identifier space on
// (counting on from FFFE to 0001), and deletes the old file only once the new
// one is whole. Of two files of one name, which a rewrite cut between the two
// steps leaves, the newer is therefore the one that lies less than half the
// space after the other.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tokenplugins/cvcsp/card_connection.h"
#include "tokenplugins/cvcsp/object_file.h"

namespace cvt::cvcsp {

// The farthest a rewrite's new file lies after the file it replaces.
inline constexpr uint16_t kRewriteReach = 0x7FFF;

// Whether file `id` lies after file `than` within a rewrite's reach: the
// newer of two files of one name.
bool AllocatedAfter(uint16_t id, uint16_t than);

// An identifier an object file may take: not 0000 or FFFF (they end the
// chain), 3F00 or 3FFF (the master file and the current folder in paths) or
// the object folder's own.
bool IsObjectFileId(uint16_t id);

struct FileOfObject {
    uint16_t id = 0;
    uint32_t flags = 0;
};

// The files of one object: the newest, which holds it, and the older ones
// that a cut rewrite or another program left (in chain order).
struct ObjectFiles {
    FileOfObject newest;
    std::vector<FileOfObject> older;
};

// An object file read whole: header and data (in the connection's answer
// buffer, valid until its next command).
struct ObjectFile {
    ObjectHeader header;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

class CardStore {
public:
    explicit CardStore(CardConnection& connection) : card_(connection) {}

    // Context, connection, and the object folder (created when missing):
    // 6 without pcscd, 7 without our reader or a card in it.
    CvtStatus Open(const std::string& reader);
    CvtStatus SelectObjectFolder();
    CvtStatus CreateOutputFolders();

    // Calls visit with the header of each object of the chain, reading the
    // header alone (a protected file lets anyone read it, but not its data);
    // visit returns false to stop.
    CvtStatus Walk(const std::function<bool(uint16_t id, const ObjectHeader& header)>& visit);
    // The files of the object with the name (a whole walk of the chain): 11
    // when there is none.
    CvtStatus Find(std::string_view name, ObjectFiles& files);
    CvtStatus ReadObjectFile(uint16_t id, ObjectFile& file);
    CvtStatus DeleteObjectFile(uint16_t id);
    // A new object file of `size` bytes: for a new object under the first free
    // identifier from 0001, for a rewrite under the first free one after the
    // object's newest file (`after`) within a rewrite's reach.
    CvtStatus CreateObjectFile(size_t size, bool protectedFile, std::optional<uint16_t> after, uint16_t& id);
    // Selects the file and writes the header and data into it.
    CvtStatus WriteObjectFile(uint16_t id, const ObjectHeader& header, bool withPin, const void* data, size_t size);
    CvtStatus VerifyPin(std::string_view pin);
    CvtStatus ChangePin(std::string_view newPin);

private:
    CvtStatus SelectMaster();
    CvtStatus SelectNamed(std::string_view name, uint16_t* firstFile);
    CvtStatus Simple(StatusAt where = StatusAt::Start);
    CvtStatus SelectFile(uint16_t id, uint16_t& length, uint16_t& next);
    // READ BINARY of the selected file's first `length` bytes, exactly.
    CvtStatus ReadSelected(uint16_t id, uint16_t length, CardAnswer& answer);

    CardConnection& card_;
    uint16_t firstFile_ = 0xFFFF;
};

}  // namespace cvt::cvcsp
