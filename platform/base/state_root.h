#pragma once
// Where machine state lives. Every path the product keeps state under (the
// machine registry hive, sockets, named objects, drive-letter folders) is
// prefixed by $CRYVANE_ROOT (default "/"), so tests run isolated.
#include <filesystem>
#include <string_view>

namespace cv {

// $CRYVANE_ROOT, or "/" when unset or empty. Read on every call, so a test may
// change the variable between cases.
std::filesystem::path StateRoot();

// StateRoot() joined with a path given relative to it ("var/lib/cryvane").
std::filesystem::path StatePath(std::string_view relative);

// $CRYVANE_ROOT/run/cryvane: sockets and named objects. Created (0755) on demand.
std::filesystem::path RunDir();

// The calling user's own run folder, where their named objects and the
// management program's socket live: no other user may write it, so nobody
// can take those names in advance or touch what is behind them. root's is
// RunDir()/"root"; any other user's is "cryvane" in their runtime folder
// $CRYVANE_ROOT/run/user/<uid> (which the login manager makes for them,
// theirs and private). Made (0700) on first use. Empty, with the last error
// set, when the runtime folder or the folder itself is missing, a link,
// someone else's or open to others.
std::filesystem::path UserRunFolder();

// Folder of the running executable (/proc/self/exe).
std::filesystem::path ProgramFolder();

}  // namespace cv
