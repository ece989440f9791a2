/*
 * Cuts a script's text into tokens one call at a time: Next skips blanks and // comments, picks a
 * reader from the first byte, and that reader leaves kind and text in the one token kept here. The
 * cursor only moves forward. Only a view of the text is held, so the text must outlive the
 * tokenizer. A failure comes back as an Error token holding the offending text, with its reason in
 * errorMessage until the next call.
 */
#include "script/tokenizer.h"

#include "platform/base/text.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Control bytes are refused outside strings: opcodes are small numbers, and a
// name is copied into the code byte for byte.
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 && !IsBlank(c); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A name stops before one of these bytes or a blank; every other byte, quotes and dots included,
// stays in the name.
bool EndsName(char c) {
    switch (c) {
        case '[':
        case ']':
        case '(':
        case ')':
        case '{':
        case '}':
        case ',':
        case '+':
        case '=':
        case '*':
        case '-':
        case '/':
        case '&':
        case ';': return true;
        default: return IsBlank(c);
    }
}

bool SingleCharKind(char c, ILTokenKind& kind) {
    switch (c) {
        case '+': kind = ILTokenKind::Plus; return true;
        case '-': kind = ILTokenKind::Minus; return true;
        case '/': kind = ILTokenKind::Slash; return true;
        case '*': kind = ILTokenKind::Star; return true;
        case '&': kind = ILTokenKind::Ampersand; return true;
        case '|': kind = ILTokenKind::Bar; return true;
        case '(': kind = ILTokenKind::OpenParen; return true;
        case ')': kind = ILTokenKind::CloseParen; return true;
        case '{': kind = ILTokenKind::OpenBrace; return true;
        case '}': kind = ILTokenKind::CloseBrace; return true;
        case '[': kind = ILTokenKind::OpenBracket; return true;
        case ']': kind = ILTokenKind::CloseBracket; return true;
        case ',': kind = ILTokenKind::Comma; return true;
        case '=': kind = ILTokenKind::Equals; return true;
        case ';': kind = ILTokenKind::Semicolon; return true;
        default: return false;
    }
}

}  // namespace

ILTokenizer::ILTokenizer(std::string_view text) {
    // The text ends at its first zero byte, as a C string would.
    const size_t zero = text.find('\0');
    text_ = zero == std::string_view::npos ? text : text.substr(0, zero);
}

// Text and reason are reset first, so no error message outlives its token; once the text is used
// up, every call returns End with empty text.
const ILToken& ILTokenizer::Next() {
    token_.text.clear();
    errorMessage_ = "";
    SkipBlanksAndComments();
    if (cursor_ >= text_.size()) {
        token_.kind = ILTokenKind::End;
        return token_;
    }
    const char c = text_[cursor_];
    ILTokenKind kind{};
    if (c == '"') {
        ReadString();
    } else if (IsDigit(c)) {
        ReadNumber();
    } else if (SingleCharKind(c, kind)) {
        token_.kind = kind;
        token_.text.assign(1, c);
        ++cursor_;
    } else {
        ReadName();
    }
    return token_;
}

// A comment leaves the cursor on its newline, which the next turn of the loop skips as a blank; a
// lone / is left to become a Slash.
void ILTokenizer::SkipBlanksAndComments() {
    while (cursor_ < text_.size()) {
        if (IsBlank(text_[cursor_])) {
            ++cursor_;
        } else if (text_.substr(cursor_, 2) == "//") {
            const size_t lineEnd = text_.find('\n', cursor_);
            cursor_ = lineEnd == std::string_view::npos ? text_.size() : lineEnd;
        } else {
            return;
        }
    }
}

// There are no escapes, and control bytes are allowed here: "ab" gives String ab. Without a
// closing quote the rest of the text becomes the Error's text and the cursor goes to the end, so
// the next call returns End.
void ILTokenizer::ReadString() {
    const size_t start = cursor_ + 1;
    const size_t close = text_.find('"', start);
    if (close == std::string_view::npos) {
        cursor_ = text_.size();
        SetError("Unterminated string literal", std::string(text_.substr(start)));
        return;
    }
    token_.kind = ILTokenKind::String;
    token_.text.assign(text_.substr(start, close - start));
    cursor_ = close + 1;
}

// A digit, then digits and dots in any mix, so 1.2.3 is one Number, kept as text and not
// converted.
void ILTokenizer::ReadNumber() {
    const size_t start = cursor_;
    while (cursor_ < text_.size() && (IsDigit(text_[cursor_]) || text_[cursor_] == '.')) ++cursor_;
    token_.kind = ILTokenKind::Number;
    token_.text.assign(text_.substr(start, cursor_ - start));
}

void ILTokenizer::ReadName() {
    const size_t start = cursor_;
    while (cursor_ < text_.size() && !EndsName(text_[cursor_])) {
        // The cursor steps past the control byte and the Error's text is the part before it: for
        // ab, 0x01, c the text is ab and the next call reads c.
        if (IsControl(text_[cursor_])) {
            ++cursor_;
            SetError("Control character in script", std::string(text_.substr(start, cursor_ - 1 - start)));
            return;
        }
        ++cursor_;
    }
    token_.text.assign(text_.substr(start, cursor_ - start));
    // '::' anywhere wins over the keywords; use matches in any case, call only in lower case.
    if (token_.text.find("::") != std::string::npos) {
        token_.kind = ILTokenKind::QualifiedName;
    } else if (cv::EqualsNoCase(token_.text, "use")) {
        token_.kind = ILTokenKind::Use;
    } else if (token_.text == "call") {
        token_.kind = ILTokenKind::Call;
    } else {
        token_.kind = ILTokenKind::Name;
    }
}

void ILTokenizer::SetError(const char* message, std::string text) {
    token_.kind = ILTokenKind::Error;
    token_.text = std::move(text);
    errorMessage_ = message;
}
