#pragma once
// Where the journals of an image's header rewrites live: beside the image
// file, in the folder that holds it, each named after the image and the user
// who wrote it: "<image>.cvjournal.<uid>.<16 hex digits>", and that name with
// ".new" while it is written. The digits are random, so no other user can
// hold a writer's name in advance, even in a shared sticky folder; readers
// look only at the names of users they trust, and take a file only when it
// belongs to the user its name gives. The folder is found once from the open
// image and used through its descriptor.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/unique_fd.h"

namespace cv::volume::detail {

struct JournalPlace {
    UniqueFd folder;
    std::string imageName;

    // The journal of a rewrite by `writer`; `tag` is its 16 hex digits.
    std::string JournalName(uid_t writer, std::string_view tag) const;
};

// A journal's name, or a temporary one's, beside an image.
struct JournalName {
    std::string name;
    uid_t writer = 0;
    bool temporary = false;
};

// The journal name an entry of the image's folder is, if any.
std::optional<JournalName> ParseJournalName(std::string_view imageName, std::string_view entry);

// The journal names beside the image of the writers given, in name order.
std::vector<JournalName> FindJournals(const JournalPlace& place, std::span<const uid_t> writers);

// 16 random hex digits for a new journal's name; empty when the system gives
// no random bytes.
std::string NewJournalTag();

// The file-system uid the calling thread opens and creates files with (the
// mount service's threads take the requester's on).
uid_t OpeningUser();

// The folder and name of the regular file open as `imageFd`, checked to
// still hold that very file. A Win32 error: 5 for a file that is no regular
// file, 2 for one no longer in a folder (deleted), 206 for a name too long
// to take the journal's suffix.
uint32_t LocateJournal(int imageFd, JournalPlace& out);

// The folder's entries on stable storage; a Win32 error.
uint32_t SyncFolder(int folderFd);

// Removes an entry of the folder and syncs the folder; a Win32 error (0 when
// there was none to remove).
uint32_t RemoveEntry(int folderFd, const std::string& name);

}  // namespace cv::volume::detail
