/*
 * Reads /proc/self/mountinfo and splits each line into space-separated fields. The fixed fields
 * before the lone "-" and the three after it are decoded into a MountEntry. Lines without that
 * shape are skipped. IsWithin compares paths element by element.
 */
#include "platform/mountmgr/mount_table.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace cv {
namespace {

std::string Unescape(std::string_view field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // Only a backslash followed by three octal digits is decoded; any other backslash is
        // copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() &&
            std::all_of(field.begin() + i + 1, field.begin() + i + 4, [](char c) { return c >= '0' && c <= '7'; })) {
            // Base-8 digits: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
            out.push_back(
                static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    while (start < line.size()) {
        // npos from find is capped at the line's length, so the last field needs no trailing
        // space; runs of spaces give no empty fields.
        const size_t end = std::min(line.find(' ', start), line.size());
        if (end > start) {
            fields.push_back(line.substr(start, end - start));
        }
        start = end + 1;
    }
    return fields;
}

uint64_t Number(std::string_view field) {
    uint64_t value = 0;
    for (const char c : field) {
        // Any non-digit makes the whole field 0.
        if (c < '0' || c > '9') return 0;
        value = value * 10 + uint64_t(c - '0');
    }
    return value;
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const auto fields = Fields(text.substr(start, end - start));
        start = end + 1;
        // id parent dev root mount-point options [optional...] - type source super-options
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // At least six fields must come before "-" and three after it, or the line is dropped.
        if (fields.size() < 5 || dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) {
            continue;
        }
        // Listed in MountEntry's member order; the device field stays raw, as it carries no
        // escapes.
        entries.push_back({Unescape(fields[4]), Unescape(dash[1]), Unescape(dash[2]), Number(fields[0]),
                           Number(fields[1]), std::string(fields[2]), Unescape(fields[3]), Unescape(fields[5]),
                           Unescape(dash[3])});
    }
    return entries;
}

std::vector<MountEntry> ReadMountTable() {
    std::ifstream file("/proc/self/mountinfo");
    std::stringstream text;
    text << file.rdbuf();
    return ParseMountInfo(text.str());
}

bool IsWithin(const std::filesystem::path& path, const std::filesystem::path& folder) {
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
        // A folder written with a trailing separator ends in an empty element, which is skipped,
        // so "/a/b/" behaves like "/a/b".
        if (f->empty() && std::next(f) == folder.end()) {
            break;  // a trailing separator
        }
        // Whole elements are compared, so "/a/bc" is not within "/a/b", while the folder itself
        // counts as within.
        if (p == path.end() || *p != *f) {
            return false;
        }
    }
    return true;
}

}  // namespace cv
