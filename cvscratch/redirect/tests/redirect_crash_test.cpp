// A run stopped at any step of redirecting or restoring (a crash, a logoff)
// is undone by the next run's restore: values, folders and saved paths end
// as they were before the first redirection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cvscratch/redirect/redirect_steps.h"
#include "cvscratch/redirect/tests/redirect_fixture.h"

namespace cv::scratch::testing {
namespace {

// Steps left before the child kills itself; set only in the forked child.
int g_stepsLeft = 0;

// Runs at every step mark and raises SIGKILL when the count reaches zero, so the step-th mark is
// the last one reached and nothing after it runs.
void KillAtStep(const char*) {
    if (--g_stepsLeft == 0) ::raise(SIGKILL);
}

class RedirectCrashTest : public RedirectTest {
protected:
    // Gives cache and recent real files and sets some values, leaving Favorites unset so the
    // default-path case is covered too.
    void Prepare() {
        WriteFile(cache() / "c.bin", "cached");
        WriteFile(recent() / "r.txt", "recent");
        SetValue(kShellFoldersKey, "Cache", cache().string());
        SetValue(kShellFoldersKey, "Recent", recent().string());
        SetValue(kShellFoldersKey, "Cookies", "/c");
        SetValue(kEnvironmentKey, "TMP", "/t");
        SetValue(kEnvironmentKey, "TEMP", "/t");
    }
    std::string State() const {
        // Folder contents, the kept names, both shell keys, the environment values and every saved
        // path go into one text, so any leftover shows as a difference.
        std::string text = "cache:\n" + Fingerprint(cache()) + "recent:\n" + Fingerprint(recent());
        text += "kept:" + Fingerprint(cache().string() + ".cryvane-kept") +
                Fingerprint(recent().string() + ".cryvane-kept") + "\n";
        for (const char* name : {"Cache", "Recent", "Cookies", "Favorites"}) {
            text += std::string(name) + "=" + Value(kShellFoldersKey, name) + "," + Value(kUserShellFoldersKey, name) +
                    "\n";
        }
        text += "TMP=" + Value(kEnvironmentKey, "TMP") + " TEMP=" + Value(kEnvironmentKey, "TEMP") + "\n";
        for (int i = 0; i < kFolderCount; ++i) text += "OldPath=" + OldPath(i) + "\n";
        return text;
    }
    // Runs `work` in a child killed at its step-th step; true when it was.
    static bool KilledAt(int step, const std::function<void()>& work) {
        // The hook is set only in the child, so the parent's restore runs without it; the parent's
        // restore must undo whatever the killed child left on disk and in the hive.
        const pid_t pid = ::fork();
        if (pid == 0) {
            g_stepsLeft = step;
            SetRedirectStepHook(KillAtStep);
            work();
            ::_exit(0);
        }
        int status = 0;
        // True only for a child ended by a signal; a run that reaches _exit(0) has fewer marks
        // than step, which ends the caller's loop.
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
    }
};

TEST_F(RedirectCrashTest, ARedirectStoppedAtAnyStepIsUndoneByTheNextRestore) {
    Prepare();
    RedirectAll();
    RestoreAll();
    // The baseline is taken after one full cycle, because that first restore writes values (such
    // as defaults) the prepared state lacked.
    const std::string restored = State();  // the values the first restore writes
    int step = 1;
    // Steps 1, 2, 3 and so on, until a redirect completes before its step-th mark.
    for (; KilledAt(step, [this] { RedirectAll(); }); ++step) {
        RestoreAll();
        EXPECT_EQ(State(), restored) << "stopped at step " << step;
    }
    // More than ten steps proves the run has at least ten marks that were each stopped at.
    EXPECT_GT(step, 10);
    RestoreAll();
    EXPECT_EQ(State(), restored);
    EXPECT_EQ(Fingerprint(cache()), "c.bin = cached\n");
    EXPECT_EQ(Fingerprint(recent()), "r.txt = recent\n");
}

TEST_F(RedirectCrashTest, ARestoreStoppedAtAnyStepIsFinishedByTheNextOne) {
    Prepare();
    RedirectAll();
    RestoreAll();
    const std::string restored = State();
    int step = 1;
    // Each round first redirects in the parent, then kills a child restore at the step-th mark and
    // lets the parent finish it.
    for (;; ++step) {
        RedirectAll();
        // Ends once a restore has fewer marks than step; that completed restore is followed by one
        // more below.
        if (!KilledAt(step, [this] { RestoreAll(); })) break;
        RestoreAll();
        EXPECT_EQ(State(), restored) << "stopped at step " << step;
    }
    RestoreAll();
    EXPECT_EQ(State(), restored);
    EXPECT_GT(step, 10);
}

}  // namespace
}  // namespace cv::scratch::testing
