#pragma once
// The objects' files on an open USB token: index records in folder 0x0982,
// data files of the same identifier in folder 0x0983, both children of the
// master file. Every failure is logged with the vendor's error.
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "cvfob/cvt_types.h"
#include "tokenplugins/cvrusk/index_record.h"
#include "tokenplugins/cvrusk/reader_session.h"

namespace cvt::rusk {

inline constexpr uint16_t kIndexFolder = 0x0982;
inline constexpr uint16_t kDataFolder = 0x0983;

// A valid index record and its file's identifier.
struct IndexEntry {
    uint16_t id = 0;
    IndexRecord record;
};

// What a walk of the index folder saw: the valid records in walk order and
// the identifier of every file there, valid or not.
struct IndexContents {
    std::vector<IndexEntry> records;
    std::vector<uint16_t> fileIds;
};

// Selects a folder of the master file: 0; 11 when it is missing; 2.
CvtStatus SelectFolder(const ReaderSession& session, uint16_t folder);

// Walks the index folder: 0; 11 when the folder is missing; 2. Files of
// another length or signature are skipped; the walk ends where the library
// reports no more files or names an identifier not above the last one.
CvtStatus ReadIndex(const ReaderSession& session, IndexContents& contents);

// The records of an object name, in walk order.
std::vector<IndexEntry> RecordsNamed(const IndexContents& contents, const char* name);

// The lowest identifier no file of the index folder has.
std::optional<uint16_t> FreeIdentifier(const IndexContents& contents);

// Creates both folders where missing: 0; 9 when the token refuses; 2.
CvtStatus CreateFolders(const ReaderSession& session);

// Creates a file in the current folder; an existing one of that identifier
// is replaced. 0; 13 when the token has no room; 9 when it refuses; 2.
CvtStatus CreateFile(const ReaderSession& session, uint16_t id, uint32_t size, bool isProtected);

// Writes the whole content of a file of the current folder: 0; 2 when any
// of it is not written.
CvtStatus WriteFileData(const ReaderSession& session, uint16_t id, const void* data, uint32_t size);

// Reads a data file: its length into *length, and min(length, size) bytes
// into buffer. 0; 11 when it is missing; 2.
CvtStatus ReadDataFile(const ReaderSession& session, uint16_t id, void* buffer, uint32_t size, uint32_t* length);

// Deletes the file of that identifier in a folder; a missing one counts as
// deleted. 0; 9 when the token refuses; 2.
CvtStatus DeleteFile(const ReaderSession& session, uint16_t folder, uint16_t id);

// Deletes an object's pair, its data file first: a protected file the token
// refuses to delete leaves the pair whole, and a deletion cut between the
// two leaves a record without data, which reads pass over.
CvtStatus DeletePair(const ReaderSession& session, uint16_t id);

}  // namespace cvt::rusk
