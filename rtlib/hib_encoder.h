#pragma once
// Writes language files (".hib"): the signature, then the text coded with the
// very model the loader's CCoder decodes with.
#include <cstdint>
#include <string>
#include <vector>

namespace hibc {

// The whole file for a decoded text (key, 0, value, 0, ...).
std::vector<uint8_t> EncodeLanguageFile(const std::string& text);

}  // namespace hibc
