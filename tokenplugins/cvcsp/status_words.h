#pragma once
// What a card's status word (SW1 SW2) means to the plug-in: the status it
// gives and the text the log shows for it.
#include <cstdint>
#include <string>

#include "cvfob/cvt_types.h"

namespace cvt::cvcsp {

struct StatusWordMeaning {
    CvtStatus status;
    std::string text;  // empty for 90 00
};

StatusWordMeaning DecodeStatusWord(uint16_t sw);

// 61 xx (bytes remaining) and 6C xx (correct length): success in the table,
// but the answer itself is not what was asked for.
bool IsIncompleteAnswer(uint16_t sw);

}  // namespace cvt::cvcsp
