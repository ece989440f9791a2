/*
 * Routes the plug-in's PC/SC calls to in-process functions that act on the readers and counters of
 * the current FakePcsc. The constructor installs the table and the destructor removes it. A card
 * handle is the reader's index plus one, so each call can find its reader and that reader's
 * VirtualCard, whose Atr, Process and Reset produce the answers. noService and pullAfter inject
 * failures, and openContexts, openConnections, dispositions and controlCodes record what the
 * plug-in did. Each new FakePcsc takes over the single global pointer and the table, and
 * destroying one clears both.
 */
#include "tokenplugins/cvcsp/tests/fake_pcsc.h"

#include <pcsclite.h>

#include <cstring>

namespace cvt::cvcsp::test {

namespace {

FakePcsc* g_fake = nullptr;

FakeReader* ReaderOf(SCARDHANDLE card) {
    // Handle 0 wraps to the largest size_t, so it maps to no reader, as does any handle past the
    // end of the list.
    const size_t index = static_cast<size_t>(card) - 1;
    return index < g_fake->readers.size() ? &g_fake->readers[index] : nullptr;
}

LONG EstablishContext(DWORD, LPCVOID, LPCVOID, LPSCARDCONTEXT context) {
    if (g_fake->noService) return SCARD_E_NO_SERVICE;
    *context = 1;
    ++g_fake->openContexts;
    return SCARD_S_SUCCESS;
}

LONG ReleaseContext(SCARDCONTEXT) {
    --g_fake->openContexts;
    return SCARD_S_SUCCESS;
}

LONG ListReaders(SCARDCONTEXT, LPCSTR, LPSTR names, LPDWORD size) {
    if (g_fake->readers.empty()) return SCARD_E_NO_READERS_AVAILABLE;
    std::string all;
    // Readers "A" and "B" give "A\0B\0\0", five bytes: each name ends in a NUL and one more NUL
    // ends the list.
    for (const FakeReader& reader : g_fake->readers) all += reader.name + '\0';
    all += '\0';
    // With names null the call only reports the needed size, so a caller can ask for the size
    // first and then allocate.
    if (names != nullptr) {
        if (*size < all.size()) return SCARD_E_INSUFFICIENT_BUFFER;
        std::memcpy(names, all.data(), all.size());
    }
    *size = static_cast<DWORD>(all.size());
    return SCARD_S_SUCCESS;
}

LONG Connect(SCARDCONTEXT, LPCSTR name, DWORD, DWORD, LPSCARDHANDLE card, LPDWORD protocol) {
    for (size_t i = 0; i < g_fake->readers.size(); ++i) {
        if (g_fake->readers[i].name != name) continue;
        if (g_fake->readers[i].card == nullptr) return SCARD_E_NO_SMARTCARD;
        *card = static_cast<SCARDHANDLE>(i + 1);
        *protocol = SCARD_PROTOCOL_T1;
        ++g_fake->openConnections;
        return SCARD_S_SUCCESS;
    }
    return SCARD_E_UNKNOWN_READER;
}

LONG Disconnect(SCARDHANDLE card, DWORD disposition) {
    g_fake->dispositions.push_back(disposition);
    --g_fake->openConnections;
    FakeReader* reader = ReaderOf(card);
    // Any disposition other than leaving the card resets the virtual card's selection and PIN
    // verification.
    if (disposition != SCARD_LEAVE_CARD && reader != nullptr && reader->card != nullptr) reader->card->Reset();
    return SCARD_S_SUCCESS;
}

LONG Status(SCARDHANDLE card, LPSTR, LPDWORD, LPDWORD state, LPDWORD protocol, LPBYTE atr, LPDWORD atrSize) {
    FakeReader* reader = ReaderOf(card);
    if (reader == nullptr || reader->card == nullptr) return SCARD_W_REMOVED_CARD;
    const Bytes bytes = reader->card->Atr();
    *state = SCARD_PRESENT | SCARD_POWERED | SCARD_NEGOTIABLE;
    *protocol = SCARD_PROTOCOL_T1;
    // state and protocol are already written when a short ATR buffer is refused, but *atrSize
    // keeps the caller's value.
    if (*atrSize < bytes.size()) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(atr, bytes.data(), bytes.size());
    *atrSize = static_cast<DWORD>(bytes.size());
    return SCARD_S_SUCCESS;
}

LONG Control(SCARDHANDLE, DWORD code, LPCVOID, DWORD, LPVOID, DWORD, LPDWORD returned) {
    g_fake->controlCodes.push_back(code);
    *returned = 0;
    return SCARD_E_UNSUPPORTED_FEATURE;  // the plug-in ignores it
}

LONG Transmit(SCARDHANDLE card, const SCARD_IO_REQUEST*, LPCBYTE send, DWORD sendSize, SCARD_IO_REQUEST*, LPBYTE recv,
              LPDWORD recvSize) {
    FakeReader* reader = ReaderOf(card);
    // With pullAfter 2, two transmissions go through and the card reads as removed from the third
    // on; with -1 the count never reaches zero.
    if (g_fake->pullAfter == 0 || reader == nullptr || reader->card == nullptr) return SCARD_W_REMOVED_CARD;
    if (g_fake->pullAfter > 0) --g_fake->pullAfter;
    const Bytes answer = reader->card->Process(Bytes(send, send + sendSize));
    // The card has already run the command here, so its state changes even when the answer does
    // not fit.
    if (answer.size() > *recvSize) return SCARD_E_INSUFFICIENT_BUFFER;
    std::memcpy(recv, answer.data(), answer.size());
    *recvSize = static_cast<DWORD>(answer.size());
    return SCARD_S_SUCCESS;
}

// The initializers are positional, so their order must follow the fields of PcscApi.
constexpr PcscApi kFake{EstablishContext, ReleaseContext, ListReaders, Connect, Disconnect, Status, Control, Transmit};

}  // namespace

FakePcsc::FakePcsc() {
    g_fake = this;
    UsePcscForTests(&kFake);
}

FakePcsc::~FakePcsc() {
    UsePcscForTests(nullptr);
    g_fake = nullptr;
}

}  // namespace cvt::cvcsp::test
