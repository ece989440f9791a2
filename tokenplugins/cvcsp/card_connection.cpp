/*
 * Talks to the token's card through PC/SC. EstablishContext opens a context, trying user scope
 * before system scope. Connect attaches to a reader, checks the card by the length of its
 * answer-to-reset and picks the protocol header used for sending. Exchange then sends whatever the
 * caller built in command() and reads the status word from the answer. The command and answer
 * buffers are locked memory, allocated on the first use of command(); the destructor disconnects,
 * resetting the card when verified_ is set, then releases the context.
 */
#include "tokenplugins/cvcsp/card_connection.h"

#include <pcsclite.h>

#include <new>

#include "tokenplugins/cvcsp/plugin_logger.h"
#include "tokenplugins/cvcsp/status_words.h"

namespace cvt::cvcsp {

namespace {

// The largest answer: a whole object file and its status bytes.
constexpr size_t kMaxAnswerSize = MAX_BUFFER_SIZE_EXTENDED;

// These codes mean that no usable card or reader is there, and Connect turns them into
// CVT_NOT_INSERTED rather than a general error.
bool NoCard(LONG result) {
    return result == static_cast<LONG>(SCARD_E_NO_SMARTCARD) || result == static_cast<LONG>(SCARD_W_REMOVED_CARD) ||
           result == static_cast<LONG>(SCARD_E_UNKNOWN_READER) ||
           result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE) ||
           result == static_cast<LONG>(SCARD_E_READER_UNAVAILABLE) ||
           result == static_cast<LONG>(SCARD_W_UNRESPONSIVE_CARD) ||
           result == static_cast<LONG>(SCARD_W_UNPOWERED_CARD);
}

constexpr size_t kTokenAtrSize = 17;

}  // namespace

bool HoldsTokenCard(SCARDHANDLE card, const std::string& reader) {
    char name[MAX_READERNAME + 1] = {};
    // The size is one byte short of the buffer, so the zero-filled last byte still ends the reader
    // name.
    DWORD nameSize = sizeof name - 1, state = 0, protocol = 0, atrSize = MAX_ATR_SIZE;
    BYTE atr[MAX_ATR_SIZE] = {};
    const LONG result = Pcsc().status(card, name, &nameSize, &state, &protocol, atr, &atrSize);
    CSP_LOG("SCardStatus(%s) returns: error=0x%lx0, State=0x%08lX(%s), protocol=%lx, sizeAtr=%lu\n", reader.c_str(),
            static_cast<long>(result), static_cast<unsigned long>(state), CardStateText(state),
            static_cast<unsigned long>(protocol), static_cast<unsigned long>(atrSize));
    // Only the length of the answer-to-reset is checked: any card whose ATR is 17 bytes long
    // counts as the token's.
    return result == SCARD_S_SUCCESS && atrSize == kTokenAtrSize;
}

const char* CardStateText(unsigned long state) {
    static constexpr struct {
        unsigned long bit;
        const char* text;
    } kStates[] = {
        {SCARD_SPECIFIC, "SCARD_SPECIFIC"},   {SCARD_NEGOTIABLE, "SCARD_NEGOTIABLE"}, {SCARD_POWERED, "SCARD_POWERED"},
        {SCARD_SWALLOWED, "SCARD_SWALLOWED"}, {SCARD_PRESENT, "SCARD_PRESENT"},       {SCARD_ABSENT, "SCARD_ABSENT"},
        {SCARD_UNKNOWN, "SCARD_UNKNOWN"},
    };
    // The first set bit in table order wins, so a state with both SCARD_POWERED and SCARD_PRESENT
    // reports SCARD_POWERED.
    for (const auto& known : kStates) {
        if ((state & known.bit) != 0) return known.text;
    }
    return "Unknown or unexpected card state";
}

CommandBuffer& CardConnection::command() {
    // Both buffers are made on the first call, and command_ is set only after both succeed, so
    // after a bad_alloc the next call tries again.
    if (!command_) {
        // Commands carry PINs and key material, answers key material.
        commandStorage_ = cv::mem::LockedBuffer(kMaxCommandSize);
        answerStorage_ = cv::mem::LockedBuffer(kMaxAnswerSize);
        if (commandStorage_.data() == nullptr || answerStorage_.data() == nullptr) throw std::bad_alloc();
        command_.emplace(commandStorage_.data(), commandStorage_.size());
    }
    return *command_;
}

CardConnection::~CardConnection() {
    if (connected_) {
        // A card that was given a PIN would stay open to every program.
        const LONG result = Pcsc().disconnect(card_, verified_ ? SCARD_RESET_CARD : SCARD_LEAVE_CARD);
        if (result != SCARD_S_SUCCESS) CSP_LOG("::SCardDisconnect returns 0x%lx\n", static_cast<long>(result));
    }
    // The context is released after the disconnect, since the card handle was obtained through it.
    if (haveContext_) Pcsc().releaseContext(context_);
}

CvtStatus CardConnection::EstablishContext() {
    LONG result = Pcsc().establishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context_);
    // If the user-scope context fails, the system scope is tried, and the error reported
    // afterwards is that of the second attempt.
    if (result != SCARD_S_SUCCESS) result = Pcsc().establishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (result == SCARD_S_SUCCESS) {
        haveContext_ = true;
        return CVT_OK;
    }
    CSP_LOG("::SCardEstablishContext returns 0x%lx\n", static_cast<long>(result));
    return result == static_cast<LONG>(SCARD_E_NO_SERVICE) ? CVT_NO_DRIVER : CVT_ERROR;
}

CvtStatus CardConnection::Connect(const std::string& reader) {
    DWORD protocol = 0;
    const LONG result = Pcsc().connect(context_, reader.c_str(), SCARD_SHARE_SHARED,
                                       SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW, &card_, &protocol);
    if (result != SCARD_S_SUCCESS) {
        CSP_LOG("::SCardConnect returns 0x%0lx\n", static_cast<long>(result));
        // A missing PC/SC service counts as no card inserted here, while EstablishContext reports
        // the same code as CVT_NO_DRIVER.
        return NoCard(result) || result == static_cast<LONG>(SCARD_E_NO_SERVICE) ? CVT_NOT_INSERTED : CVT_ERROR;
    }
    // This is set before the card check, so a connection to the wrong card is still disconnected
    // by the destructor.
    connected_ = true;
    if (!HoldsTokenCard(card_, reader)) {
        CSP_LOG("The card in '%s' is not the token's\n", reader.c_str());
        return CVT_NOT_INSERTED;
    }
    if (reader == kReaderName) {
        DWORD returned = 0;
        // The control code goes only to the reader named kReaderName, and its result is not
        // checked, so a failure here does not stop the connection.
        Pcsc().control(card_, kReaderControlCode, nullptr, 0, nullptr, 0, &returned);
    }
    switch (protocol) {
        // pci_ must match the negotiated protocol, since every later transmit passes it.
        case SCARD_PROTOCOL_T0: pci_ = SCARD_PCI_T0; break;
        case SCARD_PROTOCOL_T1: pci_ = SCARD_PCI_T1; break;
        case SCARD_PROTOCOL_RAW: pci_ = SCARD_PCI_RAW; break;
        default: CSP_LOG("Can't assign proper protocol: %lu\n", static_cast<unsigned long>(protocol)); return CVT_ERROR;
    }
    return CVT_OK;
}

CvtStatus CardConnection::Exchange(StatusAt where, size_t minimum, CardAnswer& answer) {
    // The answer is cleared first, so every path that fails before the status is read returns an
    // empty answer.
    answer = CardAnswer{};
    const CommandBuffer& sent = command();
    DWORD size = static_cast<DWORD>(answerStorage_.size());
    const LONG result = Pcsc().transmit(card_, pci_, sent.data(), static_cast<DWORD>(sent.size()), nullptr,
                                        answerStorage_.data(), &size);
    if (result != SCARD_S_SUCCESS) {
        CSP_LOG("::SCardTransmit returns 0x%lx\n", static_cast<long>(result));
        return CVT_ERROR;
    }
    if (size < 2 || size > answerStorage_.size()) {
        CSP_LOG("The card answered with %lu bytes, too few for its status\n", static_cast<unsigned long>(size));
        return CVT_ERROR;
    }
    const uint8_t* bytes = answerStorage_.data();
    // The status word is either the first two bytes or the last two: a 5-byte answer AA BB CC 90
    // 00 read at the end gives at 3 and status 0x9000.
    const size_t at = where == StatusAt::Start ? 0 : size - 2;
    lastSw_ = static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    const StatusWordMeaning meaning = DecodeStatusWord(lastSw_);
    CSP_LOG("response code is %04x (error %s)\n", lastSw_, meaning.text.c_str());
    // The answer points into answerStorage_, so it stays valid only until the next Exchange
    // overwrites it.
    answer = CardAnswer{bytes, size, lastSw_};
    // The minimum length is enforced only when the status decodes as success; an error status is
    // returned with the answer still filled in.
    if (meaning.status == CVT_OK && size < minimum) {
        CSP_LOG("The card answered with %lu bytes, expected %zu\n", static_cast<unsigned long>(size), minimum);
        return CVT_ERROR;
    }
    return meaning.status;
}

}  // namespace cvt::cvcsp
