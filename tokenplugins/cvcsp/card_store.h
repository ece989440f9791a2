#pragma once
// The object store on the card: the folder path 3F00 / "ASEPKCS" /
// "PUBLIC" / "CV", the chain of object files in "CV", and the PIN file 1112.
// Every walk of the chain ends at 0000, FFFF or an identifier met before.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "tokenplugins/cvcsp/card_connection.h"
#include "tokenplugins/cvcsp/object_file.h"

namespace cvt::cvcsp {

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
    // The first object of the chain with the name: 11 when there is none.
    CvtStatus Find(std::string_view name, uint16_t& id, uint32_t& flags);
    CvtStatus ReadObjectFile(uint16_t id, ObjectFile& file);
    CvtStatus DeleteObjectFile(uint16_t id);
    // A new object file of `size` bytes under the first free identifier from 0001.
    CvtStatus CreateObjectFile(size_t size, bool protectedFile, uint16_t& id);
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
