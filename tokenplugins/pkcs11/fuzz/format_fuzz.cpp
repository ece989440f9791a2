// What the plug-in reads from others: a settings block from the registry,
// labels and flag words from objects on a token that anyone may have
// written, and the records a vendor module fills. The first byte picks the
// reader; none may read past what it was given, and what it accepts must
// keep its promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tokenplugins/pkcs11/settings_block.h"
#include "tokenplugins/pkcs11/stored_format.h"
#include "tokenplugins/pkcs11/token_text.h"

using namespace cvt::pkcs11;

namespace {

// Aborting rather than asserting keeps the check in builds without assertions, so any broken
// promise shows up as a crash.
void Check(bool condition) {
    if (!condition) std::abort();
}

// True when a NUL lies within size bytes, so the text ends inside its fixed field.
bool Terminated(const char* text, size_t size) { return ::strnlen(text, size) < size; }

void FuzzSettings(const std::vector<uint8_t>& block) {
    std::string path;
    const SettingsBlock result = ReadSettings(block.data(), static_cast<int>(block.size()), &path);
    // An empty vector may give a null data() but then also size 0, so a correct reader never
    // reports null with a size.
    Check(result != SettingsBlock::kNullWithSize);
    // An accepted path must end inside the block: a 5-byte block gives at most 4 path bytes.
    if (result == SettingsBlock::kPath) Check(path.size() < block.size() && path.size() < kMaxSettings);
    const std::string text(block.begin(), block.end());
    const std::string stored = SettingsFromText(text, "libeTPkcs11.so");
    Check(stored.size() <= kMaxSettings);
    if (!stored.empty()) {
        std::string again;
        Check(ReadSettings(stored.data(), static_cast<int>(stored.size()), &again) == SettingsBlock::kPath);
        // Storing then reading must round-trip: the stored block is the path plus one terminator
        // byte, and that path is a prefix of the text it came from.
        Check(again.size() + 1 == stored.size() && text.compare(0, again.size(), again) == 0);
    }
}

void FuzzStoredValues(const std::vector<uint8_t>& value) {
    const CvtName name = NameFromLabel(value);
    Check(Terminated(name.name, sizeof name.name));
    Check(std::string(name.name) == std::string(value.begin(), value.begin() + std::strlen(name.name)));
    // Only a 4-byte value may be accepted as flags, and writing those flags back must give the
    // same 4 bytes.
    if (const auto flags = FlagsFromValue(value)) {
        Check(value.size() == 4);
        const auto stored = FlagsValue(*flags);
        Check(std::memcmp(stored.data(), value.data(), 4) == 0);
    }
}

template <typename Record>
Record RecordOf(const std::vector<uint8_t>& bytes) {
    Record record{};
    // A short input fills the record's start and leaves the rest zero, and a long one is cut to
    // sizeof record, so any byte string yields a record.
    if (!bytes.empty()) std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

void FuzzModuleRecords(const std::vector<uint8_t>& bytes) {
    CvtLibraryInfo library{};
    FillLibraryInfo(RecordOf<CK_INFO>(bytes), &library);
    Check(Terminated(library.manufacturer, sizeof library.manufacturer));
    Check(Terminated(library.version, sizeof library.version));
    Check(Terminated(library.description, sizeof library.description));
    Check(Terminated(library.summary, sizeof library.summary));
    const std::string name = TokenNameOf(RecordOf<CK_TOKEN_INFO>(bytes));
    // A token name is at most 16 bytes, contains no NUL and never ends in a space.
    Check(name.size() <= 16 && name.find('\0') == std::string::npos && (name.empty() || name.back() != ' '));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the reader by data[0] % 3 (4 picks stored values), and the rest is that
    // reader's input; an empty input has nothing to pick with.
    if (size == 0) return 0;
    const std::vector<uint8_t> rest(data + 1, data + size);
    switch (data[0] % 3) {
        case 0: FuzzSettings(rest); break;
        case 1: FuzzStoredValues(rest); break;
        default: FuzzModuleRecords(rest); break;
    }
    return 0;
}
