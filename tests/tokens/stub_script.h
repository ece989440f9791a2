#pragma once
// The script and call log of the tests' stub plug-in (see stub_plugin.cpp).
#include <filesystem>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"

namespace stub {

// $CRYVANE_ROOT/stub: the script, the call log and the object store.
std::filesystem::path Folder();

// The script line starting with the directive (and the entry point, when
// given), split into words; empty when there is none.
std::vector<std::string> Directive(const std::string& directive, const std::string& entry = {});

// Writes the names into 32-byte slots while whole slots fit the size: count
// = slots written, total = names.
void WriteNames(const std::vector<std::string>& names, void* buffer, int size, int* count, int* total);

// Logs the call and plays what the script says for it (gate, throw, crash);
// the status the script sets for the entry point, or 0.
CvtStatus Enter(const std::string& entry, const std::string& arguments = {});

}  // namespace stub
