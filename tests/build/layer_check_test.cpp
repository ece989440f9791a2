// The layer check (scripts/check-layers.sh) on a small checkout of its own:
// the real rules (CONTRIBUTING.md's tables) and the real script, a handful of
// files standing for the folders, and one planted violation per case. Each
// planted kind fails the check, naming the file and line; the clean checkout
// passes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"

namespace cv::build_test {
namespace {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// Files a clean checkout holds: what the rules allow, in every spelling the
// planted cases below then turn around.
const Files kCleanFiles = {
    {"platform/dialogs/dialog_template.h", "#pragma once\n#include <QDialog>\n"},
    {"platform/devio/device_handle.h", "#pragma once\n"},
    {"platform/base/text.h", "#pragma once\n#include <string>\n#include <queue>\n"},
    {"platform/base/thread_identity.cpp", "long Id() { return ::syscall(SYS_setfsuid, -1); }\n"},
    {"cvdrv/cvdrv_ioctl.h", "#pragma once\n"},
    {"cvdrv/disk_device.h", "#pragma once\n"},
    {"cvfob/cvfob_api.h", "#pragma once\n"},
    {"cvfob/cvfob_plugin.h", "#pragma once\n"},
    {"cvguard/tests/fixture.h", "#pragma once\n"},
    {"cvguard/disk.h", "#pragma once\n#include \"volume/engine.h\"\n"},
    {"client/facade.h", "#pragma once\n#include \"volume/engine.h\"\n#include \"cvdrv/cvdrv_ioctl.h\"\n"},
    {"widgets/box.h", "#pragma once\n#include <QWidget>\n#include \"client/facade.h\"\n"},
    {"cvhub/panel.h", "#pragma once\n#include <QMainWindow>\n#include \"widgets/box.h\"\n"},
    {"cvwarden/run.h", "#pragma once\n"},
    {"volume/engine.h",
     "#pragma once\n#include \"cvdrv/cvdrv_ioctl.h\"\n#include <cvfob/cvfob_api.h>\n#include "
     "\"platform/base/text.h\"\n"},
    {"volume/keys/key.cpp", "#include \"../engine.h\"\nvoid F() { throw std::runtime_error(\"no\"); }\n"},
    {"volume/tests/engine_test.cpp", "#include \"volume/tests/fixture.h\"\n#include \"tests/support/root.h\"\n"},
    {"volume/tests/fixture.h", "#pragma once\n"},
    {"tests/support/root.h", "#pragma once\n"},
};

// One planted violation: kind labels the case in the failure trace, path is the file written into
// the checkout relative to its top, and text is that file's whole content.
struct Planted {
    const char* kind;
    const char* path;
    const char* text;
    const char* named;  // what the check's report must hold
};

const Planted kPlanted[] = {
    {"Qt in the engine", "volume/a.cpp", "#include <QString>\n", "volume/a.cpp:1"},
    {"Qt spelled with a blank", "volume/a.cpp", "int x;\n#  include <QString>\n", "volume/a.cpp:2"},
    {"Qt's global header", "cvcipher/a.h", "#include <qglobal.h>\n", "cvcipher/a.h:1"},
    {"Qt by module folder", "cvguard/a.cpp", "#include <QtCore/QObject>\n", "cvguard/a.cpp:1"},
    {"Qt through a dialog template", "cvdrv/a.cpp", "#include \"platform/dialogs/dialog_template.h\"\n",
     "Qt, through platform/dialogs/dialog_template.h"},
    {"Qt through another header of ours", "rtlib/a.cpp", "#include \"widgets/box.h\"\n", "rtlib/a.cpp:1"},
    {"Qt in a platform layer", "platform/base/a.cpp", "#include <QFile>\n", "platform/base/a.cpp:1"},
    {"the program reaches the driver host", "cvhub/a.cpp", "#include \"cvdrv/cvdrv_ioctl.h\"\n", "cvhub/a.cpp:1"},
    {"the program reaches it in brackets", "cvhub/a.cpp", "#include <cvdrv/disk_device.h>\n", "cvhub/a.cpp:1"},
    {"the program reaches the wire", "cvhub/a.cpp", "#include \"platform/devio/device_handle.h\"\n", "cvhub/a.cpp:1"},
    {"the engine includes the client", "volume/a.cpp", "#include \"client/facade.h\"\n", "volume/a.cpp:1"},
    {"the engine includes a widget in brackets", "volume/a.cpp", "#include <widgets/box.h>\n", "volume/a.cpp:1"},
    {"the engine includes a program", "volume/a.cpp", "#include \"cvwarden/run.h\"\n", "volume/a.cpp:1"},
    {"the engine includes the service", "volume/a.cpp", "#include \"cvguard/disk.h\"\n", "volume/a.cpp:1"},
    {"the engine includes the driver host beyond its records", "volume/a.cpp", "#include \"cvdrv/disk_device.h\"\n",
     "volume/a.cpp:1"},
    {"the engine includes the token layer beyond its interface", "volume/a.cpp", "#include \"cvfob/cvfob_plugin.h\"\n",
     "volume/a.cpp:1"},
    {"a path from the including file", "volume/keys/a.cpp", "#include \"../../client/facade.h\"\n",
     "volume/keys/a.cpp:1"},
    {"the driver host includes the client", "cvdrv/a.cpp", "#include \"client/facade.h\"\n", "cvdrv/a.cpp:1"},
    {"the service includes a program", "cvguard/a.cpp", "#include <cvwarden/run.h>\n", "cvguard/a.cpp:1"},
    {"a cipher plug-in includes the engine", "cryptplugins/aes/a.cpp", "#include \"volume/engine.h\"\n",
     "cryptplugins/aes/a.cpp:1"},
    {"the run-time includes the engine", "rtlib/a.cpp", "#include \"volume/engine.h\"\n", "rtlib/a.cpp:1"},
    {"the token layer includes a program", "cvfob/a.cpp", "#include \"cvhub/panel.h\"\n", "cvfob/a.cpp:1"},
    {"a token plug-in includes the client", "tokenplugins/p11/a.cpp", "#include \"client/facade.h\"\n",
     "tokenplugins/p11/a.cpp:1"},
    {"the client includes a widget", "client/a.cpp", "#include \"widgets/box.h\"\n", "client/a.cpp:1"},
    {"the client includes a program", "client/a.cpp", "#include \"cvhub/panel.h\"\n", "client/a.cpp:1"},
    {"a widget includes a program", "widgets/a.cpp", "#include \"cvwarden/run.h\"\n", "widgets/a.cpp:1"},
    {"the platform includes the engine", "platform/base/a.cpp", "#include \"volume/engine.h\"\n",
     "platform/base/a.cpp:1"},
    {"a test takes another folder's fixture", "volume/tests/a_test.cpp", "#include \"cvguard/tests/fixture.h\"\n",
     "volume/tests/a_test.cpp:1"},
    {"an identity switch outside its file", "cvguard/a.cpp", "void F() { ::syscall(SYS_setfsuid, 1000); }\n",
     "cvguard/a.cpp:1"},
    {"groups switched outside its file", "volume/a.cpp", "void F() { ::syscall(SYS_setgroups, 0, nullptr); }\n",
     "volume/a.cpp:1"},
    {"a thrown int", "client/a.cpp", "void F() { throw int{22}; }\n", "client/a.cpp:1"},
    {"a thrown number", "cvhub/a.cpp", "void F() {\n    throw 5;\n}\n", "cvhub/a.cpp:2"},
};

// Each test gets a fresh checkout under its own state root. SetUp copies the check and its rules
// in and writes the clean files, and Check makes the folder a git repository before running the
// script on it.
class LayerCheck : public ::testing::Test {
protected:
    // Skips rather than fails where python3 or git is missing, before anything is copied.
    void SetUp() override {
        const fs::path source = testing::SourceDir();
        std::string version;
        if (system_test::RunProgram({"python3", "--version"}, &version) != 0) GTEST_SKIP() << "needs python3";
        if (system_test::RunProgram({"git", "--version"}, &version) != 0) GTEST_SKIP() << "needs git";
        // The script, its Python file and the rules document come from the source tree, so the
        // test follows their current text; copy_file throws if the target exists, which the fresh
        // folder rules out.
        for (const char* file : {"CONTRIBUTING.md", "scripts/check-layers.sh", "scripts/lib/check_layers.py"}) {
            fs::create_directories((top() / file).parent_path());
            fs::copy_file(source / file, top() / file);
        }
        for (const auto& [path, text] : kCleanFiles) Write(path, text);
    }

    // Creates missing parent folders and replaces a file already there, which the planted cases
    // rely on when several write the same path.
    void Write(const std::string& path, const std::string& text) {
        fs::create_directories((top() / path).parent_path());
        std::ofstream(top() / path) << text;
    }

    // The check's exit status over what is written so far; its report in `report`.
    int Check(std::string& report, const std::vector<std::string>& arguments = {}) {
        const std::string folder = top().string();
        // Runs on every Check: init on an existing repository only reinitializes it, and add -A
        // stages removals too, so a planted file deleted after its case also leaves the index.
        if (system_test::RunProgram({"git", "-C", folder, "init", "-q"}) != 0 ||
            system_test::RunProgram({"git", "-C", folder, "add", "-A"}) != 0) {
            ADD_FAILURE() << "cannot make the fixture's checkout";
            // -1 is non-zero, so a caller expecting a failing check would pass on it alone; the
            // failure added above is what marks the test failed.
            return -1;
        }
        std::vector<std::string> command{folder + "/scripts/check-layers.sh"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::string errors;
        // Standard error is appended after standard output, so a test searches both streams in one
        // string.
        const int status = system_test::RunProgram(command, &report, &errors);
        report += errors;
        return status;
    }

    // The checkout sits one level below the state root, not at it.
    fs::path top() const { return state_.path() / "checkout"; }

    test::ScopedStateRoot state_;  // a fresh folder, removed afterwards
};

TEST_F(LayerCheck, TheCleanCheckoutPasses) {
    std::string report;
    EXPECT_EQ(Check(report), 0) << report;
}

// All cases share one checkout and run in table order; each must fail on its own file alone, since
// the previous one is removed.
TEST_F(LayerCheck, EachPlantedViolationFailsNamingItsPlace) {
    for (const Planted& planted : kPlanted) {
        SCOPED_TRACE(planted.kind);
        Write(planted.path, planted.text);
        std::string report;
        // EXPECT rather than ASSERT, so one case that wrongly passes still lets the rest run, and
        // the trace names which one it was.
        EXPECT_NE(Check(report), 0) << report;
        EXPECT_NE(report.find(planted.named), std::string::npos) << report;
        // Taken out again: the next case fails on its own.
        ASSERT_TRUE(fs::remove(top() / planted.path));
    }
}

// The build is read too: a file of the engine compiled with Qt's include
// folder fails, whatever its includes say; a program's file may have it.
TEST_F(LayerCheck, AFileOfANoQtFolderBuiltWithQtsIncludePathFails) {
    // Builds one compile_commands.json entry that compiles file with the checkout on -I and Qt's
    // QtCore folder on -isystem; the files' own includes stay the same across both checks.
    const std::string checkout = top().string();
    const auto entry = [&](const std::string& file) {
        return "{\"directory\": \"" + checkout + "/build\", \"file\": \"" + checkout + "/" + file +
               "\", \"command\": \"/usr/bin/c++ -I" + checkout +
               " -isystem /usr/include/x86_64-linux-gnu/qt6/QtCore -c " + checkout + "/" + file + "\"}";
    };
    // Only the program's header carries Qt's folder, which its layer allows, so the check passes.
    Write("build/compile_commands.json", "[" + entry("cvhub/panel.h") + "]");
    std::string report;
    // --build points the check at the folder holding compile_commands.json.
    EXPECT_EQ(Check(report, {"--build", checkout + "/build"}), 0) << report;
    // Adding key.cpp, whose includes hold no Qt, under the same flags makes the check fail and
    // name that file.
    Write("build/compile_commands.json", "[" + entry("cvhub/panel.h") + ", " + entry("volume/keys/key.cpp") + "]");
    EXPECT_NE(Check(report, {"--build", checkout + "/build"}), 0) << report;
    EXPECT_NE(report.find("volume/keys/key.cpp"), std::string::npos) << report;
}

}  // namespace
}  // namespace cv::build_test
