#pragma once
// Where the journals of an image's header rewrites live: beside the image
// file, in the folder that holds it, each named after the image and the user
// who wrote it: "<image>.cvjournal.<uid>.<16 hex digits>", and that name with
// ".new" while it is written. The digits are random, so no other user can
// hold a writer's name in advance, even in a shared sticky folder; readers
// look only at the names of users they trust, and take a file only when it
// belongs to the user its name gives. The folder is found once from the open
// image and used through its descriptor. Every other file kept beside an
// image (the re-encryption's state file) is trusted the same way: only as a
// regular file of a user it may come from, never through a link.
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
// no random bytes. IsJournalTag: whether a text is such digits.
std::string NewJournalTag();
bool IsJournalTag(std::string_view text);

// The file-system uid the calling thread opens and creates files with (the
// mount service's threads take the requester's on).
uid_t OpeningUser();

// The users whose files beside the image open as `imageFd` may speak for
// it: root and the image's owner (root alone when the image cannot be
// looked at). Anyone else who may write the folder (a shared sticky one)
// could have put a file there.
std::vector<uid_t> ImageOwners(int imageFd);

// What an entry of a folder is to a reader that trusts `owners`.
enum class EntryTrust {
    kAbsent,   // nothing at the name
    kIgnored,  // something, but no regular file of theirs: another user's file, a link, a folder, a FIFO...
    kTrusted,  // a regular file of one of them
};

// Looks at the entry `name` of the folder without following a link or
// opening anything; `owner`, when given, receives whose the entry is.
EntryTrust LookAtEntry(int folderFd, const std::string& name, std::span<const uid_t> owners, uid_t* owner = nullptr);

// Opens the entry `name` of the folder, for reading or for reading and
// writing, only when LookAtEntry trusts it, and keeps it only when the open
// file is a regular file of one of `owners` too (an entry swapped in between
// is not taken). Never through a link, never waiting on a FIFO. A Win32
// error: 2 when no such file is at the name (nothing, or anything else),
// otherwise the open's.
uint32_t OpenTrustedEntry(int folderFd, const std::string& name, std::span<const uid_t> owners, bool write,
                          UniqueFd& out);

// Makes room at the entry `name` of the folder for a file of one of
// `owners`: anything there LookAtEntry does not trust (a link, a FIFO,
// another user's file) is removed where the calling user may remove it, never
// followed. 0 when the name is free or holds a trusted file; 80 (file exists)
// when something else stays (another user's entry in a sticky folder, a
// folder); otherwise the removal's Win32 error.
uint32_t ClearUntrustedEntry(int folderFd, const std::string& name, std::span<const uid_t> owners);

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
