// Runs a writer under injected faults: the 1st, 2nd, ... call of the chosen
// kinds fails, or is the last the process makes, until the writer gets
// through with no fault left to inject.
#ifndef ZYT_TEST_FAULT_DRIVER_H
#define ZYT_TEST_FAULT_DRIVER_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "platform/sys_io.h"

struct FaultRun {
    unsigned long nth;  // the call that failed; 0 for the final clean run
    int error;
    bool sticky;
};

// For each error and for sticky and one-off faults: setup() prepares the old
// state, run() is the writer (true when it reported success), verify(run,
// succeeded) checks what is left. A run in which the fault fired must not
// report success, unless the writer recovered from a one-off fault. Stops
// at the first run in which no fault fired. Returns the runs made.
inline unsigned long for_each_fault(unsigned ops, const std::function<void()> &setup,
                                    const std::function<bool()> &run,
                                    const std::function<void(const FaultRun &, bool)> &verify,
                                    std::initializer_list<int> errors = {ENOSPC, EIO, EFBIG},
                                    unsigned long limit = 100000) {
    unsigned long runs = 0;
    for (int error : errors) {
        for (bool sticky : {true, false}) {
            for (unsigned long nth = 1; nth <= limit; ++nth) {
                setup();
                bool ok;
                bool fired;
                {
                    zyt::sys::FaultScope scope(nth, ops, error, sticky);
                    ok = run();
                    fired = zyt::sys::fired();
                }
                ++runs;
                if (fired && sticky) {
                    EXPECT_FALSE(ok) << "call " << nth << " failed (errno " << error << ") but the writer reported success";
                }
                verify(FaultRun{fired ? nth : 0, error, sticky}, ok);
                if (::testing::Test::HasFailure()) return runs;
                if (!fired) {
                    EXPECT_TRUE(ok) << "the writer failed with no fault injected";
                    break;
                }
            }
        }
    }
    return runs;
}

struct CrashRun {
    unsigned long nth;  // the call the process died before; 0: it did not
    bool power_loss;    // what no sync made durable was lost as well
    bool ok;            // the writer finished and reported success
};

// For a process crash and for a power loss: setup() prepares the old state,
// run() is the writer (true when it reported success), run in a forked
// child that dies right before its nth call of the kinds in ops, for n = 1,
// 2, ... until it finishes first; after a power loss the finished writer's
// unsynced changes are dropped too, so that what it reported as done must
// be durable. verify(run) checks what is left. Returns the runs made.
inline unsigned long for_each_crash(unsigned ops, const std::function<void()> &setup,
                                    const std::function<bool()> &run,
                                    const std::function<void(const CrashRun &)> &verify,
                                    unsigned long limit = 100000) {
    unsigned long runs = 0;
    for (bool power_loss : {false, true}) {
        for (unsigned long nth = 1; nth <= limit; ++nth) {
            setup();
            if (::testing::Test::HasFatalFailure()) return runs;
            std::fflush(nullptr);
            const pid_t child = fork();
            if (child == 0) {
                // What the writer prints is not the test's.
                const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (null >= 0) dup2(null, STDOUT_FILENO);
                zyt::sys::crash_before(nth, ops, power_loss);
                const bool ok = run();
                if (power_loss) zyt::sys::power_off();
                zyt::sys::reset();
                std::fflush(nullptr);
                _exit(ok ? 0 : 1);
            }
            int status = 0;
            EXPECT_GT(child, 0);
            EXPECT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status)) << "call " << nth << ": the writer died of signal " << WTERMSIG(status);
            if (::testing::Test::HasFailure()) return runs;
            ++runs;
            const bool crashed = WEXITSTATUS(status) == zyt::sys::kCrashStatus;
            const bool ok = WEXITSTATUS(status) == 0;
            verify(CrashRun{crashed ? nth : 0, power_loss, ok});
            if (::testing::Test::HasFailure()) return runs;
            if (!crashed) {
                EXPECT_TRUE(ok) << "the writer failed without a crash";
                break;
            }
        }
    }
    return runs;
}

#endif
