// The lookups' reader. Every lookup opens the profile and parses it, or
// serves it from a parsed copy kept from an earlier call once the file's
// bytes have been compared with the copy's: an edit that leaves size and
// times alone (a shared mapping written in place) is seen at the next
// call. Every write through the toolkit drops what is kept.
#ifndef ZYT_PROFILE_CACHE_H
#define ZYT_PROFILE_CACHE_H

#include <cstddef>

#include "profile_internal.h"

namespace zyt_profile {

// Drops every parsed profile.
void forget_parsed_profiles() noexcept;

// ---- For tests and benchmarks ---------------------------------------

// Turns keeping parsed profiles on (the default) or off; off, every lookup
// parses the file anew.
void set_profile_cache(bool enabled) noexcept;

struct ProfileCacheCounts {
    unsigned long served;  // calls answered
    unsigned long kept;    // of them, from a copy kept from an earlier call
    unsigned long parsed;  // files read and parsed
};
ProfileCacheCounts profile_cache_counts() noexcept;

// What the kept copies hold together, in bytes, as the cache counts them.
size_t kept_profile_bytes() noexcept;

}  // namespace zyt_profile

#endif
