/*
 * Lists the tokens present. Under the card mutex it opens a PC/SC context, gathers the reader
 * names, and keeps each reader whose name equals kReaderName and that holds the token card. Each
 * kept reader's name goes into the caller's buffer through NameSlots. total counts every kept
 * reader, and count only those Put accepted. A failure of the lock or the context returns its own
 * status, and a failed reader listing returns CVT_NOT_INSERTED; in every case both counts stay at
 * zero.
 */
#include "tokenplugins/cvcsp/token_list.h"

#include <pcsclite.h>

#include <cstring>
#include <string>
#include <vector>

#include "tokenplugins/cvcsp/card_connection.h"
#include "tokenplugins/cvcsp/card_mutex.h"
#include "tokenplugins/cvcsp/plugin_logger.h"
#include "tokenplugins/support/name_slots.h"

namespace cvt::cvcsp {

namespace {

// The reader names of a context; empty when there is no reader.
CvtStatus ListReaders(SCARDCONTEXT context, std::vector<std::string>& readers) {
    DWORD size = 0;
    // The first call has no buffer, so it only reports the size the name list needs.
    LONG result = Pcsc().listReaders(context, nullptr, nullptr, &size);
    std::vector<char> names;
    if (result == SCARD_S_SUCCESS) {
        // The extra byte keeps room for the terminator appended below.
        names.resize(size + 1);
        result = Pcsc().listReaders(context, nullptr, names.data(), &size);
    }
    // Having no reader is not an error: the list stays empty and GetTokens reports zero tokens.
    if (result == static_cast<LONG>(SCARD_E_NO_READERS_AVAILABLE)) return CVT_OK;
    if (result != SCARD_S_SUCCESS) {
        CSP_LOG("::SCardListReaders returns 0x%lx\n", static_cast<long>(result));
        return CVT_NOT_INSERTED;
    }
    // The size is clamped to the buffer without its extra byte, and a NUL is appended so the list
    // always ends in an empty name. For example, "A\0B\0\0" (size 6) becomes 7 bytes, and the walk
    // stops at the empty name.
    names.resize(std::min<size_t>(size, names.size() - 1));
    names.push_back('\0');
    // Each name ends at its NUL; the next one starts one byte past it.
    for (const char* name = names.data(); *name != '\0'; name += std::strlen(name) + 1) readers.emplace_back(name);
    return CVT_OK;
}

// Whether the reader holds our card; the reader gets its control code then.
bool HoldsToken(SCARDCONTEXT context, const std::string& reader) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // A reader whose connect fails, for example an empty one, counts as not holding the token.
    if (Pcsc().connect(context, reader.c_str(), SCARD_SHARE_SHARED,
                       SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW, &card,
                       &protocol) != SCARD_S_SUCCESS) {
        return false;
    }
    const bool token = HoldsTokenCard(card, reader);
    if (token) {
        DWORD returned = 0;
        // The control code goes only to readers holding the token; its result is ignored.
        Pcsc().control(card, kReaderControlCode, nullptr, 0, nullptr, 0, &returned);
    }
    Pcsc().disconnect(card, SCARD_LEAVE_CARD);
    return token;
}

}  // namespace

CvtStatus GetTokens(void* buffer, int size, int* count, int* total) {
    *count = 0;
    *total = 0;
    // The lock is declared before the connection, so the connection is destroyed first and the
    // whole enumeration runs under the lock.
    const CardMutexScope lock;
    if (lock.status() != CVT_OK) return lock.status();
    CardConnection connection;
    if (const CvtStatus status = connection.EstablishContext(); status != CVT_OK) return status;
    std::vector<std::string> readers;
    if (const CvtStatus status = ListReaders(connection.context(), readers); status != CVT_OK) return status;
    NameSlots slots(buffer, size);
    for (const std::string& reader : readers) {
        // The name test comes first, so readers of other models are never connected to.
        if (reader != kReaderName || !HoldsToken(connection.context(), reader)) continue;
        if (slots.Put(reader)) ++*count;
        ++*total;
    }
    return CVT_OK;
}

}  // namespace cvt::cvcsp
