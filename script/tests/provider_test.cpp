// The provider contract, with the test provider library.
#include <gtest/gtest.h>

#include <string>

#include "platform/library/shared_library.h"
#include "script/dump.h"
#include "script/libraries.h"
#include "script/tests/machine_fixture.h"
#include "tests/support/test_names.h"
#include "tests/support/build_paths.h"

namespace {

// The provider's own record of the calls it got (the machine loads the same file).
class Provider : public ::testing::Test {
protected:
    // The library keeps its call record and depth in globals, which stay while the file is loaded.
    // They are reset so that each test sees only its own calls.
    void SetUp() override {
        ASSERT_TRUE(library_.Load(cv::testing::TestBinDir() + "/ilc_test_provider.so")) << library_.error();
        library_.Function<void (*)()>("ilc_test_reset")();
    }
    // Calls the library's exported C function through the handle the fixture loaded.
    std::string Calls() const { return library_.Function<const char* (*)()>("ilc_test_calls")(); }
    int MaxDepth() const { return library_.Function<int (*)()>("ilc_test_max_depth")(); }

    cv::lib::SharedLibrary library_;
    TestMachine m;
};

// Arguments arrive in source order. A plain variable comes with a reference (the &), while a
// computed value and a[x] (which reads x, 5) come without one.
TEST_F(Provider, ReceivesArgumentsInSourceOrderWithReferences) {
    const ILCode code = m.machine.compile("Use ilc_test_provider; x = 5; Record(1, x, \"s\", x + 1, a[x])");
    EXPECT_EQ(m.machine.run(code), 0);
    EXPECT_EQ(Calls(), "Record(Int:1, Int:5&, String:s, Int:6, Int:5)\n");
}

// Because the library is found when the code is compiled, both calls are bound as
// FunctionCallOptimized. Store(y, ...) writes through y's reference, so y becomes the String
// "done". Store(7, 8) has no reference, so it writes nothing.
TEST_F(Provider, WritesBackThroughAReference) {
    const ILCode code = m.machine.compile("Use ilc_test_provider; Store(y, \"done\") Store(7, 8)");
    EXPECT_EQ(ILDumpCode(code),
              "PushVar y\nPushStringLiteral `done`\nFunctionCallOptimized `1` (2 args)\n"
              "PushLiteral 7.000000\nPushLiteral 8.000000\nFunctionCallOptimized `1` (2 args)\nEND\n");
    EXPECT_EQ(m.machine.run(code), 0);
    EXPECT_EQ(Calls(), "Store(Int:0&, String:done)\nStore(Int:7, Int:8)\n");
    EXPECT_STREQ(m.machine.Variable("y")->StringValue(), "done");
}

// The Use comes after the call, so the library is not loaded when the call is optimised. The call
// keeps its name and is resolved during the run, which the trace records.
TEST_F(Provider, LibraryNamedLaterIsFoundAtRunTime) {
    const ILCode code = m.machine.compile("Record(1) Use \"ilc_test_provider\"");
    EXPECT_EQ(ILDumpCode(code), "PushLiteral 1.000000\nFunctionCall `ILC_API_Record` (1 args)\nEND\n");
    EXPECT_EQ(m.machine.run(code), 0);
    EXPECT_EQ(Calls(), "Record(Int:1)\n");
    EXPECT_NE(m.trace.str().find("Function call 'ILC_API_Record', 1 args"), std::string::npos);
}

TEST_F(Provider, UnknownFunctionConsumesItsArguments) {
    // Both Depth calls report 1, the 7 pushed before them. Nope is not found, yet its two
    // arguments are still taken off the stack.
    EXPECT_EQ(m.Run("Use ilc_test_provider; 7 Depth() Nope(1, 2) Depth()"), 0);
    EXPECT_EQ(Calls(), "Depth=1\nDepth=1\n");
}

TEST_F(Provider, DllNameMapsToTheLibrary) {
    EXPECT_EQ(m.Run("Use \"ilc_test_provider.DLL\"; Record()"), 0);
    EXPECT_EQ(Calls(), "Record()\n");
}

// When a provider throws, the run ends with 18 and the stack is emptied. The exception's source
// and text appear on the trace.
TEST_F(Provider, ExceptionOfAProviderEndsTheRun) {
    EXPECT_EQ(m.Run("Use ilc_test_provider; 1 2 Throw()"), 18);
    EXPECT_EQ(m.machine.stackDepth(), 0u);
    EXPECT_NE(m.trace.str().find("ilc_test_provider, thrown on purpose"), std::string::npos);
}

TEST_F(Provider, RecursionGuardRefusesOneRunAndKeepsTheCount) {
    // s holds its own call, so each Recurse compiles and runs Recurse(s) on the same machine until
    // the guard refuses a run. The refusal is reported, not returned, so the outer run still gives
    // 0. Afterwards the in-flight count is back to zero and the machine runs again.
    EXPECT_EQ(m.Run("Use ilc_test_provider; s = \"Recurse(s)\"; Recurse(s)"), 0);
    // The outer run and 100 nested ones are allowed; the next is refused.
    EXPECT_EQ(MaxDepth(), ILMachine::kMaxRunsInFlight + 1);
    EXPECT_EQ(ILMachine::RunsInFlight(), 0);
    EXPECT_NE(m.trace.str().find("Script run refused: too many runs in flight"), std::string::npos);
    EXPECT_EQ(m.Run("x = 1"), 0);
}

struct RefusedCase {
    const char* name;
    std::string library;
};

// Each name has a folder part, a backslash or "..". None of them may be loaded, yet the run still
// returns 0.
const RefusedCase kRefused[] = {
    {"parent folder", "../tests/ilc_test_provider.so"},
    {"absolute path", cv::testing::TestBinDir() + "/ilc_test_provider.so"},
    {"sub folder", "sub/ilc_test_provider.so"},
    {"backslash", "sub\\ilc_test_provider.so"},
    {"dot dot in the name", "ilc_test_provider..so"},
};

// Built on the Provider fixture so that Calls can show that nothing reached the library.
class RefusedLibrary : public Provider, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLibrary, IsNeverLoaded) {
    EXPECT_EQ(m.Run(std::string("Use \"") + GetParam().library + "\"; Record(1)"), 0);
    EXPECT_EQ(Calls(), "");
    EXPECT_NE(m.trace.str().find("refused: not a plain file name"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, RefusedLibrary, ::testing::ValuesIn(kRefused), CV_TABLE_NAMES);

// A .dll ending in any case becomes .so, and a name with no ending gets .so. An empty name, "."
// and ".." give no file name at all.
TEST(LibraryFileName, MapsWindowsNames) {
    EXPECT_EQ(ILLibraries::FileName("tools.dll"), "tools.so");
    EXPECT_EQ(ILLibraries::FileName("TOOLS.DLL"), "TOOLS.so");
    EXPECT_EQ(ILLibraries::FileName("tools"), "tools.so");
    EXPECT_EQ(ILLibraries::FileName("tools.so"), "tools.so");
    EXPECT_EQ(ILLibraries::FileName(""), std::nullopt);
    EXPECT_EQ(ILLibraries::FileName("."), std::nullopt);
    EXPECT_EQ(ILLibraries::FileName(".."), std::nullopt);
}

TEST(ProviderLookup, OnlyPrefixedExportsAreReachable) {
    TestMachine m;
    m.machine.compile("Use ilc_test_provider");
    // Hand-made code naming an export without the prefix finds nothing.
    const ILCode code{FunctionCall, 0, 0, 'i', 'l', 'c', '_', 't', 'e', 's', 't', '_', 'r', 'e', 's', 'e', 't', 0, END};
    EXPECT_EQ(m.machine.run(code), 0);
}

}  // namespace
