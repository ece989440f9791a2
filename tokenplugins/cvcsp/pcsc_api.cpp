/*
 * Picks the PC/SC table on each call: the test table stored in the atomic pointer if one is set,
 * otherwise kPcscLite with pcsc-lite's own functions; storing null brings those back.
 */
#include "tokenplugins/cvcsp/pcsc_api.h"

#include <atomic>

namespace cvt::cvcsp {

namespace {

constexpr PcscApi kPcscLite{SCardEstablishContext, SCardReleaseContext, SCardListReaders, SCardConnect,
                            SCardDisconnect,       SCardStatus,         SCardControl,     SCardTransmit};

std::atomic<const PcscApi*> g_testApi{nullptr};

}  // namespace

const PcscApi& Pcsc() {
    const PcscApi* api = g_testApi.load();
    return api != nullptr ? *api : kPcscLite;
}

void UsePcscForTests(const PcscApi* api) { g_testApi.store(api); }

}  // namespace cvt::cvcsp
