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

// A folder of RunDir() open to every user and sticky, as /tmp, where each
// user keeps entries of their own: "sync" (named objects) and "hub" (the
// management program's sockets). Made on first use; as only root may make
// them in RunDir(), the driver host makes them all when it starts.
std::filesystem::path SharedRunFolder(std::string_view name);
void MakeSharedRunFolders();

// Folder of the running executable (/proc/self/exe).
std::filesystem::path ProgramFolder();

}  // namespace cv
