#pragma once
// Cuts a script's 8-bit text into tokens. The text is read up to its end or
// its first zero byte; control bytes outside string literals are refused, so
// no name can carry bytes that read as instructions once compiled.
#include <string>
#include <string_view>

enum class ILTokenKind : int {
    End = 0,
    String = 1,
    Number = 2,
    Plus = 3,
    Minus = 4,
    Slash = 5,
    Star = 6,
    Ampersand = 8,
    Bar = 9,
    Name = 10,
    QualifiedName = 11,
    OpenParen = 13,
    CloseParen = 14,
    OpenBrace = 15,
    CloseBrace = 16,
    OpenBracket = 17,
    CloseBracket = 18,
    Comma = 20,
    Equals = 21,
    Semicolon = 22,
    Use = 27,
    Call = 28,
    Error = 29,
};

struct ILToken {
    ILTokenKind kind = ILTokenKind::Error;
    std::string text;
};

class ILTokenizer {
public:
    explicit ILTokenizer(std::string_view text);

    // Reads the next token into current() and returns it.
    const ILToken& Next();
    const ILToken& current() const { return token_; }
    // Why the current token is of the error kind.
    const char* errorMessage() const { return errorMessage_; }
    // Offset of the cursor from the start of the text.
    size_t position() const { return cursor_; }

private:
    void SkipBlanksAndComments();
    void ReadString();
    void ReadNumber();
    void ReadName();
    void SetError(const char* message, std::string text);

    std::string_view text_;
    size_t cursor_ = 0;
    ILToken token_;
    const char* errorMessage_ = "";
};
