// Small helpers shared by the tests.
#ifndef ZYT_TEST_UTIL_H
#define ZYT_TEST_UTIL_H

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// Captures what the code under test prints on standard output.
class CapturedStdout {
public:
    // Text still buffered from earlier is flushed first, so that it goes to the real standard
    // output and not into the capture.
    CapturedStdout() {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        std::FILE *tmp = std::tmpfile();
        // The duplicate keeps the unnamed temporary file alive: fclose gives up the stream's own
        // descriptor, and the file vanishes with its last one.
        fd_ = dup(fileno(tmp));
        std::fclose(tmp);
        dup2(fd_, STDOUT_FILENO);
    }
    ~CapturedStdout() { restore(); }
    std::string finish() {
        restore();
        std::string text;
        if (fd_ >= 0) {
            // Standard output shared this descriptor's offset, which the writes left at the end of
            // the text; without the rewind the read would find nothing.
            lseek(fd_, 0, SEEK_SET);
            char chunk[4096];
            ssize_t n;
            while ((n = read(fd_, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
            close(fd_);
            // A second finish() therefore returns an empty text.
            fd_ = -1;
        }
        return text;
    }

private:
    void restore() {
        // saved_ doubles as the flag that the capture is on, so the destructor does nothing after
        // finish().
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    int saved_ = -1;
    int fd_ = -1;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/zyt-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        // mkdtemp fills in the local array, so the name is copied out. On failure path_ stays
        // empty and the destructor removes nothing.
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline void write_file(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) {
            // had_ tells a variable that was unset from one that was set to an empty value.
            had_ = true;
            old_ = old;
        }
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_.c_str(), old_.c_str(), 1);
        else unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

// Another process holding a lock on a file (as any reader may) until
// release(); the lock is taken when the object has been made.
class LockHolder {
public:
    LockHolder(const std::string &path, int operation) {
        if (pipe(held_) != 0 || pipe(release_) != 0) return;
        child_ = fork();
        if (child_ == 0) {
            const int fd = open(path.c_str(), O_RDONLY);
            char c = 'x';
            if (fd < 0 || flock(fd, operation) != 0 || write(held_[1], &c, 1) != 1) _exit(1);
            _exit(read(release_[0], &c, 1) == 1 ? 0 : 1);
        }
        char c;
        locked_ = child_ > 0 && read(held_[0], &c, 1) == 1;
    }
    ~LockHolder() {
        release();
        for (const int fd : {held_[0], held_[1], release_[0], release_[1]})
            if (fd >= 0) close(fd);
    }
    LockHolder(const LockHolder &) = delete;
    LockHolder &operator=(const LockHolder &) = delete;
    bool locked() const { return locked_; }
    // Lets go and waits for the holder; true when it held the lock throughout.
    bool release() {
        if (child_ <= 0) return false;
        int status = 0;
        const bool ok = write(release_[1], "g", 1) == 1 && waitpid(child_, &status, 0) == child_ &&
                        WIFEXITED(status) && WEXITSTATUS(status) == 0;
        child_ = -1;
        return ok && locked_;
    }

private:
    int held_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t child_ = -1;
    bool locked_ = false;
};

#endif
