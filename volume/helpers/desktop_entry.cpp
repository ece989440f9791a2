/*
 * Builds the escaped Exec value of a desktop entry for a program and reads the program back out of
 * an entry's text. DesktopExecValue works in two layers: it quotes the program (backslash before
 * the four quote-sensitive characters, each percent sign doubled), then applies the file's own
 * escaping (backslashes doubled, tab as \t). DesktopExecProgram undoes them in reverse order:
 * UnescapeValue removes the file escapes, then FirstArgument removes the quoting and the percent
 * doubling. The two directions must stay exact inverses, which the fuzz target checks by writing
 * and reading back.
 */
#include "volume/helpers/desktop_entry.h"

namespace cv::volume {
namespace {

// Characters that a backslash must protect inside a quoted argument.
bool NeedsQuoteEscape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

// The string escapes of a desktop entry value: \s \n \t \r \\.
std::string UnescapeValue(std::string_view value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the very end is kept as is, so the escape branch never reads past
        // the end.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        // Any escape other than the four letters yields the escaped character itself, e.g. a
        // doubled backslash gives one backslash.
        switch (value[++i]) {
            case 's': out += ' '; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            default: out += value[i]; break;
        }
    }
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The first argument of an unescaped Exec command line.
std::optional<std::string> FirstArgument(std::string_view command) {
    command = Trim(command);
    std::string argument;
    if (command.empty()) return std::nullopt;
    if (command.front() != '"') {
        // An unquoted argument runs to the first space or tab, with no backslash handling.
        argument = std::string(command.substr(0, command.find_first_of(" \t")));
    } else {
        size_t i = 1;
        for (; i < command.size() && command[i] != '"'; ++i) {
            // Only a backslash before one of the four characters is dropped, e.g. \" inside the
            // quotes gives ", while \a keeps both characters.
            if (command[i] == '\\' && i + 1 < command.size() && NeedsQuoteEscape(command[i + 1])) ++i;
            argument += command[i];
        }
        if (i == command.size()) return std::nullopt;  // no closing quote
    }
    // Field codes double a percent sign.
    std::string program;
    for (size_t i = 0; i < argument.size(); ++i) {
        program += argument[i];
        // The loop turns "100%%x" into "100%x" and keeps a lone % as is.
        if (argument[i] == '%' && i + 1 < argument.size() && argument[i + 1] == '%') ++i;
    }
    // An empty pair of quotes gives no program.
    return program.empty() ? std::nullopt : std::optional<std::string>(program);
}

}  // namespace

std::optional<std::string> DesktopExecValue(std::string_view program, std::string_view arguments) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '\n' || c == '\r' || c == '\0') return std::nullopt;
        if (NeedsQuoteEscape(c)) quoted += '\\';
        quoted += c;
        // The percent is doubled after it is appended, so "/a%b" is quoted as "/a%%b".
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    // Arguments are appended as they are, with none of the quoting escapes.
    if (!arguments.empty()) quoted += ' ' + std::string(arguments);
    // The file's own escaping comes last: every backslash doubles.
    std::string value;
    for (char c : quoted) {
        // Tracing program /a"b: the quoted form is "/a\"b", and the file value is "/a\\"b";
        // UnescapeValue turns the doubled backslash back into one.
        if (c == '\\') value += '\\';
        if (c == '\t') {
            value += "\\t";
            continue;
        }
        value += c;
    }
    return value;
}

std::optional<std::string> DesktopExecProgram(std::string_view text) {
    bool inEntryGroup = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        // The last line may lack a newline; a trailing \r is removed by Trim.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.front() == '[') {
            // Any other group header ends the Desktop Entry group until it appears again.
            inEntryGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntryGroup || line.substr(0, 4) != "Exec") continue;
        line = Trim(line.substr(4));
        // This needs '=' after optional blanks, so "ExecX=" and "Exec[de]=" are skipped while
        // "Exec = x" is accepted.
        if (line.empty() || line.front() != '=') continue;
        // The first Exec key decides: an unreadable one gives nothing, and later Exec lines are
        // not tried.
        return FirstArgument(UnescapeValue(line.substr(1)));
    }
    return std::nullopt;
}

}  // namespace cv::volume
