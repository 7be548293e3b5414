/*
 * Streams: one handle type for named files, "stdin"/"stdout", an attached
 * FILE, a caller's memory block and callback-served streams.
 *
 * A stream handle is a MemHandle whose block holds the stream's private
 * record; 0 means no stream. All counts, offsets and results are signed
 * 32-bit: counts or positions on success, 0 for end of data (or stream 0),
 * -1 for failure. A failing read, seek, write or flush also sets the
 * stream's error flag. Positions and sizes never pass 2^31 - 1.
 *
 * Memory-block convention: a memory stream opened writable is closed with
 * one 0xFF byte after its data; opening a block for reading drops trailing
 * zero bytes and then that one terminator byte. The block stays the
 * caller's; the stream stores the block's new data address in the caller's
 * variable (ZytOpenDesc.lpData) whenever it grows the block. A seek never
 * grows the block of a stream without ZYT_WRITE or ZYT_READWRITE. A memory
 * stream with growth step 0 cannot grow: a write (or the closing
 * terminator) that needs room past the block fails with -1.
 *
 * File streams read through one window of ZYT_IOBUF_SIZE bytes loaded at
 * absolute offsets, so standard input on a pipe fails at its first read.
 * Closing a stream on "stdin" or "stdout" leaves the process's standard
 * stream open. Whatever a write-back of the window reports as written
 * (FlushZytIO, or one inside zytWrite, zytRead, zytSeek, FillZytIOBuf or
 * zytClose) is in the file for every other reader when the call returns; a
 * write-back that fails makes that call give -1, sets the error flag and
 * keeps the window as it was. A file longer than 2^31 - 1 bytes reads as
 * its first 2^31 - 1 bytes; a seek from its end fails.
 */
#ifndef ZYT_STREAM_H
#define ZYT_STREAM_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/* Open modes. */
#define ZYT_READ 0x0000
#define ZYT_WRITE 0x0001
#define ZYT_READWRITE 0x0002
#define ZYT_DELETE 0x0200
#define ZYT_CREATE 0x1000
#define ZYT_EXIST 0x4000
#define ZYT_ATTACH (-1)

/* Seek origins, as fseek's. */
#define ZYT_SEEK_SET 0
#define ZYT_SEEK_CUR 1
#define ZYT_SEEK_END 2

/* Data formats (compared with 1 only). */
#define ZYT_LSB_FIRST 0
#define ZYT_MSB_FIRST 1
#define ZYT_REAL_IEEE 0
#define ZYT_REAL_FIXED 1

/* Line-end formats. */
#define ZYT_LINE_CRLF 0
#define ZYT_LINE_CR 1
#define ZYT_LINE_LF 2

/* Size of a file stream's buffer window. */
#define ZYT_IOBUF_SIZE 12288

/*
 * Opens a stream; 0 on failure. ZYT_EXIST answers 1 for a regular file that
 * can be opened for reading and -1 for anything else (a FIFO, a directory),
 * without ever waiting; ZYT_DELETE answers 1 or 0. Both
 * ask the descriptor's callback instead when it has one. A named file needs
 * a mode whose low byte is 0 or holds ZYT_WRITE or ZYT_READWRITE, or
 * ZYT_CREATE; a callback whose ZYTIO_OPEN answers 0 opens nothing.
 */
ZYT_API MemHandle zytOpen(const char *name, ZytOpenDesc *desc, int32_t mode);
/* 0, or -1 when the handle is 0 or a final write, flush or close failed.
 * The handle is invalid afterwards in every case. */
ZYT_API int32_t zytClose(MemHandle stream);
/* Bytes written minus bytes read: 0 when everything was copied; at most -1
 * when a read of the source failed or any write, sync, close or rename of
 * the destination failed. A source that cannot be opened gives -1 and
 * leaves the destination untouched. A regular destination is replaced only
 * by a complete copy (a new file beside it with its owner, permissions and
 * extended attributes, synced, renamed over it, the directory synced); a
 * symbolic link is followed. One with more than one name, whose owner or
 * attributes a new file cannot get, or that is not a regular file, is
 * written in place; a regular one gets its old bytes back when the copy
 * fails (files up to 1 GiB). */
ZYT_API int32_t zytCopy(const char *source, const char *destination);
/* fseek then ftell: the new position, or -1. */
ZYT_API int32_t unxSeek(void *fp, int32_t offset, int32_t origin);

ZYT_API int32_t zytRead(MemHandle stream, void *dest, int32_t count);
ZYT_API int32_t zytWrite(MemHandle stream, const void *src, int32_t count);
/* The new position, or -1. Origin 1 with offset 0 tells the position. */
ZYT_API int32_t zytSeek(MemHandle stream, int32_t offset, int32_t origin);
ZYT_API int32_t FillZytIOBuf(MemHandle stream);
ZYT_API int32_t FlushZytIO(MemHandle stream);

/* Typed arrays; counts are numbers of values. Reads return count when all
 * bytes arrived, else 0 (char: zytRead's result). Writes return count, or
 * the failing write's result (char: zytWrite's result). With ZYT_REAL_FIXED
 * a float is a signed 16.16 value in the stream's byte order both ways
 * (written rounded to nearest and saturated). */
ZYT_API int32_t zytReadChar(MemHandle stream, void *dest, int32_t count);
ZYT_API int32_t zytReadShort(MemHandle stream, int16_t *dest, int32_t count);
ZYT_API int32_t zytReadLong(MemHandle stream, int32_t *dest, int32_t count);
ZYT_API int32_t zytReadFloat(MemHandle stream, float *dest, int32_t count);
ZYT_API int32_t zytReadDouble(MemHandle stream, double *dest, int32_t count);
ZYT_API int32_t zytWriteChar(MemHandle stream, const void *src, int32_t count);
ZYT_API int32_t zytWriteShort(MemHandle stream, const int16_t *src, int32_t count);
ZYT_API int32_t zytWriteLong(MemHandle stream, const int32_t *src, int32_t count);
ZYT_API int32_t zytWriteFloat(MemHandle stream, const float *src, int32_t count);
ZYT_API int32_t zytWriteDouble(MemHandle stream, const double *src, int32_t count);
ZYT_API int32_t zytSetDataFormat(MemHandle stream, uint16_t byteOrder, uint16_t realFormat);
ZYT_API int32_t zytGetDataFormat(MemHandle stream, uint16_t *byteOrder, uint16_t *realFormat);
ZYT_API void zytNativeToLE(void *dest, uint32_t value, int32_t bytes);
ZYT_API void zytNativeToBE(void *dest, uint32_t value, int32_t bytes);

/* Structure formats: records processed; 0 for an invalid format; the last
 * transfer's 0 or -1 when it failed. Repeat counts have at most 9 digits;
 * a longer one, a layout past 2^31 - 1 bytes or unions nested deeper than
 * 32 make the format invalid and nothing after that point is transferred.
 * A zero repeat count lays out nothing and transfers nothing; a record
 * count below 1 processes nothing and gives 0. dest / src must
 * hold count records as the format lays them out. GetUnionSize stores -1
 * for a union it cannot size. */
ZYT_API int32_t zytReadStruct(MemHandle stream, const char *format, void *dest, int32_t count);
ZYT_API int32_t zytWriteStruct(MemHandle stream, const char *format, const void *src, int32_t count);
ZYT_API int32_t GetPadWidth(const char *text);
ZYT_API const char *GetUnionSize(const char *text, int32_t *size);

/* Text lines. */
ZYT_API int32_t zytReadLine(MemHandle stream, char *buffer, int32_t max);
ZYT_API int32_t zytWriteLine(MemHandle stream, const char *text, int32_t length);
ZYT_API int32_t zytSetLineFormat(MemHandle stream, uint16_t format);
ZYT_API int32_t zytGetLineFormat(MemHandle stream);

ZYT_EXTERN_C_END

#endif /* ZYT_STREAM_H */
