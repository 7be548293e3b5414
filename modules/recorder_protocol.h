// What the recording test module keeps of the last row call it received,
// so that a test can see exactly what reached a module.
#ifndef ZYT_RECORDER_PROTOCOL_H
#define ZYT_RECORDER_PROTOCOL_H

#include <cstdint>

#include "zyt/abi.h"

constexpr int kRecordedArgs = 8;
constexpr int kRecordedText = 64;

struct RecordedCall {
    int32_t calls;                // row calls received so far
    char row[32];                 // name of the last row called
    intptr_t args[kRecordedArgs]; // its arguments as words
    // "ImportFile": the texts of its four strings and the StatusRecord's
    // output entry when it ran.
    char text[4][kRecordedText];
    void *output_entry;
};

// Row "LastCall": const RecordedCall *(void).
typedef const RecordedCall *(*LastCallProc)(void);

// What the rows return, so a test can tell passed-on results apart.
constexpr int32_t kRecorderImport = 4242;
constexpr MemHandle kRecorderSetup = 0x5e70;
constexpr int32_t kRecorderDestroy = 7;
constexpr int32_t kRecorderEscape = 99;
constexpr uint32_t kRecorderVersion = 0x07000042u;
constexpr int32_t kRecorderFileInfo = 55;
constexpr int32_t kRecorderRaster = 3;
constexpr int32_t kRecorderCells = 66;

#endif
