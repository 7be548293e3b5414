// A host's view of the import module for the filter tests: the module
// loaded by path with its rows, a status callback that records every
// report, and memory blocks in the form a host hands over.
#ifndef ZYT_TESTS_FILTER_HOST_H
#define ZYT_TESTS_FILTER_HOST_H

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sibling_protocol.h"
#include "test_util.h"
#include "zyt/abi.h"
#include "zyt/loader.h"
#include "zyt/memory.h"

const std::string kFilterBin = ZYT_TEST_BIN_DIR;
const std::string kExamples = std::string(ZYT_TEST_SOURCE_DIR) + "/../examples";

struct Report {
    int32_t kind;
    int32_t code;
    int32_t value1;
    int32_t value2;
    int32_t severity;
    intptr_t args[ZYT_STATUS_ARGS];
    std::string name;  // sibling comment reports: the comment's name
    std::string value; // and its value
};

// Records every status call; answers with `answer`.
class Recorder {
public:
    static int32_t proc(intptr_t user, int32_t kind, int32_t code, int32_t value1, int32_t value2,
                        int32_t severity, intptr_t *args) {
        auto *self = reinterpret_cast<Recorder *>(user);
        Report r{kind, code, value1, value2, severity, {}, {}, {}};
        std::memcpy(r.args, args, sizeof r.args);
        if (code == kSiblingCommentReport) {
            r.name = reinterpret_cast<const char *>(args[0]);
            r.value = reinterpret_cast<const char *>(args[1]);
        }
        self->reports.push_back(r);
        return self->answer;
    }
    StatusRecord record() {
        StatusRecord s{};
        s.lUser = reinterpret_cast<intptr_t>(this);
        s.lpfnStatus = &proc;
        return s;
    }
    std::vector<Report> with_code(int32_t code) const {
        std::vector<Report> out;
        for (const Report &r : reports)
            if (r.code == code) out.push_back(r);
        return out;
    }
    // The sibling comments as "Name: value" lines.
    std::vector<std::string> comments() const {
        std::vector<std::string> out;
        for (const Report &r : with_code(kSiblingCommentReport)) out.push_back(r.name + ": " + r.value);
        return out;
    }
    std::vector<Report> reports;
    int32_t answer = 0;
};

// A host memory block: the data, then the one byte that ends stream data.
inline MemHandle host_block(const std::string &data) {
    const MemHandle block = GlobalAlloc(ZYT_GMEM_FLAGS, static_cast<uint32_t>(data.size() + 1));
    auto *bytes = static_cast<char *>(GlobalLock(block));
    std::memcpy(bytes, data.data(), data.size());
    bytes[data.size()] = static_cast<char>(0xFF);
    return block;
}

// The import module loaded from a directory, with its rows.
class LoadedFilter {
public:
    explicit LoadedFilter(const std::string &dir = kFilterBin) : path_(dir + "/veziv2.flt") {
        module_ = UnxLoadSharedLib(path_.c_str());
        if (module_ == nullptr) return;
        import = row<ImportFileProc>("ImportFile");
        create = row<CreateSetupProc>("CreateSetup");
        destroy = row<DestroySetupProc>("DestroySetup");
        edit = row<EditSetupProc>("EditSetup");
        escape = row<EscapeSetupProc>("EscapeSetup");
        version = row<GetFilterVersionProc>("ZYTGetFilterVersion");
        file_info = row<GetFileInfoProc>("GetFileInfo");
    }
    ~LoadedFilter() {
        if (module_ != nullptr) UnxFreeSharedLib(module_);
    }
    LoadedFilter(const LoadedFilter &) = delete;
    LoadedFilter &operator=(const LoadedFilter &) = delete;
    bool ok() const { return module_ != nullptr && import != nullptr; }
    FilterModule *module() const { return module_; }
    template <typename T>
    T row(const char *name) const {
        return reinterpret_cast<T>(UnxGetProcAddr(module_, name));
    }
    ImportFileProc import = nullptr;
    CreateSetupProc create = nullptr;
    DestroySetupProc destroy = nullptr;
    EditSetupProc edit = nullptr;
    EscapeSetupProc escape = nullptr;
    GetFilterVersionProc version = nullptr;
    GetFileInfoProc file_info = nullptr;

private:
    std::string path_;
    FilterModule *module_ = nullptr;
};

// A directory holding copies of the module and, optionally, of modules
// standing in for its siblings.
inline void copy_module(const std::string &from, const std::string &to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

inline FilterSetup *lock_setup(MemHandle handle) { return static_cast<FilterSetup *>(GlobalLock(handle)); }

// Works in another directory for the length of a scope.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string &dir) : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~ScopedCwd() {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    ScopedCwd(const ScopedCwd &) = delete;
    ScopedCwd &operator=(const ScopedCwd &) = delete;

private:
    std::filesystem::path saved_;
};

#endif
