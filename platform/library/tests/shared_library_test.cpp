/*
 * Tests SharedLibrary against the system math library: loading by file name through the search
 * path, resolving and calling a function, moving ownership, and failing on an empty path, a
 * missing file and a file that is not a library. ListFiles is checked against regular files,
 * directories and near-miss suffixes, exactly and ignoring case, and ModuleFolder against both the
 * test program and a loaded library.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/library/shared_library.h"

namespace cv::lib {
namespace {

TEST(SharedLibrary, LoadsAndResolvesSymbols) {
    SharedLibrary library;
    // A bare file name, so dlopen looks for it along the library search path.
    ASSERT_TRUE(library.Load("libm.so.6")) << library.error();
    EXPECT_TRUE(library.loaded());
    auto cosine = library.Function<double (*)(double)>("cos");
    ASSERT_NE(cosine, nullptr);
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    // An unknown name gives null without affecting the loaded library.
    EXPECT_EQ(library.Symbol("no_such_symbol_here"), nullptr);

    SharedLibrary moved(std::move(library));
    EXPECT_TRUE(moved.loaded());
    EXPECT_FALSE(library.loaded());  // NOLINT(bugprone-use-after-move): a moved-from library is empty
    moved.Unload();
    EXPECT_FALSE(moved.loaded());
    EXPECT_EQ(moved.Symbol("cos"), nullptr);
}

TEST(SharedLibrary, ReportsLoadFailures) {
    test::ScopedStateRoot root;
    const auto notLibrary = root.path() / "broken.so";
    std::ofstream(notLibrary) << "not an ELF file";
    // The empty path fails before dlopen; the missing file and the text file fail inside it.
    for (const std::string& path : {std::string(), std::string("/nonexistent/lib.so"), notLibrary.string()}) {
        SharedLibrary library;
        EXPECT_FALSE(library.Load(path)) << path;
        EXPECT_FALSE(library.loaded());
        EXPECT_FALSE(library.error().empty());
        // path() keeps the path tried even after failure.
        EXPECT_EQ(library.path(), path);
    }
}

TEST(ListFiles, ListsOnlyRegularFilesWithTheSuffix) {
    test::ScopedStateRoot root;
    const auto folder = root.path() / "plugins";
    std::filesystem::create_directories(folder / "dir.so");
    for (const char* name : {"a.so", "b.so", "c.so.1", "readme.txt", "so"}) {
        std::ofstream(folder / name) << "x";
    }
    auto files = ListFiles(folder, ".so");
    // readdir order is unspecified, so the result is sorted before comparing.
    std::sort(files.begin(), files.end());
    // dir.so is a directory, c.so.1 ends otherwise and "so" lacks the dot, leaving a.so and b.so.
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{folder / "a.so", folder / "b.so"}));
    EXPECT_TRUE(ListFiles(root.path() / "missing", ".so").empty());
}

TEST(ListFiles, ComparesTheSuffixWithoutCaseWhenAsked) {
    test::ScopedStateRoot root;
    const auto folder = root.path() / "plugins";
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.so", "B.SO", "c.So", "d.sO.1"}) {
        std::ofstream(folder / name) << "x";
    }
    auto files = ListFiles(folder, ".so", SuffixCase::kIgnore);
    std::sort(files.begin(), files.end());
    // Uppercase sorts before lowercase, hence B.SO first; d.sO.1 does not end in the suffix.
    EXPECT_EQ(files, (std::vector<std::filesystem::path>{folder / "B.SO", folder / "a.so", folder / "c.So"}));
}

TEST(ModuleFolder, FindsTheFolderOfTheProgramOrLibrary) {
    static int marker;
    // marker lives in the test executable, so its folder is the program's.
    EXPECT_EQ(ModuleFolder(&marker), ProgramFolder());

    SharedLibrary library;
    ASSERT_TRUE(library.Load("libm.so.6")) << library.error();
    const auto folder = ModuleFolder(library.Symbol("cos"));
    // The returned folder must really hold the file the symbol came from.
    EXPECT_TRUE(std::filesystem::exists(folder / "libm.so.6")) << folder;
}

}  // namespace
}  // namespace cv::lib
