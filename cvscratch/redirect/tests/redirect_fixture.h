/*
 * Builds a disposable user for each redirection test on top of UserRootTest: home, data and disk
 * folders inside the state root, TMPDIR pointed into it, a recording environment publisher and a
 * log file. RestoreAll and RedirectAll drive every folder operation as a startup would, and Value,
 * OldPath and Fingerprint turn the hive and the folders into text that tests compare. SetUp must
 * run before any helper, and TearDown undoes the process-wide settings so the next test starts
 * clean.
 */
#pragma once
// A temporary home and user hive for the folder redirection tests: the
// user's folders inside a fresh state root, a plain folder standing in for
// the temporary disk, the environment publisher recorded, and helpers to
// read the hive and fingerprint folders.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cvscratch/redirect/folder_operations.h"
#include "cvscratch/redirect/folder_values.h"
#include "cvscratch/redirect/session_environment.h"
#include "tests/support/user_root.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"

namespace cv::scratch::testing {

namespace fs = std::filesystem;

class RedirectTest : public volume::testing::UserRootTest {
protected:
    void SetUp() override {
        // The base class comes first because root() and the hive depend on it.
        UserRootTest::SetUp();
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("TMPDIR", (root() / "tmp").c_str(), 1);
        fs::create_directories(home());
        fs::create_directories(disk());
        published_.clear();
        // Records every publication instead of using the session bus; the lambda holds this, so
        // TearDown must remove it.
        SetEnvironmentPublisher([this](const EnvironmentAssignments& assignments) {
            published_.push_back(assignments);
            return true;
        });
        // Logging to a file in the root is what lets Log() search the program's messages.
        volume::ProgramLogger().Init(true, (root() / "scratch.log").string());
    }
    void TearDown() override {
        // Closes the log and drops the publisher before the base tears the root down, so nothing
        // points into a removed fixture.
        volume::ProgramLogger().Init(false, "");
        SetEnvironmentPublisher(nullptr);
        ::unsetenv("TMPDIR");
        UserRootTest::TearDown();
    }

    fs::path home() const { return root() / "home"; }
    fs::path disk() const { return root() / "disk"; }
    fs::path cache() const { return home() / ".cache"; }
    fs::path recent() const { return root() / "data" / "RecentDocuments"; }
    // Only valid for 0 to 4; FolderEntryOf returns null elsewhere.
    std::string Target(int index) const { return (disk() / FolderEntryOf(index)->subfolder).string(); }

    static std::string Value(const char* key, const char* name) { return ReadFolderValue(key, name); }
    static uint32_t ValueType(const char* key, const char* name) {
        // Stays 0 when the value is missing.
        uint32_t type = 0;
        volume::ReadRegistryBinary(reg::Hive::CurrentUser, key, name, &type);
        return type;
    }
    static void SetValue(const char* key, const char* name, const std::string& text) {
        volume::WriteRegistryString(reg::Hive::CurrentUser, key, name, text);
    }
    static std::string OldPath(int index) {
        return volume::ReadRegistryString(reg::Hive::CurrentUser, volume::kMainKey, "OldPath" + std::to_string(index));
    }

    // What a startup does: restore all, then redirect every folder.
    void RestoreAll() {
        // A null path with enable false is the restore direction of each operation.
        for (int i = 0; i < kFolderCount; ++i) kFolderOperations[i](nullptr, false);
    }
    void RedirectAll() {
        for (int i = 0; i < kFolderCount; ++i) {
            // Each target is created before its operation runs, so the redirect finds its disk
            // folder.
            fs::create_directories(Target(i));
            kFolderOperations[i](Target(i).c_str(), true);
        }
    }

    // Names, kinds, link targets and contents of everything below `folder`
    // (not following links), so two states compare as text.
    static std::string Fingerprint(const fs::path& folder) {
        std::error_code ec;
        const fs::file_status top = fs::symlink_status(folder, ec);
        if (ec || top.type() == fs::file_type::not_found) return "<none>";
        // A link at the top prints as its target and is not followed, so a redirected folder shows
        // as "-> <disk>/<subfolder>".
        if (top.type() == fs::file_type::symlink) return "-> " + fs::read_symlink(folder).string();
        std::vector<std::string> lines;
        // The iterator does not follow links below the top, so links inside print as links and
        // their targets are not walked.
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const fs::path relative = fs::relative(entry.path(), folder);
            if (entry.is_symlink()) {
                lines.push_back(relative.string() + " -> " + fs::read_symlink(entry.path()).string());
            } else if (entry.is_regular_file()) {
                lines.push_back(relative.string() + " = " + ReadFile(entry.path()));
            } else {
                lines.push_back(relative.string() + "/");
            }
        }
        // Sorting makes the text independent of directory iteration order.
        std::sort(lines.begin(), lines.end());
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
    std::string Log() const { return ReadFile(root() / "scratch.log"); }

    std::vector<EnvironmentAssignments> published_;
};

}  // namespace cv::scratch::testing
