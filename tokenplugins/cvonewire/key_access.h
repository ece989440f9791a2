#pragma once
// The key of a token on the 1-Wire line, and its object directory "CVDN"
// (extension 0x7F) in the root of the key's file system.
#include <cstdint>
#include <string>

#include "cvfob/cvt_types.h"
#include "tokenplugins/cvonewire/session.h"

namespace cvt::onewire {

// The token name of a ROM: its eight bytes as hexadecimal digits, the last first.
std::string TokenNameOfRom(const int16_t (&rom)[8]);

// Whether the ROM's family (byte 0 without its top bit) is 3 or 4.
bool IsTokenFamily(const int16_t (&rom)[8]);

// Reads the ROM of the key the line search stands on: false when TMRom fails.
bool ReadRom(const Session& session, int16_t (&rom)[8]);

// Selects the key of that name: 0; 7 when the line has none; 2.
CvtStatus SelectKey(const Session& session, const char* token);

// Enters the object directory of the selected key, made when missing: 0;
// 8 when the key is not initialised; 14 when it cannot be made; 12.
CvtStatus EnterObjectDirectory(const Session& session);

// Makes the object directory in the current (root) directory: 0; 14.
CvtStatus MakeObjectDirectory(const Session& session);

}  // namespace cvt::onewire
