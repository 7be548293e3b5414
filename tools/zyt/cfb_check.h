// A structural check of a compound file, made from its raw bytes alone
// (versions 3 and 4): every finding, one sentence each, graded. An error is
// something a reader can misread or must refuse (a loop, a chain past the
// end, a count that lies, a size past its chain, an entry reached twice, a
// cut file); a warning departs from the published format in a way every
// reader reads alike (tree colouring and order, unused fields not zero). It shares no
// code with the reader, so that each can catch the other's mistakes. Time
// and memory are linear in the file's size whatever the bytes say.
#ifndef ZYT_TOOLS_CFB_CHECK_H
#define ZYT_TOOLS_CFB_CHECK_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct Finding {
    bool error = false;
    std::string text;
};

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
    // One finding per defect, errors and warnings in the order met; at most
    // a bounded number, the last saying how many more there were. The
    // counts take in every finding, shown or not.
    std::vector<Finding> findings;
    uint64_t errors = 0;
    uint64_t warnings = 0;
    // The first error's text, or else the first warning's; empty when sound.
    std::string first() const;
};

CompoundSummary inspect_compound(std::span<const uint8_t> file);
// Every finding's text, errors and warnings alike: empty for a file that
// keeps the format to the letter.
std::vector<std::string> check_compound(std::span<const uint8_t> file);

#endif
