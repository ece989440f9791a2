#pragma once
// The PC/SC calls the smart-card plug-in makes, as one table: pcsc-lite's
// own functions, or a test's stand-in card reader in the same process.
#include <winscard.h>
#include <wintypes.h>

namespace cvt::cvcsp {

// clang-format cannot settle on function pointers returning a macro type.
// clang-format off
struct PcscApi {
    LONG (*establishContext)(DWORD scope, LPCVOID reserved1, LPCVOID reserved2, LPSCARDCONTEXT context);
    LONG (*releaseContext)(SCARDCONTEXT context);
    LONG (*listReaders)(SCARDCONTEXT context, LPCSTR groups, LPSTR readers, LPDWORD size);
    LONG (*connect)(SCARDCONTEXT context, LPCSTR reader, DWORD shareMode, DWORD protocols, LPSCARDHANDLE card,
                    LPDWORD activeProtocol);
    LONG (*disconnect)(SCARDHANDLE card, DWORD disposition);
    LONG (*status)(SCARDHANDLE card, LPSTR readerName, LPDWORD readerSize, LPDWORD state, LPDWORD protocol,
                   LPBYTE atr, LPDWORD atrSize);
    LONG (*control)(SCARDHANDLE card, DWORD code, LPCVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                    LPDWORD returned);
    LONG (*transmit)(SCARDHANDLE card, const SCARD_IO_REQUEST* sendPci, LPCBYTE send, DWORD sendSize,
                     SCARD_IO_REQUEST* recvPci, LPBYTE recv, LPDWORD recvSize);
};
// clang-format on

// The table in use: pcsc-lite's unless a test put its own.
const PcscApi& Pcsc();

// For tests: the table to use from now on; null goes back to pcsc-lite.
void UsePcscForTests(const PcscApi* api);

}  // namespace cvt::cvcsp
