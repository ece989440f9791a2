#pragma once
// A stand-in for pcsc-lite in the tests' own process: readers by name, each
// with a virtual card or none, put in place of the plug-in's PC/SC table for
// the life of the object.
#include <string>
#include <vector>

#include "tokenplugins/cvcsp/pcsc_api.h"
#include "tokenplugins/cvcsp/tests/virtual_card.h"

namespace cvt::cvcsp::test {

struct FakeReader {
    std::string name;
    VirtualCard* card = nullptr;  // null: no card inserted
};

class FakePcsc {
public:
    FakePcsc();
    ~FakePcsc();
    FakePcsc(const FakePcsc&) = delete;
    FakePcsc& operator=(const FakePcsc&) = delete;

    std::vector<FakeReader> readers;
    bool noService = false;           // pcscd is not running
    int pullAfter = -1;               // the card is pulled after so many transmissions (-1: never)
    std::vector<DWORD> dispositions;  // of every disconnect
    std::vector<DWORD> controlCodes;  // sent to readers
    int openConnections = 0;
    int openContexts = 0;
};

}  // namespace cvt::cvcsp::test
