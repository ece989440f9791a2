#pragma once
// Recursive-descent parser: turns a script's tokens straight into the first
// code (no syntax tree). Syntax errors throw RTException code 19 with the
// current token's text as object and the message as source.
#include <string_view>

#include "script/code.h"
#include "script/tokenizer.h"

class ILParser {
public:
    // Calls nest at most this deep: the compiler keeps one argument counter
    // per level, level 0 being the statement level.
    static constexpr int kMaxCallDepth = 7;
    // Expressions nest at most this deep, bounding the parser's own recursion.
    static constexpr int kMaxExpressionDepth = 64;

    // Parses the whole text and returns the first code, ended by END.
    static ILCode Parse(std::string_view text);

private:
    explicit ILParser(std::string_view text, ILCode& code);

    void Script();
    void Statement();
    void UseList();
    void Expression();
    void Product();
    void Sum();
    void Operand();
    void RightOperand(void (ILParser::*rule)());
    void CallArguments(const std::string& name);
    void IndirectName(const std::string& name);

    void Next();
    ILTokenKind kind() const { return tokens_.current().kind; }
    void Expect(ILTokenKind kind, const char* message);
    [[noreturn]] void Fail(const char* message) const;

    ILTokenizer tokens_;
    ILCodeWriter out_;
    int callDepth_ = 0;
    int expressionDepth_ = 0;
};
