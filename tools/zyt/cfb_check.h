// A structural check of a compound file, made from its raw bytes alone
// (versions 3 and 4): every defect found, one sentence each. It shares no
// code with the reader, so that each can catch the other's mistakes. Time
// and memory are linear in the file's size whatever the bytes say.
#ifndef ZYT_TOOLS_CFB_CHECK_H
#define ZYT_TOOLS_CFB_CHECK_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What the header says, and what the check found.
struct CompoundSummary {
    bool signature = false;      // the file starts with the compound-file signature
    uint16_t minor_version = 0;
    uint16_t major_version = 0;
    uint32_t sector_size = 0;
    uint32_t mini_sector_size = 0;
    uint32_t mini_cutoff = 0;
    uint64_t file_size = 0;
    uint64_t sectors = 0;        // sectors after the header, a partial last one included
    uint32_t fat_sectors = 0;    // as the header counts them
    uint32_t difat_first = 0;
    uint32_t difat_sectors = 0;
    uint32_t dir_first = 0;
    uint32_t dir_sectors_field = 0;  // the header's count (version 4; 0 in version 3)
    uint64_t dir_chain_sectors = 0;  // as the chain holds them
    uint64_t entries_used = 0;       // directory entries that are not free
    uint32_t minifat_first = 0;
    uint32_t minifat_sectors = 0;
    uint64_t mini_stream_size = 0;
    // One sentence per defect; at most a bounded number, the last saying
    // how many more there were.
    std::vector<std::string> defects;
};

CompoundSummary inspect_compound(std::span<const uint8_t> file);
// The defects alone: empty for a sound file.
std::vector<std::string> check_compound(std::span<const uint8_t> file);

#endif
