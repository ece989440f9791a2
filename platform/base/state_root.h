#pragma once
// Where machine state lives. Every path the product keeps state under (the
// machine registry hive, sockets, named objects, drive-letter folders) is
// prefixed by $CRYVANE_ROOT (default "/"), so tests run isolated.
#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace cv {

// $CRYVANE_ROOT, or "/" when unset or empty, and always "/" in a set-user-id
// or set-group-id process. Read on every call, so a test may change the
// variable between cases.
std::filesystem::path StateRoot();

// Whether StateRoot() is the system's own root folder, where the system
// makes the users' runtime folders (/run/user/<uid>) at login.
bool IsSystemStateRoot();

// StateRoot() joined with a path given relative to it ("var/lib/cryvane").
std::filesystem::path StatePath(std::string_view relative);

// $CRYVANE_ROOT/run/cryvane: sockets and named objects. Created (0755) on demand.
std::filesystem::path RunDir();

// The calling user's own run folder, where their named objects and sockets
// (the management program's, the token servers' in "cvfob") live: no other
// user may write it, so nobody can take those names in advance or touch what
// is behind them. Made (0700) on first use. Empty, with the last error set,
// when the runtime folder or the folder itself is missing, a link, someone
// else's or open to others.
std::filesystem::path UserRunFolder();

// Where uid's run folder is, unchecked: root's is RunDir()/"root" (in a
// folder nobody else may write); any other user's is "cryvane" in their
// runtime folder $CRYVANE_ROOT/run/user/<uid> (which the login manager makes
// for them, theirs and private).
std::filesystem::path UserRunFolderOf(uid_t uid);

// The private folder `name` in UserRunFolder(), made (0700) on first use and
// checked the same way. Empty, with the last error set, when either may not
// be used.
std::filesystem::path UserRunSubfolder(std::string_view name);

// Folder of the running executable (/proc/self/exe).
std::filesystem::path ProgramFolder();

}  // namespace cv
