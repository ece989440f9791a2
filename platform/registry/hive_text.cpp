/*
 * Converts a KeyNode tree to and from the line-based hive text: a header line, then a bracketed
 * section for each key path followed by one name=data line per value. FormatHive walks the tree
 * depth-first and writes each parent before its children, so ParseHive rebuilds keys and values in
 * their stored order. ParseHive creates each section's key path as it meets it and appends values
 * to that current key. Quoting escapes every byte that would break a line or the quotes, so any
 * name or text data survives a round trip. ParseHive stops at the first bad line and leaves root
 * empty.
 */
#include "platform/registry/hive_text.h"

#include <charconv>
#include <cstdio>

#include "platform/base/text.h"

namespace cv::reg::detail {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Writes the byte as two lowercase hex digits, high nibble first: 0x2A gives "2a".
void AppendHexByte(std::string& out, uint8_t byte) {
    out += kHexDigits[byte >> 4];
    out += kHexDigits[byte & 0x0F];
}

// Quoted text that round-trips any bytes: printable ASCII as is, UTF-8 kept
// readable when the whole text is valid UTF-8, everything else as \xNN.
void AppendQuoted(std::string& out, std::string_view bytes) {
    // Only the success flag is used; the converted text is discarded.
    std::u16string unused;
    const bool keepUtf8 = Utf8ToUtf16(bytes, unused);
    out += '"';
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        // Quote and backslash get a backslash so that ParseQuoted can find the real closing quote.
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c == 0) {
            out += "\\0";
        } else if (c == '\n') {
            // A raw line feed would end the value line early.
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !keepUtf8)) {
            out += "\\x";
            AppendHexByte(out, c);
        } else {
            out += ch;
        }
    }
    out += '"';
}

// Views the bytes as chars without copying; the view is valid only while data lives.
std::string_view AsText(const std::vector<uint8_t>& data) {
    return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Writes the last byte first, so the stored little-endian bytes 2a 00 00 00 read as the number
// 0000002a.
void AppendLittleEndianHex(std::string& out, const std::vector<uint8_t>& data) {
    for (size_t i = data.size(); i-- > 0;) {
        AppendHexByte(out, data[i]);
    }
}

void AppendValue(std::string& out, const Value& value) {
    AppendQuoted(out, value.name);
    out += '=';
    // The dword and qword forms are used only at their exact sizes. A type-4 value of any other
    // length falls to the hex(4) list, so its bytes still round-trip.
    if (value.type == kDword && value.data.size() == 4) {
        out += "dword:";
        AppendLittleEndianHex(out, value.data);
    } else if (value.type == kQword && value.data.size() == 8) {
        out += "qword:";
        AppendLittleEndianHex(out, value.data);
    } else if (value.type == kSz || value.type == kExpandSz || value.type == kMultiSz) {
        out += "str(" + std::to_string(value.type) + "):";
        AppendQuoted(out, AsText(value.data));
    } else {
        out += "hex(" + std::to_string(value.type) + "):";
        // Bytes are comma separated with no trailing comma; empty data leaves nothing after the
        // colon, which ParseHexList reads back as empty.
        for (size_t i = 0; i < value.data.size(); ++i) {
            if (i != 0) {
                out += ',';
            }
            AppendHexByte(out, value.data[i]);
        }
    }
    out += '\n';
}

// Recurses depth-first with path as the backslash-joined names from the root. The root itself,
// with an empty path, gets a section only when it holds values, and that section is written as [].
void AppendKey(std::string& out, const KeyNode& node, const std::string& path) {
    // Every key gets a section, so empty keys survive a round trip.
    if (!path.empty() || !node.values.empty()) {
        out += '[' + path + "]\n";
    }
    for (const auto& value : node.values) {
        AppendValue(out, value);
    }
    for (const auto& child : node.children) {
        AppendKey(out, *child, path.empty() ? child->name : path + '\\' + child->name);
    }
}

// Accepts either case of hex digit; -1 marks any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Needs exactly two hex digits, so a shorter view, as at the end of a line, fails.
bool ParseHexByte(std::string_view text, uint8_t& out) {
    if (text.size() != 2 || HexValue(text[0]) < 0 || HexValue(text[1]) < 0) {
        return false;
    }
    out = static_cast<uint8_t>(HexValue(text[0]) * 16 + HexValue(text[1]));
    return true;
}

// Reads a quoted text at the start of line, leaving line after it.
bool ParseQuoted(std::string_view& line, std::string& out) {
    out.clear();
    if (line.empty() || line.front() != '"') {
        return false;
    }
    size_t i = 1;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            // Consumes the closing quote as well, so line then starts at whatever follows it, such
            // as the equals sign.
            line.remove_prefix(i + 1);
            return true;
        }
        if (c != '\\') {
            out += c;
            ++i;
            continue;
        }
        // A backslash as the last character cannot begin an escape.
        if (i + 1 >= line.size()) {
            return false;
        }
        const char escaped = line[i + 1];
        i += 2;
        switch (escaped) {
            case '"':
            case '\\': out += escaped; break;
            case '0': out += '\0'; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            // \x needs two hex digits after it, so "\x0" followed by a quote fails.
            case 'x': {
                uint8_t byte = 0;
                if (!ParseHexByte(line.substr(i, 2), byte)) {
                    return false;
                }
                out += static_cast<char>(byte);
                i += 2;
                break;
            }
            default: return false;
        }
    }
    // Reaching the end without a closing quote means the text was cut.
    return false;
}

// Reverses AppendLittleEndianHex: "0000002a" puts 0x2a in out[0] and zeros in out[1..3]. Any
// length other than two digits per byte fails, so nine digits for a dword are rejected.
bool ParseLittleEndianHex(std::string_view text, size_t bytes, std::vector<uint8_t>& out) {
    if (text.size() != bytes * 2) {
        return false;
    }
    out.assign(bytes, 0);
    for (size_t i = 0; i < bytes; ++i) {
        if (!ParseHexByte(text.substr(i * 2, 2), out[bytes - 1 - i])) {
            return false;
        }
    }
    return true;
}

// "(N):" after str or hex.
bool ParseTypeNumber(std::string_view& text, uint32_t& type) {
    if (text.empty() || text.front() != '(') {
        return false;
    }
    // from_chars reads unsigned decimal only. A minus sign, no digits, or a number beyond 32 bits
    // such as 4294967296 sets ec, and the parse fails.
    const auto [ptr, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), type);
    const size_t used = static_cast<size_t>(ptr - text.data());
    // used counts from the opening parenthesis, so substr(used, 2) is the text right after the
    // digits.
    if (ec != std::errc() || text.substr(used, 2) != "):") {
        return false;
    }
    text.remove_prefix(used + 2);
    return true;
}

// An empty list is valid empty data. Otherwise it must be pairs of hex digits joined by single
// commas: "de,ad" gives two bytes, "de" gives one, and "de," fails on the missing byte.
bool ParseHexList(std::string_view text, std::vector<uint8_t>& out) {
    out.clear();
    if (text.empty()) {
        return true;
    }
    while (true) {
        uint8_t byte = 0;
        if (!ParseHexByte(text.substr(0, 2), byte)) {
            return false;
        }
        out.push_back(byte);
        text.remove_prefix(2);
        if (text.empty()) {
            return true;
        }
        if (text.front() != ',') {
            return false;
        }
        text.remove_prefix(1);
    }
}

// Chooses the form by its prefix. dword and qword set the type themselves, while str and hex take
// it from the number in parentheses, and either accepts any type number.
bool ParseValueData(std::string_view text, uint32_t& type, std::vector<uint8_t>& data) {
    if (text.starts_with("dword:")) {
        type = kDword;
        return ParseLittleEndianHex(text.substr(6), 4, data);
    }
    if (text.starts_with("qword:")) {
        type = kQword;
        return ParseLittleEndianHex(text.substr(6), 8, data);
    }
    const bool isText = text.starts_with("str");
    if (!isText && !text.starts_with("hex")) {
        return false;
    }
    text.remove_prefix(3);
    if (!ParseTypeNumber(text, type)) {
        return false;
    }
    if (!isText) {
        return ParseHexList(text, data);
    }
    std::string bytes;
    // Nothing may follow the closing quote.
    if (!ParseQuoted(text, bytes) || !text.empty()) {
        return false;
    }
    data.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

std::string FormatHive(const KeyNode& root) {
    std::string out(kHiveHeader);
    out += '\n';
    AppendKey(out, root, {});
    return out;
}

bool ParseHive(std::string_view text, KeyNode& root, std::string& error) {
    // Starts from an empty tree so that nothing already in root mixes with the parsed keys.
    root = KeyNode{};
    KeyNode* current = nullptr;
    size_t lineNumber = 0;
    // Every failure clears root again, so a caller never sees a partly parsed hive.
    auto fail = [&](const char* what) {
        error = "line " + std::to_string(lineNumber) + ": " + what;
        root = KeyNode{};
        return false;
    };
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack its line end and is still parsed.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // CRLF line ends are accepted by dropping the carriage return.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The first line must equal the header exactly, with no case folding.
        if (lineNumber == 1) {
            if (line != kHiveHeader) {
                return fail("not a Cryvane registry hive");
            }
            continue;
        }
        // Blank lines and lines starting with a semicolon are skipped.
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 2) {
                return fail("key section without closing bracket");
            }
            std::vector<std::string> parts;
            // The text between the brackets is split like any key path; [] gives no parts and
            // selects the root.
            if (SplitKeyPath(line.substr(1, line.size() - 2), parts) != 0) {
                return fail("bad key path");
            }
            // Creating the path also creates missing parents, and it merges a section that repeats
            // an earlier one into the same key.
            current = WalkKeyPath(root, parts, true);
            continue;
        }
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        // A value before the first section has no key to go in.
        if (current == nullptr) {
            return fail("value outside a key section");
        }
        // The name must be quoted text within the value name limit and without NUL, followed
        // directly by the equals sign.
        if (!ParseQuoted(line, name) || !IsValidValueName(name) || line.empty() || line.front() != '=') {
            return fail("bad value name");
        }
        if (!ParseValueData(line.substr(1), type, data)) {
            return fail("bad value data");
        }
        // Names compare case-insensitively, so "count" after "Count" in one key fails instead of
        // overwriting it.
        if (current->FindValue(name) != nullptr) {
            return fail("value given twice");
        }
        current->PutValue(name, type, std::move(data));
    }
    // Only an empty text leaves lineNumber at 0; a header-only text is a valid empty hive.
    if (lineNumber == 0) {
        return fail("empty file");
    }
    return true;
}

}  // namespace cv::reg::detail
