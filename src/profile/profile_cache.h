// Parsed profiles kept between lookups. A lookup checks the file at every
// call (device, inode, size, modification and change times, and who asks)
// and parses it again whenever any of them differ; a profile changed so
// recently that a later change could leave all of them the same is parsed
// at every call until it has settled. Every write through the toolkit drops
// what is kept.
#ifndef ZYT_PROFILE_CACHE_H
#define ZYT_PROFILE_CACHE_H

#include "profile_internal.h"

namespace zyt_profile {

// Walks the section(s) named section of the profile file as scan_section
// does, from the parsed profile. With a key only the entry a lookup of it
// stops at is visited (the first with a value whose key matches), which is
// all a lookup sees. False, with nothing visited, when the profile cannot
// be served this way (no such file, too large, out of memory): the caller
// scans the file.
bool cached_scan(const char *section, const char *key, const char *file, EntryVisitor visit, void *context) noexcept;

// Drops every parsed profile.
void forget_parsed_profiles() noexcept;

// ---- For tests and benchmarks ---------------------------------------

// Turns keeping parsed profiles on (the default) or off; off, every lookup
// scans the file.
void set_profile_cache(bool enabled) noexcept;

struct ProfileCacheCounts {
    unsigned long served;  // calls answered from a parsed profile
    unsigned long kept;    // of them, from one kept from an earlier call
    unsigned long parsed;  // files read and parsed
};
ProfileCacheCounts profile_cache_counts() noexcept;

}  // namespace zyt_profile

#endif
