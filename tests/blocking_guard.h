// Runs code that must not block on a FIFO. Should it block anyway, the test
// fails and the FIFO gets writers until the code comes back, so that the
// suite goes on.
#ifndef ZYT_TESTS_BLOCKING_GUARD_H
#define ZYT_TESTS_BLOCKING_GUARD_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

template <typename Fn>
auto within_seconds(int seconds, Fn fn, const std::string &fifo) {
    auto done = std::async(std::launch::async, fn);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << "blocked on " << fifo;
        while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
        }
    }
    return done.get();
}

#endif
