// Files made beside others: the temporary that a replacement is completed
// in before it is renamed over its target. Shared by every writer that
// replaces a file whole (profiles, zytCopy, the string-table strip) and by
// ZYTGetTempFileName.
#ifndef ZYT_PLATFORM_FILE_BESIDE_H
#define ZYT_PLATFORM_FILE_BESIDE_H

#include <string>

namespace zyt::platform {

// Random characters after the prefix of a name create_unique_file makes.
inline constexpr int kUniqueChars = 8;

// Creates a new file in dir (exclusively, so no planted name or link is
// followed; with the given mode before the umask; close-on-exec) named
// prefix plus kUniqueChars random characters. Returns its descriptor and
// sets name, or -1 when no file could be made.
int create_unique_file(const std::string &dir, const char *prefix, unsigned mode, std::string &name) noexcept;

// dir with name appended, one '/' between them.
std::string path_in(const std::string &dir, const char *name);

// The directory part of path: "." for a bare name, "/" at the root.
std::string directory_of(const std::string &path);

// Makes a rename into path's directory durable: false (errno set) only
// when the directory's sync failed; a directory that cannot be opened, or
// a file system that cannot sync directories (EINVAL), counts as done.
bool sync_directory_of(const std::string &path) noexcept;

}  // namespace zyt::platform

#endif
