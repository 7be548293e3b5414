// Runs a writer under injected faults: the 1st, 2nd, ... call of the chosen
// kinds fails until the writer gets through with no fault left to inject.
#ifndef ZYT_TEST_FAULT_DRIVER_H
#define ZYT_TEST_FAULT_DRIVER_H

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

#endif
