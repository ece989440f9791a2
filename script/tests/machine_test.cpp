// The machine's semantics, instruction by instruction and per operand type.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "script/script.h"
#include "script/tests/machine_fixture.h"
#include "tests/support/test_names.h"

namespace {

// One semantic case: the value run returns, and the type name and text of x once the run is over.
struct Case {
    const char* name;
    const char* script;
    int result;
    const char* type;   // of x after the run
    const char* value;  // its text
};

// The rows assume the parser's order, so "2 + 3 * 4" is 20, and number literals are stored as Int,
// so 1.5 becomes 1. A run that fails before its Assign leaves x as the Int 0 made by the first
// compile. The row with statements after x = 3 keeps the 3 assigned before the failure.
const Case kCases[] = {
    {"assign an integer", "x = 5", 0, "Int", "5"},
    {"additive binds tighter", "x = 2 + 3 * 4", 0, "Int", "20"},
    {"integer division truncates", "x = 7 / 2", 0, "Int", "3"},
    {"negative division truncates toward zero", "x = 0 - 7 / 2", 0, "Int", "-3"},
    {"number literal is an integer", "x = 1.5", 0, "Int", "1"},
    {"string plus integer appends", "x = \"ab\" + 3", 0, "String", "ab3"},
    {"integer plus numeric string adds", "x = 3 + \"4\"", 0, "Int", "7"},
    {"product takes the right operand's type", "x = \"3\" * 2", 0, "Int", "6"},
    {"string times is a conversion error", "x = 2 * \"3\"", 18, "Int", "0"},
    {"string minus is a conversion error", "x = \"a\" - 1", 18, "Int", "0"},
    {"bitwise and", "x = 6 & 3", 0, "Int", "2"},
    {"bitwise or", "x = 6 | 3", 0, "Int", "7"},
    {"bitwise on a string fails", "x = \"6\" | 1", 18, "Int", "0"},
    {"chain stores the first pair", "x = 1 + 2 + 3", 0, "Int", "3"},
    {"assign leaves the old value", "x = 4 x = x + 0 + 1", 0, "Int", "4"},
    {"literals stay integers after a string is assigned", "y = \"a\" x = 1 + 2", 0, "Int", "3"},
    {"copy a variable", "y = 9 x = y", 0, "Int", "9"},
    {"indirect reads the index variable", "i = 7 x = a[i]", 0, "Int", "7"},
    {"indirect on a literal gives empty", "x = a[5]", 0, "Empty", ""},
    {"division by zero ends the run", "x = 1 / 0", 18, "Int", "0"},
    {"lowest integer by minus one ends the run", "y = 0 - 9223372036854775807 y = y - 1 x = y / (0 - 1)", 18, "Int",
     "0"},
    {"assign without a value", "x = -5", 12, "Int", "0"},
    {"operator with one value", "x - 1", 0, "Int", "0"},
    {"operator with no value", "- 1", 12, "Int", "0"},
    {"statements run until the failure", "x = 3 ; - -", 12, "Int", "3"},
};

class Semantics : public ::testing::TestWithParam<Case> {};

TEST_P(Semantics, GivesTheResult) {
    TestMachine m;
    // Compiling "x" alone creates x as Int 0. Rows whose run fails before any assignment still
    // find x, and expect Int 0.
    m.machine.compile("x");  // every case reads x afterwards
    const ILCode code = m.machine.compile(GetParam().script);
    ASSERT_FALSE(code.empty()) << m.trace.str();
    EXPECT_EQ(m.machine.run(code), GetParam().result) << m.trace.str();
    const RTType* x = m.machine.Variable("x");
    ASSERT_NE(x, nullptr);
    EXPECT_STREQ(x->TypeAsString(), GetParam().type);
    EXPECT_EQ(x->ToString(), GetParam().value);
    // Whether a run succeeds or fails, the stack must be empty afterwards.
    EXPECT_EQ(m.machine.stackDepth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Scripts, Semantics, ::testing::ValuesIn(kCases), CV_TABLE_NAMES);

// Hand-made bytes skip the compiler and the optimiser, so these rows reach the machine's own
// checks on the code directly.
struct CodeCase {
    const char* name;
    ILCode code;
    int result;
};

// Names and number texts end with a zero byte, and counts take two bytes. Code that is cut off
// inside one of these gives 25, and code with no bytes gives 15. Bytes used only at compile time
// are skipped at run time, and so is the name after Indirect's NameMarker.
const CodeCase kCodes[] = {
    {"empty code", {}, 15},
    {"no END", {PushLiteral, '1', 0}, 25},
    {"truncated text", {PushLiteral, '1'}, 25},
    {"truncated count", {FunctionCall, 1}, 25},
    {"truncated entry", {FunctionCallOptimized, 0, 0, 1, 2}, 25},
    {"remainder", {PushLiteral, '7', 0, PushLiteral, '3', 0, Rem, END}, 0},
    {"remainder by zero", {PushLiteral, '7', 0, PushLiteral, '0', 0, Rem, END}, 18},
    {"remainder without operands", {PushLiteral, '7', 0, Rem, END}, 12},
    {"unknown variable", {PushVar, 'n', 'o', 0, END}, 18},
    {"indirect on an empty stack", {Indirect, END}, 12},
    {"call with missing arguments",
     {PushLiteral, '1', 0, FunctionCall, 2, 0, 'I', 'L', 'C', '_', 'A', 'P', 'I', '_', 'f', 0, END},
     12},
    {"unbound entry is never called", {FunctionCallOptimized, 0, 0, 0x41, 0x41, 0x41, 0x41, 0, 0, 0, 0, END}, 0},
    {"entry zero is never called", {FunctionCallOptimized, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, END}, 0},
    {"compile-time bytes are ignored", {BeginArgs, Use, Call, 0, 7, 0x7f, END}, 0},
    {"name after the marker is skipped", {PushLiteral, '1', 0, Indirect, NameMarker, 0x7f, 0x80, 'a', END}, 0},
};

class Code : public ::testing::TestWithParam<CodeCase> {};

TEST_P(Code, GivesTheResult) {
    // Sixteen slots are enough for every hand-made code in the table.
    TestMachine m(16);
    EXPECT_EQ(m.machine.run(GetParam().code), GetParam().result) << m.trace.str();
    EXPECT_EQ(m.machine.stackDepth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Codes, Code, ::testing::ValuesIn(kCodes), CV_TABLE_NAMES);

TEST(Machine, VariablesPersistAcrossRuns) {
    TestMachine m;
    const ILCode code = m.machine.compile("x = x + 1");
    // The same code runs three times on one machine. x starts at 0 and gains 1 per run, which
    // shows that variables outlive a run.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(m.machine.run(code), 0);
    EXPECT_EQ(m.machine.Variable("x")->Int(), 3);
}

TEST(Machine, NextRunStartsNormallyAfterAFailure) {
    TestMachine m;
    // "1 - - 1" fails with 12. The stack is emptied anyway, and the next compile and run behave as
    // normal.
    EXPECT_EQ(m.Run("x = 1 - - 1"), 12);
    EXPECT_EQ(m.machine.stackDepth(), 0u);
    EXPECT_EQ(m.Run("x = 2"), 0);
    EXPECT_EQ(m.machine.Variable("x")->Int(), 2);
}

TEST(Machine, FullStackEndsTheRun) {
    // With four slots, "1 2 3 4" fits. Pushing x as a fifth value fails with 11 before the Assign,
    // so x stays 0.
    TestMachine m(4);
    EXPECT_EQ(m.Run("1 2 3 4"), 0);
    EXPECT_EQ(m.Run("1 2 3 4 x = 5"), 11);
    EXPECT_EQ(m.machine.Variable("x")->Int(), 0);
    EXPECT_NE(m.trace.str().find("Script run ended: code=11(Stack is full)"), std::string::npos);
}

TEST(Machine, ReportsFailuresOnTheTrace) {
    TestMachine m;
    EXPECT_EQ(m.Run("x = 1 / 0"), 18);
    EXPECT_NE(m.trace.str().find("Script run ended: code=18(Exception), RTType"), std::string::npos) << m.trace.str();
}

TEST(Machine, RunCountIsBackToZero) {
    TestMachine m;
    m.Run("x = 1");
    m.Run("x = 1 / 0");
    // RunsInFlight is static and shared by every machine. It must drop back to zero after a run
    // that succeeds and after one that fails.
    EXPECT_EQ(ILMachine::RunsInFlight(), 0);
}

// run gives 19 until there is code. A failed compile leaves the script with no code, so run gives
// 19 again, while text keeps the last text given.
TEST(Script, CompileAndRunResults) {
    TestMachine m;
    ILScript script(m.machine);
    EXPECT_EQ(script.run(), 19);
    EXPECT_EQ(script.compile(""), 0);  // two ENDs are code
    EXPECT_EQ(script.run(), 0);
    EXPECT_EQ(script.compile("x = (1"), 19);
    EXPECT_EQ(script.run(), 19);
    EXPECT_EQ(script.text(), "x = (1");
}

TEST(Machine, MachinesOnTwoThreadsDoNotDisturbEachOther) {
    // Each thread builds its own machine. After 2000 runs x is 2000 and y is 4000 in both threads
    // only if no variable or stack is shared between them.
    auto count = [](int64_t* result) {
        TestMachine m;
        const ILCode code = m.machine.compile("x = x + 1 y = x * 2");
        for (int i = 0; i < 2000; ++i) m.machine.run(code);
        *result = m.machine.Variable("y")->Int();
    };
    int64_t a = 0;
    int64_t b = 0;
    std::thread first(count, &a);
    std::thread second(count, &b);
    first.join();
    second.join();
    EXPECT_EQ(a, 4000);
    EXPECT_EQ(b, 4000);
}

}  // namespace
