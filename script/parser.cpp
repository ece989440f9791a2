/*
 * Parses a script by recursive descent and writes the first code as it goes. Script loops over
 * statements. Statement handles Use, Call, and an expression with an optional assignment.
 * Expression, Product, Sum and Operand form the expression levels. Each rule looks at the current
 * token through kind() and moves on with Next, which fails on a tokenizer error; every failure
 * throws through Fail and abandons the code. callDepth_ and expressionDepth_ limit the nesting,
 * and callDepth_ also tells RightOperand that it is inside an argument list.
 */
#include "script/parser.h"

#include "script/compile_error.h"

ILCode ILParser::Parse(std::string_view text) {
    ILCode code;
    ILParser parser(text, code);
    parser.Script();
    return code;
}

ILParser::ILParser(std::string_view text, ILCode& code) : tokens_(text), out_(code) {}

void ILParser::Script() {
    Next();
    while (kind() != ILTokenKind::End) {
        const size_t before = tokens_.position();
        const ILTokenKind kindBefore = kind();
        Statement();
        // A token that no rule consumes would stop the parse for ever.
        if (tokens_.position() == before && kind() == kindBefore && kind() != ILTokenKind::End) {
            Fail("Unexpected token");
        }
    }
    out_.Op(END);
}

void ILParser::Statement() {
    while (kind() == ILTokenKind::Semicolon) Next();
    if (kind() == ILTokenKind::Use) {
        Next();
        UseList();
    } else if (kind() == ILTokenKind::Call) {
        // Call is consumed and emits no code.
        Next();
    } else if (kind() == ILTokenKind::Equals) {
        Fail("Unexpected token");  // an assignment without a target
    } else if (kind() != ILTokenKind::End) {
        Expression();
        // An assignment emits the target, then the value, then Assign: "x = 1" gives PushVar x,
        // PushLiteral 1, Assign.
        if (kind() == ILTokenKind::Equals) {
            Next();
            Expression();
            out_.Op(Assign);
        }
    }
    while (kind() == ILTokenKind::Semicolon) Next();
}

// Entries may be strings or bare names, separated by commas or by nothing; a semicolon ends the
// list and is consumed, while any other token ends it and is left for the caller.
void ILParser::UseList() {
    while (kind() == ILTokenKind::String || kind() == ILTokenKind::Name) {
        out_.Op(Use);
        out_.Text(tokens_.current().text);
        Next();
        if (kind() == ILTokenKind::Semicolon) {
            Next();
            return;
        }
        if (kind() == ILTokenKind::Comma) Next();
    }
}

void ILParser::Expression() {
    if (++expressionDepth_ > kMaxExpressionDepth) Fail("Expression nested too deeply");
    if (kind() == ILTokenKind::OpenParen) {
        Next();
        Product();
        Expect(ILTokenKind::CloseParen, "Expected ')' in expression");
    } else {
        Product();
    }
    // The depth drops only on a normal return; after a throw the parser is discarded.
    --expressionDepth_;
}

void ILParser::Product() {
    // Sum is parsed first on both sides, so + - & | bind tighter than * and /: "2*3+4" emits 2, 3,
    // 4, Add, Mul.
    Sum();
    const ILTokenKind op = kind();
    // Each level takes at most one operator, because there is no loop; a second operator is left
    // for the caller.
    if (op == ILTokenKind::Star || op == ILTokenKind::Slash) {
        Next();
        RightOperand(&ILParser::Sum);
        out_.Op(op == ILTokenKind::Star ? Mul : Div);
    }
}

void ILParser::Sum() {
    Operand();
    ILOpcode op{};
    switch (kind()) {
        case ILTokenKind::Plus: op = Add; break;
        case ILTokenKind::Minus: op = Sub; break;
        case ILTokenKind::Ampersand: op = And; break;
        case ILTokenKind::Bar: op = Or; break;
        default: return;
    }
    Next();
    // The right side is a single Operand, so a Sum is at most two operands and one operator.
    RightOperand(&ILParser::Operand);
    out_.Op(op);
}

// A missing left operand is the language's way to take the value a statement
// left (there is no unary minus); an operator with nothing after it inside an
// argument list has no meaning and would make the call's count negative.
void ILParser::RightOperand(void (ILParser::*rule)()) {
    const size_t before = tokens_.position();
    (this->*rule)();
    // Progress is judged by token position: a rule that consumed nothing leaves the position
    // unchanged.
    if (callDepth_ > 0 && tokens_.position() == before) Fail("Missing operand");
}

void ILParser::Operand() {
    switch (kind()) {
        case ILTokenKind::Number:
            out_.Op(PushLiteral);
            out_.Text(tokens_.current().text);
            Next();
            return;
        case ILTokenKind::String:
            out_.Op(PushStringLiteral);
            out_.Text(tokens_.current().text);
            Next();
            return;
        case ILTokenKind::Name:
        case ILTokenKind::QualifiedName: {
            // A qualified name can only be called; without '(' it emits nothing.
            const bool qualified = kind() == ILTokenKind::QualifiedName;
            const std::string name = tokens_.current().text;
            Next();
            if (kind() == ILTokenKind::OpenParen) {
                CallArguments(name);
            } else if (!qualified && kind() == ILTokenKind::OpenBracket) {
                IndirectName(name);
            } else if (!qualified) {
                out_.Op(PushVar);
                out_.Text(name);
            }
            return;
        }
        case ILTokenKind::OpenParen:
            Next();
            Expression();
            Expect(ILTokenKind::CloseParen, "missing ')'");
            return;
        // Any other token emits no code and is left for the caller, which is how a missing left
        // operand gets through.
        default: return;
    }
}

void ILParser::CallArguments(const std::string& name) {
    // The check comes before the increment, so at most kMaxCallDepth calls are open at once.
    if (callDepth_ >= kMaxCallDepth) Fail("Function calls nested too deeply");
    ++callDepth_;
    out_.Op(BeginArgs);
    Next();
    if (kind() != ILTokenKind::CloseParen) {
        Expression();
        while (kind() == ILTokenKind::Comma) {
            Next();
            Expression();
        }
    }
    Expect(ILTokenKind::CloseParen, "Missing ')'");
    // The count written here is a placeholder 0, which the optimiser replaces with the counted
    // arguments.
    out_.Op(FunctionCall);
    out_.U16(0);
    out_.Text(name);
    --callDepth_;
}

// The index expression is emitted first, then Indirect, the name marker and the name: "a[1]" gives
// PushLiteral 1, Indirect, NameMarker a.
void ILParser::IndirectName(const std::string& name) {
    Next();
    Expression();
    Expect(ILTokenKind::CloseBracket, "Missing ']'");
    out_.Op(Indirect);
    out_.Op(NameMarker);
    out_.Text(name);
}

void ILParser::Next() {
    if (tokens_.Next().kind == ILTokenKind::Error) Fail(tokens_.errorMessage());
}

void ILParser::Expect(ILTokenKind expected, const char* message) {
    if (kind() != expected) Fail(message);
    Next();
}

void ILParser::Fail(const char* message) const {
    const std::string& text = tokens_.current().text;
    // A current token with empty text is reported as "UNKNOWN".
    ILThrowCompileError(text.empty() ? std::string_view("UNKNOWN") : std::string_view(text), message);
}
