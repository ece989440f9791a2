// Sends commands to the card in a reader as any PC/SC program could, and
// prints each answer in hex, one a line ("error <code>" when it failed).
// Usage: pcsc_raw <reader> <command in hex>...
#include <pcsclite.h>
#include <winscard.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tokenplugins/cvcsp/tests/hex.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: pcsc_raw <reader> <command in hex>...\n");
        return 2;
    }
    SCARDCONTEXT context = 0;
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    // Opens a system-scope context; if this fails the connect is skipped and the error check below
    // reports it.
    LONG result = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context);
    if (result == SCARD_S_SUCCESS) {
        // Offering T0, T1 and raw lets the reader choose, and the chosen protocol comes back in
        // protocol.
        result = SCardConnect(context, argv[1], SCARD_SHARE_SHARED,
                              SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1 | SCARD_PROTOCOL_RAW, &card, &protocol);
    }
    if (result != SCARD_S_SUCCESS) {
        // Either failure prints the PC/SC code in hex, for example "error 8010001d" when the PC/SC
        // service is not running.
        std::printf("error %lx\n", static_cast<unsigned long>(result));
        return 1;
    }
    // The send header must match the protocol that the connect negotiated.
    const SCARD_IO_REQUEST* pci = protocol == SCARD_PROTOCOL_T0   ? SCARD_PCI_T0
                                  : protocol == SCARD_PROTOCOL_T1 ? SCARD_PCI_T1
                                                                  : SCARD_PCI_RAW;
    for (int i = 2; i < argc; ++i) {
        const std::vector<uint8_t> command = cvt::cvcsp::test::Hex(argv[i]);
        // Leaves room for the largest extended-length answer; size carries that room in and the
        // answer's length out.
        std::vector<uint8_t> answer(MAX_BUFFER_SIZE_EXTENDED);
        DWORD size = static_cast<DWORD>(answer.size());
        result =
            SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(), &size);
        if (result != SCARD_S_SUCCESS) {
            std::printf("error %lx\n", static_cast<unsigned long>(result));
            // A failed command is reported on its own line, and the remaining commands are still
            // sent.
            continue;
        }
        for (DWORD at = 0; at < size; ++at) std::printf("%02X", answer[at]);
        std::printf("\n");
    }
    SCardDisconnect(card, SCARD_LEAVE_CARD);
    SCardReleaseContext(context);
    return 0;
}
