// The language as compiled: first code, compile errors, optimised code.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "script/dump.h"
#include "script/machine.h"
#include "script/parser.h"
#include "tests/support/fuzz_seeds.h"
#include "tests/support/test_names.h"

namespace {

// A row of a listing table: the name gtest shows for it, the script text, and the exact ILDumpCode
// text expected, one instruction per line.
struct Case {
    const char* name;
    const char* script;
    const char* listing;
};

// A machine whose Use names find no library.
struct Machine {
    // Sixty-four stack slots are enough because these tests only compile. With a library folder
    // that does not exist, no Use name binds, so calls stay FunctionCall by their ILC_API_
    // prefixed name and never become FunctionCallOptimized.
    Machine() : machine(64) {
        machine.SetLibraryFolder("/nonexistent/cryvane-script-test");
        // Compile errors and code listings are written to this stream, and the error and listing
        // tests compare it whole.
        machine.SetTrace(&trace);
    }
    std::ostringstream trace;
    ILMachine machine;
};

// Parser output before optimisation. BeginArgs opens each argument list, and FunctionCall always
// shows 0 args because only the optimiser fills in the count. An operator follows the values of
// its right side, so "x = 2 + 3 * 4" pushes 2 and 3, adds them, then pushes 4 and multiplies,
// giving (2 + 3) * 4. In the same way "a * b + c" gives a * (b + c).
const Case kFirstCode[] = {
    {"use then call", "Use \"lib\"; f(\"x\")",
     "Use `lib`\nBeginArgs\nPushStringLiteral `x`\nFunctionCall `f` (0 args)\nEND\n"},
    {"additive binds tighter", "x = 2 + 3 * 4",
     "PushVar x\nPushLiteral 2.000000\nPushLiteral 3.000000\nAdd\nPushLiteral 4.000000\nMul\nAssign\nEND\n"},
    {"product of a sum on the right", "a * b + c", "PushVar a\nPushVar b\nPushVar c\nAdd\nMul\nEND\n"},
    {"statement chain", "a + b + c", "PushVar a\nPushVar b\nAdd\nPushVar c\nAdd\nEND\n"},
    {"parenthesised right operand", "f(a + (b + c))",
     "BeginArgs\nPushVar a\nPushVar b\nPushVar c\nAdd\nAdd\nFunctionCall `f` (0 args)\nEND\n"},
    {"no unary minus", "x = -5", "PushVar x\nPushLiteral 5.000000\nSub\nAssign\nEND\n"},
    {"bitwise operators", "a & b | c", "PushVar a\nPushVar b\nAnd\nPushVar c\nOr\nEND\n"},
    {"division", "a / b", "PushVar a\nPushVar b\nDiv\nEND\n"},
    {"qualified call", "lib::f(1)", "BeginArgs\nPushLiteral 1.000000\nFunctionCall `lib::f` (0 args)\nEND\n"},
    {"qualified name alone gives nothing", "lib::x", "END\n"},
    {"call keyword gives nothing", "call f()", "BeginArgs\nFunctionCall `f` (0 args)\nEND\n"},
    {"use list ends at a semicolon", "Use a, \"b\"; c", "Use `a`\nUse `b`\nPushVar c\nEND\n"},
    {"use list without separators", "USE a b", "Use `a`\nUse `b`\nEND\n"},
    {"separators only", ";;;", "END\n"},
    {"number with a fraction", "x = 1.5", "PushVar x\nPushLiteral 1.500000\nAssign\nEND\n"},
    {"indirect name stops the listing", "x = a[i]", "PushVar x\nPushVar i\nIndirect\nUnknown bytecode b\n"},
    {"CALL is a name", "CALL", "PushVar CALL\nEND\n"},
};

class FirstCode : public ::testing::TestWithParam<Case> {};

// ILParser::Parse is called without a machine, so nothing is looked up and no variables are
// created; the listing is the parser's alone.
TEST_P(FirstCode, Lists) { EXPECT_EQ(ILDumpCode(ILParser::Parse(GetParam().script)), GetParam().listing); }

INSTANTIATE_TEST_SUITE_P(Scripts, FirstCode, ::testing::ValuesIn(kFirstCode), CV_TABLE_NAMES);

// The script is a std::string so that rows can be built by Nested at startup. Object and source
// are the two fields that follow the code on the trace line.
struct ErrorCase {
    const char* name;
    std::string script;
    const char* object;
    const char* source;
};

// Wraps inner in depth copies of open and close. For example, Nested("f(", 3, "1", ")") gives
// "f(f(f(1)))".
std::string Nested(const char* open, int depth, const char* inner, const char* close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inner;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Most rows fail in the parser. The row with two calls as operands passes the parser and fails in
// the optimiser, so its object is ILMachine.optimize. Eight nested calls are refused, while seven
// compile (see CompileLimits).
const ErrorCase kErrors[] = {
    {"second operator in arguments", "f(a + b + c)", "+", "Missing ')'"},
    {"parenthesised left operand in arguments", "f((a + b) + c)", "+", "Missing ')'"},
    {"missing bracket", "x = a[1", "UNKNOWN", "Missing ']'"},
    {"leading parenthesis unclosed", "(a + b", "UNKNOWN", "Expected ')' in expression"},
    {"operand parenthesis unclosed", "x = a + (b", "UNKNOWN", "missing ')'"},
    {"stray equals", "= 2", "=", "Unexpected token"},
    {"unterminated string", "x = \"abc", "abc", "Unterminated string literal"},
    {"stray closing parenthesis", ")", ")", "Unexpected token"},
    {"stray brace", "x {", "{", "Unexpected token"},
    {"second equals", "x = 1 = 2", "=", "Unexpected token"},
    {"control byte in a name", "x = a\x01[i]", "a", "Control character in script"},
    {"operator without operands in arguments", "f(-)", ")", "Missing operand"},
    {"sum without its right operand in arguments", "f(1 +)", ")", "Missing operand"},
    {"product without its right operand in arguments", "f(2 *)", ")", "Missing operand"},
    {"operator before a comma in a nested call", "f(g(1 &, 2))", ",", "Missing operand"},
    {"two calls as operands leave a count below zero", "f(g(1) - g(2))", "ILMachine.optimize", "Bad argument count"},
    {"calls nested past the counters", Nested("f(", 8, "1", ")"), "(", "Function calls nested too deeply"},
    {"parentheses nested too deeply", Nested("(", 200, "1", ")"), "(", "Expression nested too deeply"},
};

class CompileError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CompileError, IsReportedAndGivesNoCode) {
    Machine m;
    // Any compile error gives empty code. The whole trace must be exactly one line in this form,
    // so a second message would fail the row.
    EXPECT_TRUE(m.machine.compile(GetParam().script).empty());
    EXPECT_EQ(m.trace.str(), std::string("Error when compiled code: code=19(Formula error), ") + GetParam().object +
                                 ", " + GetParam().source + "\n");
}

INSTANTIATE_TEST_SUITE_P(Scripts, CompileError, ::testing::ValuesIn(kErrors), CV_TABLE_NAMES);

// Seven levels is the boundary partner of the eight-level error row above.
TEST(CompileLimits, SevenNestedCallsCompile) {
    Machine m;
    EXPECT_FALSE(m.machine.compile(Nested("f(", 7, "1", ")")).empty()) << m.trace.str();
}

// After optimisation BeginArgs disappear, names gain the ILC_API_ prefix, and the count is the net
// number of values the arguments leave. From these rows: each literal, variable or string adds
// one, each operator takes one away, and a nested call adds none. So f(1 + 2) is 1 + 1 - 1 = 1,
// f(g(1) + 2) is 0 + 1 - 1 = 0, and f(g(1) - g(2)) would be -1, which is refused.
const Case kOptimised[] = {
    {"literal, variable and string count three", "f(1, x, \"s\")",
     "PushLiteral 1.000000\nPushVar x\nPushStringLiteral `s`\nFunctionCall `ILC_API_f` (3 args)\nEND\n"},
    {"an operator leaves one value", "f(1 + 2)",
     "PushLiteral 1.000000\nPushLiteral 2.000000\nAdd\nFunctionCall `ILC_API_f` (1 args)\nEND\n"},
    {"nested call leaves no value", "f(g(1), 2)",
     "PushLiteral 1.000000\nFunctionCall `ILC_API_g` (1 args)\nPushLiteral 2.000000\nFunctionCall `ILC_API_f` (1 "
     "args)\nEND\n"},
    {"nested call as a left operand", "f(g(1) + 2)",
     "PushLiteral 1.000000\nFunctionCall `ILC_API_g` (1 args)\nPushLiteral 2.000000\nAdd\nFunctionCall `ILC_API_f` (0 "
     "args)\nEND\n"},
    {"nested call as a right operand", "f(2 * g(x))",
     "PushLiteral 2.000000\nPushVar x\nFunctionCall `ILC_API_g` (1 args)\nMul\nFunctionCall `ILC_API_f` (0 "
     "args)\nEND\n"},
    {"left operand taken from the statement", "x f(-1, 2)",
     "PushVar x\nPushLiteral 1.000000\nSub\nPushLiteral 2.000000\nFunctionCall `ILC_API_f` (1 args)\nEND\n"},
    {"product of a sum without left operand", "f(2 * -3)",
     "PushLiteral 2.000000\nPushLiteral 3.000000\nSub\nMul\nFunctionCall `ILC_API_f` (0 args)\nEND\n"},
    {"every operator in arguments", "f(a & b, c | d, e - f, g / (h + i))",
     "PushVar a\nPushVar b\nAnd\nPushVar c\nPushVar d\nOr\nPushVar e\nPushVar f\nSub\nPushVar g\nPushVar h\n"
     "PushVar i\nAdd\nDiv\nFunctionCall `ILC_API_f` (4 args)\nEND\n"},
    {"no arguments", "f()", "FunctionCall `ILC_API_f` (0 args)\nEND\n"},
    {"use and call keyword leave nothing", "Use lib; call f(a[i])", "PushVar i\nIndirect\nUnknown bytecode b\n"},
    {"empty script", "", "END\n"},
};

class Optimised : public ::testing::TestWithParam<Case> {};

TEST_P(Optimised, Lists) {
    Machine m;
    EXPECT_EQ(ILDumpCode(m.machine.compile(GetParam().script)), GetParam().listing);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Optimised, ::testing::ValuesIn(kOptimised), CV_TABLE_NAMES);

// Even an empty script compiles to two ENDs. That is why ILScript::compile("") reports success.
TEST(Optimiser, EndsWithTwoEnds) {
    Machine m;
    EXPECT_EQ(m.machine.compile(""), (ILCode{END, END}));
}

// After Indirect come NameMarker and the name's bytes with no terminating zero, and then Assign
// follows directly.
TEST(Optimiser, KeepsTheIndirectNameWithoutItsZero) {
    Machine m;
    const ILCode expected{PushVar, 'x', 0, PushVar, 'i', 0, Indirect, NameMarker, 'a', 'b', Assign, END, END};
    EXPECT_EQ(m.machine.compile("x = ab[i]"), expected);
}

// The count of exactly two shows that only x and i were created, each as Int 0. The name inside
// the brackets gets no variable.
TEST(Optimiser, CreatesVariablesButNotIndirectNames) {
    Machine m;
    m.machine.compile("x = a[i]");
    ASSERT_EQ(m.machine.variables().size(), 2u);
    ASSERT_NE(m.machine.Variable("x"), nullptr);
    EXPECT_EQ(m.machine.Variable("x")->GetType(), RTType::type::Int);
    EXPECT_EQ(m.machine.Variable("x")->Int(), 0);
    EXPECT_NE(m.machine.Variable("i"), nullptr);
    EXPECT_EQ(m.machine.Variable("a"), nullptr);
}

// Library names add up across compiles in the order first seen. The keyword's case does not
// matter, and quotes are removed.
TEST(Optimiser, KeepsLibrariesInOrderAcrossCompiles) {
    Machine m;
    m.machine.compile("Use one, two");
    m.machine.compile("use \"three\"");
    EXPECT_EQ(m.machine.libraryNames(), (std::vector<std::string>{"one", "two", "three"}));
}

// Each bad code begins with a valid Use and PushVar. The emptiness checks therefore show that
// nothing from a refused code is kept.
TEST(Optimiser, RefusesMalformedCodeAndLeavesTheMachineAsItWas) {
    Machine m;
    const std::vector<ILCode> bad = {
        {Use, 'l', 0, PushVar, 'v', 0, PushLiteral, '1'},                 // truncated text
        {Use, 'l', 0, PushVar, 'v', 0, FunctionCall, 0},                  // truncated count
        {Use, 'l', 0, PushVar, 'v', 0, Indirect, NameMarker, 'a', 5, 0},  // control byte in a name
        {Use, 'l', 0, PushVar, 'v', 0, BeginArgs, BeginArgs, BeginArgs, BeginArgs, BeginArgs, BeginArgs, BeginArgs,
         BeginArgs},  // past the counters
    };
    // All four codes go to one machine, so anything left behind by an earlier code would also fail
    // the checks for the later ones.
    for (const ILCode& code : bad) {
        EXPECT_THROW(m.machine.optimize(code), RTException);
        EXPECT_TRUE(m.machine.libraryNames().empty());
        EXPECT_TRUE(m.machine.variables().empty());
    }
}

// Counts are two bytes, low byte first, as the hand-made codes in the machine tests show. That
// holds at most 65535, so 0x10000 arguments of 1 must be refused.
TEST(Optimiser, RefusesMoreArgumentsThanACountHolds) {
    Machine m;
    std::string script = "f(";
    for (int i = 0; i < 0x10000; ++i) script += i == 0 ? "1" : ",1";
    script += ")";
    EXPECT_TRUE(m.machine.compile(script).empty());
    EXPECT_NE(m.trace.str().find("Bad argument count"), std::string::npos);
}

// The fuzz target's seeds use every statement and operator: all but those
// named as syntax errors compile.
TEST(ScriptFuzzSeeds, CompileUnlessNamedAsErrors) {
    // Each seed gets a fresh machine, so libraries and variables from one seed cannot change
    // another seed's outcome.
    const auto seeds = cv::testing::ReadSeeds(cv::testing::SeedFolder("script/fuzz/corpus"));
    ASSERT_FALSE(seeds.empty());
    for (const auto& [name, bytes] : seeds) {
        Machine m;
        const bool compiled = !m.machine.compile(std::string(bytes.begin(), bytes.end())).empty();
        EXPECT_EQ(compiled, !name.starts_with("error_")) << name << ": " << m.trace.str();
    }
}

// Listing is switched by a free function, not per machine, so it is turned off again right after
// the compile. Only the compile in between writes listings to the trace.
TEST(Listing, WritesBothCodesWhenSwitchedOn) {
    Machine m;
    ILSetCodeListing(true);
    m.machine.compile("f(1)");
    ILSetCodeListing(false);
    EXPECT_EQ(m.trace.str(),
              "Compiled code before optimization:\nBeginArgs\nPushLiteral 1.000000\n"
              "FunctionCall `f` (0 args)\nEND\n\n"
              "Compiled code after optimization:\nPushLiteral 1.000000\nFunctionCall `ILC_API_f` (1 args)\nEND\n\n");
}

// After FunctionCallOptimized come a two-byte count (2, 0) and an eight-byte entry, printed in hex
// as 2a. The next byte is not an instruction, so the dump names it and stops.
TEST(Listing, NamesEveryInstruction) {
    const ILCode code{Rem, Call, FunctionCallOptimized, 2, 0, 0x2a, 0, 0, 0, 0, 0, 0, 0, 0x63};
    EXPECT_EQ(ILDumpCode(code), "Rem\nCall\nFunctionCallOptimized `2a` (2 args)\nUnknown bytecode 63\n");
}

}  // namespace
