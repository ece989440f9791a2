/*
 * Checks the user's private run folder and words what is wrong with it. CheckRunFolder tries
 * UserRunFolder; when the folder is missing for an ordinary user, it asks the driver host through
 * the callback and tries again. It then sorts the outcome into a RunFolderState using the last
 * error. RunFolderMessage turns a check into user text: empty when the folder is usable, and a
 * translated string otherwise, with a shell command when the folder is missing.
 */
#include "cvhub/startup/run_folder_check.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/program_context.h"
#include "volume/helpers/text_arguments.h"

namespace cv::hub {
namespace {

constexpr const char* kMissingEnglish =
    "Your private run folder %s is missing: Cryvane keeps your named objects and its socket there and cannot start "
    "without it. The login manager makes it when you log in to the desktop. To make it now, as root: %s";
constexpr const char* kRefusedEnglish =
    "Cryvane cannot use your private run folder %s: it must be a folder of your own, not a link, that no other user "
    "may enter.";

std::string UserName(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // Falls back to the numeric uid when the lookup fails or finds no entry.
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    struct group entry {};
    struct group* found = nullptr;
    char buffer[4096];
    if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_name;
    return std::to_string(gid);
}

// A word a shell takes as it stands: quoted when it holds anything but
// letters, digits and "/._-".
std::string ShellWord(const std::string& word) {
    // Examples: "a b" becomes 'a b', and "it's" becomes 'it'\''s'. An empty word becomes ''.
    const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '/' || c == '.' || c == '_' || c == '-';
    });
    if (plain) return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

RunFolderCheck CheckRunFolder(const std::function<bool()>& reachDriverHost) {
    const uid_t uid = ::geteuid();
    RunFolderCheck check;
    // The runtime folder is the parent of the user's run folder. It is recorded before any check
    // so that every message can name it.
    check.runtimeFolder = UserRunFolderOf(uid).parent_path();
    if (!UserRunFolder().empty()) return check;
    check.error = GetLastError();
    // The host is asked only when the folder is not found, the user is not root and the state root
    // is not the system one.
    const bool askHost = check.error == win32::kFileNotFound && uid != 0 && !IsSystemStateRoot();
    const bool hostAnswered = askHost && reachDriverHost();
    if (askHost) {
        // A retry that succeeds after the host was reached returns kUsable with error 0.
        if (!UserRunFolder().empty()) return {RunFolderState::kUsable, 0, check.runtimeFolder};
        check.error = GetLastError();
    }
    if (check.error != win32::kFileNotFound) {
        check.state = RunFolderState::kRefused;
    } else {
        // A not-found error stays kMissing when the host answered or was never asked; it becomes
        // kServicesNotRunning only when it was asked and could not be reached. Any other error is
        // kRefused.
        check.state = askHost && !hostAnswered ? RunFolderState::kServicesNotRunning : RunFolderState::kMissing;
    }
    return check;
}

std::string RunFolderMessage(const RunFolderCheck& check, uid_t uid, gid_t gid) {
    const std::string folder = check.runtimeFolder.string();
    switch (check.state) {
        case RunFolderState::kUsable: return {};
        case RunFolderState::kServicesNotRunning: return volume::ProgramTextMap().Get("STR_SERVICES_NOT_RUNNING");
        case RunFolderState::kMissing: {
            // Each part passes through ShellWord, so a name holding blanks or quotes is copied as
            // one word.
            const std::string make = "sudo install -d -m 0700 -o " + ShellWord(UserName(uid)) + " -g " +
                                     ShellWord(GroupName(gid)) + " " + ShellWord(folder);
            return volume::FormatTextArguments(volume::ProgramTextMap().Get("STR_RUN_FOLDER_MISSING"), kMissingEnglish,
                                               {volume::TextArg(folder), volume::TextArg(make)});
        }
        // Falls through to the refusal message after the switch.
        case RunFolderState::kRefused: break;
    }
    return volume::FormatTextArguments(volume::ProgramTextMap().Get("STR_RUN_FOLDER_REFUSED"), kRefusedEnglish,
                                       {volume::TextArg(folder)});
}

}  // namespace cv::hub
