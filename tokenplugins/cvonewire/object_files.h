#pragma once
// The object files in the object directory of a selected key: name (1 to 4
// characters, blank-padded) and extension 0x46. A rewrite first stages the
// new data under extension 0x47, then rewrites the object file and removes
// the staged copy, so a write cut at any step leaves the old data or the new
// data whole: a staged copy that holds data is the newer one, and the next
// lookup finishes its move; an empty one is a staging cut short and goes.
#include <cstdint>
#include <string>

#include "cvfob/cvt_types.h"
#include "platform/memory/locked_memory.h"
#include "tokenplugins/cvonewire/session.h"

namespace cvt::onewire {

inline constexpr uint8_t kObjectExtension = 0x46;
inline constexpr uint8_t kStagedExtension = 0x47;
inline constexpr int kMaxObjectName = 4;
inline constexpr int kMaxObjectSize = 32767;

// The file entry of an object name (at most 4 characters) and extension.
TMFileName ObjectFileName(const char* object, uint8_t extension);

// The name of a listed entry: cut at its first blank.
std::string ListedName(const TMFileName& file);

// Reads an object's data into locked memory, finishing a staged move first:
// 0; 11 when there is no object; 12; 3.
CvtStatus ReadObjectData(const Session& session, const char* object, cv::mem::LockedBuffer& data, size_t* length);

// Whether the object is there (staged or not): 0; 11; 4; 12.
CvtStatus FindObjectFile(const Session& session, const char* object);

// Writes the object through its staged copy: 0; 13 when the key has no room
// for the new data beside the old; 14.
CvtStatus WriteObjectData(const Session& session, const char* object, const uint8_t* data, int size);

// Deletes the object and any staged copy: 0 (also when missing); 14.
CvtStatus DeleteObjectFiles(const Session& session, const char* object);

}  // namespace cvt::onewire
