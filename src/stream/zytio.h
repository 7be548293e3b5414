// The stream record behind every stream handle. Private to the toolkit, but
// its field order is fixed: the compound-document layer makes new records
// as byte copies of existing ones and shares its tables through them.
#ifndef ZYT_STREAM_ZYTIO_H
#define ZYT_STREAM_ZYTIO_H

#include <cstdint>
#include <cstdio>

#include "zyt/abi.h"
#include "zyt/memory.h"

struct DocHeader;

struct ZytIO {
    // ---- stream layer ----
    std::FILE *fp;          // file stream's FILE; null for memory and callback streams
    MemHandle hBuf;         // file: the 12,288-byte window; memory: the caller's block
    void **lplpBuf;         // memory: caller's variable holding the block's data address
    int32_t iPos;           // next byte to read or write, index into the buffer
    int32_t iLast;          // last valid byte in the buffer; -1 when it holds nothing
    int32_t iMax;           // buffer's last byte (capacity - 1)
    int32_t dwBufStart;     // stream offset of buffer byte 0 (0 for memory streams)
    int32_t dwNext;         // file: offset where the next refill reads; -1 marks memory
    int32_t bDirty;         // buffer holds bytes not yet written to the file
    int32_t dwGrow;         // memory: growth step
    int32_t dwLength;       // bound for absolute seeks on a read-only stream
    MemHandle hStaging;     // compound write streams only
    ZytIOProc lpfnProc;     // callback-served stream
    void *hProc;            // the callback's handle for this stream
    int32_t dwMode;         // mode given to zytOpen
    int32_t bAttached;      // FILE belongs to the caller
    int32_t nError;         // 0, or -1 after any failing read, seek, write or flush
    uint16_t wByteOrder;
    uint16_t wRealFormat;
    uint16_t wLineFormat;
    // ---- compound-document layer ----
    DocHeader *lpHeader;    // owned by the root record
    int32_t bFile;          // opened by file name (also "stdin"/"stdout")
    uint32_t dwPos;         // position inside the entry's stream
    int32_t bRoot;          // root storage: owns header and tables
    int32_t bDocMode;       // zytRead/zytSeek go to docRead/docSeek
    int32_t bInStorage;     // private record behind a stream of a storage
    uint32_t **lpFAT;       // table cells: each holds the address of its array
    uint32_t **lpMiniFAT;
    uint32_t dwMiniStart;
    uint32_t dwMiniSize;
    uint32_t dwStart;
    uint32_t dwSize;
    uint32_t dwChild;
    MemHandle hDocIO;
    uint32_t **lpDIFAT;
    uint32_t *lpEntryCount; // writing only
    uint32_t dwEntry;       // writing only
    void **lpEntries;       // writing only: cell of the in-memory directory
    MemHandle hFile;        // writing only
    uint32_t dwPath;        // reading: node of the storage's path from the root
};

// An empty buffer window standing at offset 0; max is the window's last
// index (capacity - 1).
inline void empty_window(ZytIO *io, int32_t max) {
    io->iPos = 0;
    io->iLast = -1;
    io->iMax = max;
    io->dwBufStart = 0;
    io->dwNext = 0;
    io->bDirty = 0;
}

// The record of a stream handle (null for handle 0).
inline ZytIO *zytio_of(MemHandle stream) { return static_cast<ZytIO *>(GlobalLock(stream)); }

#endif
