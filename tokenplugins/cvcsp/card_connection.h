#pragma once
// One PC/SC connection to the card in our reader: context, card handle,
// the reader's control code, and the exchange of commands and answers with
// every answer's length checked. A connection whose card was told a PIN
// resets the card when it ends, so no other program finds it verified.
#include <cstdint>
#include <optional>
#include <string>

#include "cvfob/cvt_types.h"
#include "platform/memory/locked_memory.h"
#include "tokenplugins/cvcsp/apdu.h"
#include "tokenplugins/cvcsp/pcsc_api.h"

namespace cvt::cvcsp {

// The reader model, as pcsc-lite names its first slot.
inline constexpr const char* kReaderName = "Athena ASEDrive IIIe USB 00 00";
// The reader model's control code, sent after connecting; its result is ignored.
inline constexpr DWORD kReaderControlCode = 0x42000000 + 2050;  // SCARD_CTL_CODE(2050)

// Whether the card in the reader is the token's: its status read (and
// logged) and its ATR 17 bytes long.
bool HoldsTokenCard(SCARDHANDLE card, const std::string& reader);
// The name of the highest state bit of SCardStatus, as the log shows it.
const char* CardStateText(unsigned long state);

// Where the status bytes of an answer stand.
enum class StatusAt { Start, End };

struct CardAnswer {
    const uint8_t* data = nullptr;  // the whole answer, status bytes included
    size_t size = 0;
    uint16_t sw = 0;
};

class CardConnection {
public:
    CardConnection() = default;
    ~CardConnection();
    CardConnection(const CardConnection&) = delete;
    CardConnection& operator=(const CardConnection&) = delete;

    // A PC/SC context: 6 when pcscd cannot be reached, 2 for other failures.
    CvtStatus EstablishContext();
    SCARDCONTEXT context() const { return context_; }
    // Connects to the reader in shared mode and sends it the control code:
    // 7 when there is no reader or no card of the token's kind (as listing
    // sees it), 2 for a protocol the plug-in cannot use.
    CvtStatus Connect(const std::string& reader);

    // The buffer of the next command; locked memory, taken at first use
    // (listing the tokens needs none).
    CommandBuffer& command();
    // Sends the command in command(). The answer must hold its status bytes
    // and, when they report success, at least `minimum` bytes: otherwise 2.
    // Its status word decides the result (logged).
    CvtStatus Exchange(StatusAt where, size_t minimum, CardAnswer& answer);
    uint16_t lastStatusWord() const { return lastSw_; }

    // Set once a PIN went to the card: the card is then reset when the connection ends.
    void NoteVerified() { verified_ = true; }

private:
    cv::mem::LockedBuffer commandStorage_;
    cv::mem::LockedBuffer answerStorage_;
    std::optional<CommandBuffer> command_;
    SCARDCONTEXT context_ = 0;
    bool haveContext_ = false;
    SCARDHANDLE card_ = 0;
    bool connected_ = false;
    const SCARD_IO_REQUEST* pci_ = nullptr;
    uint16_t lastSw_ = 0;
    bool verified_ = false;
};

}  // namespace cvt::cvcsp
