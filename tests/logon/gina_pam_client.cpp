// A PAM application for the logon module's tests: one authentication on the
// service for the user, answering prompts with the lines of its input, then
// a report of what is left in the process after pam_end (descriptors,
// threads, children) that was not there before pam_start.
//   gina_pam_client <service> <user>
// Prints "result <n>" and "leftover none" or what is left; exits 0 when the
// authentication succeeded and nothing is left.
#include <dirent.h>
#include <security/pam_appl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <set>
#include <string>

namespace {

std::set<std::string> Entries(const char* folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') names.insert(entry->d_name);
        }
        closedir(dir);
    }
    return names;
}

int Converse(int count, const pam_message** messages, pam_response** replies, void*) {
    auto* answers = static_cast<pam_response*>(std::calloc(static_cast<size_t>(count), sizeof(pam_response)));
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        std::cout << "message " << style << " " << messages[i]->msg << std::endl;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            std::string line;
            if (!std::getline(std::cin, line)) {
                std::free(answers);
                return PAM_CONV_ERR;
            }
            answers[i].resp = strdup(line.c_str());
        }
    }
    *replies = answers;
    return PAM_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const std::set<std::string> fdsBefore = Entries("/proc/self/fd");
    const size_t threadsBefore = Entries("/proc/self/task").size();
    pam_conv conversation{Converse, nullptr};
    pam_handle_t* pamh = nullptr;
    int result = pam_start(argv[1], argv[2], &conversation, &pamh);
    if (result == PAM_SUCCESS) result = pam_authenticate(pamh, 0);
    pam_end(pamh, result);
    std::cout << "result " << result << std::endl;

    std::string leftover;
    for (const std::string& fd : Entries("/proc/self/fd")) {
        if (fdsBefore.count(fd) == 0) leftover += " fd" + fd;
    }
    if (Entries("/proc/self/task").size() != threadsBefore) leftover += " threads";
    errno = 0;
    if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) leftover += " child";
    std::cout << "leftover" << (leftover.empty() ? " none" : leftover) << std::endl;
    return result == PAM_SUCCESS && leftover.empty() ? 0 : 1;
}
