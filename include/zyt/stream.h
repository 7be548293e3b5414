/** @file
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
 *
 * The error flag is set by every failing read, seek, write or flush and
 * cleared only by opening a stream; the calls here report failures by
 * their results and never set errno on purpose.
 *
 * Threads: a stream handle belongs to one thread at a time; different
 * streams may be used on different threads at once, except that streams on
 * "stdin" or "stdout" share the process's standard streams.
 */
#ifndef ZYT_STREAM_H
#define ZYT_STREAM_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/** @name Open modes
 * The mode argument of zytOpen. For a named file:
 * | mode                        | fopen | creates | truncates an existing file |
 * |-----------------------------|-------|---------|----------------------------|
 * | ZYT_READ                    | "r"   | no      | no                         |
 * | ZYT_WRITE                   | "w+"  | yes     | yes                        |
 * | ZYT_READWRITE (also with ZYT_WRITE) | "r+" | no | no                      |
 * | ZYT_CREATE, alone or with any of the above | "w+" | yes | yes            |
 * ZYT_EXIST and ZYT_DELETE make no stream (see zytOpen); ZYT_ATTACH takes
 * the descriptor's FILE or callback as they are. A memory stream opened
 * with ZYT_CREATE starts empty; with ZYT_WRITE or ZYT_READWRITE it may grow
 * and is closed with its 0xFF terminator. A callback stream receives the
 * mode as ZYTIO_OPEN's number and decides for itself.
 * @{ */
#define ZYT_READ 0x0000      ///< Read only; the file must exist.
#define ZYT_WRITE 0x0001     ///< Read and write a new or truncated file ("w+").
#define ZYT_READWRITE 0x0002 ///< Read and write an existing file, keeping its content ("r+"); wins over ZYT_WRITE.
#define ZYT_DELETE 0x0200    ///< Exactly this value: delete the named file; zytOpen answers 1 (deleted) or 0.
#define ZYT_CREATE 0x1000    ///< Create or truncate ("w+") whatever the other bits say; a memory stream starts empty.
#define ZYT_EXIST 0x4000     ///< Exactly this value: test the name; zytOpen answers 1 (a readable regular file) or -1.
#define ZYT_ATTACH (-1)      ///< Use the descriptor's fp (left open by zytClose) or its lpfnProc and hProc as they are.
/** @} */

/** @name Seek origins, as fseek's
 * @{ */
#define ZYT_SEEK_SET 0 ///< From the start.
#define ZYT_SEEK_CUR 1 ///< From the current position (offset 0 tells the position).
#define ZYT_SEEK_END 2 ///< From the end.
/** @} */

/** @name Data formats
 * Byte order and real format of the typed calls (compared with 1 only:
 * any other value acts as 0). A new stream has ZYT_LSB_FIRST and
 * ZYT_REAL_IEEE.
 * @{ */
#define ZYT_LSB_FIRST 0  ///< Least significant byte first.
#define ZYT_MSB_FIRST 1  ///< Most significant byte first.
#define ZYT_REAL_IEEE 0  ///< Floats and doubles as IEEE 754 values.
#define ZYT_REAL_FIXED 1 ///< A float as a signed 16.16 fixed-point value.
/** @} */

/** @name Line-end formats, for zytWriteLine
 * A file or memory stream starts with ZYT_LINE_LF, a callback stream with
 * ZYT_LINE_CRLF.
 * @{ */
#define ZYT_LINE_CRLF 0 ///< CR LF.
#define ZYT_LINE_CR 1   ///< CR.
#define ZYT_LINE_LF 2   ///< LF.
/** @} */

/** Size of a file stream's buffer window. */
#define ZYT_IOBUF_SIZE 12288

/**
 * Opens a stream; 0 on failure. ZYT_EXIST answers 1 for a regular file that
 * can be opened for reading and -1 for anything else (a FIFO, a directory),
 * without ever waiting; ZYT_DELETE answers 1 or 0. Both
 * ask the descriptor's callback instead when it has one. A named file needs
 * a mode whose low byte is 0 or holds ZYT_WRITE or ZYT_READWRITE, or
 * ZYT_CREATE; a callback whose ZYTIO_OPEN answers 0 opens nothing.
 *
 * Which stream is made, first rule that applies: mode ZYT_ATTACH (the
 * descriptor's callback, else its fp); a descriptor with a callback
 * (ZYTIO_OPEN is made with lpData, name and mode); a non-empty name (a
 * file; "stdin" and "stdout", exactly so spelled, are the process's
 * standard streams); a descriptor without a callback (the memory block
 * whose data pointer lpData points at).
 *
 * @param name File name, or null/empty for the memory and attach forms.
 * @param desc Descriptor of the memory, callback or attach form, or null;
 *             read during the call only (a memory read stores the data
 *             length in dwDataSize).
 * @param mode One of the open modes.
 * @return The stream handle, owned by the caller until zytClose; 0 on
 *         failure, with nothing left allocated. For ZYT_EXIST and
 *         ZYT_DELETE the answer above (not a handle).
 */
ZYT_API MemHandle zytOpen(const char *name, ZytOpenDesc *desc, int32_t mode);
/** Closes a stream: writes back a file stream's window and closes its FILE
 * (not an attached one, nor the process's standard streams), terminates a
 * writable memory stream with 0xFF, makes ZYTIO_CLOSE on a callback
 * stream. The memory block stays the caller's.
 * @param stream A stream handle, or 0.
 * @return 0, or -1 when the handle is 0 or a final write, flush or close
 *         failed. The handle is invalid afterwards in every case. */
ZYT_API int32_t zytClose(MemHandle stream);
/** Copies one named file over another. Bytes written minus bytes read: 0 when everything was copied; at most -1
 * when a read of the source failed or any write, sync, close or rename of
 * the destination failed. A source that cannot be opened gives -1 and
 * leaves the destination untouched, as does a regular source longer than
 * 2147483647 bytes, the furthest a stream reads (errno EFBIG); a source
 * that ends before the size it had when opened fails the copy. A regular
 * destination is replaced only
 * by a complete copy (a new file beside it with its owner, permissions and
 * extended attributes, synced, renamed over it, the directory synced); a
 * symbolic link is followed. One with more than one name, whose owner or
 * attributes a new file cannot get, or that is not a regular file, is
 * written in place; a regular one gets its old bytes back when the copy
 * fails (files up to 1 GiB).
 * @param source      File to read.
 * @param destination File to create or replace.
 * @return As above. Safe on several threads for different destinations. */
ZYT_API int32_t zytCopy(const char *source, const char *destination);
/** fseek then ftell: the new position, or -1.
 * @param fp     A FILE *.
 * @param offset Offset for fseek.
 * @param origin Origin for fseek (0, 1, 2).
 * @return The position ftell tells, or -1 when fseek failed. */
ZYT_API int32_t unxSeek(void *fp, int32_t offset, int32_t origin);

/** Reads up to count bytes.
 * @param stream A stream handle, or 0.
 * @param dest   Room for count bytes.
 * @param count  Bytes wanted; 0 or less reads nothing.
 * @return Bytes delivered (fewer only at end of data); 0 at end of data or
 *         for stream 0; -1 when a refill failed (error flag set; bytes this
 *         call delivered before are not counted) or dest is null. A callback
 *         stream returns its ZYTIO_READ result. */
ZYT_API int32_t zytRead(MemHandle stream, void *dest, int32_t count);
/** Writes count bytes.
 * @param stream A stream handle, or 0.
 * @param src    count bytes.
 * @param count  Bytes to write; 0 or less writes nothing.
 * @return count; -1 when a write-back or the growth of a memory block
 *         failed (error flag set); 0 for stream 0, or when the window is
 *         full and the error flag was already set. A callback stream
 *         returns its ZYTIO_WRITE result. */
ZYT_API int32_t zytWrite(MemHandle stream, const void *src, int32_t count);
/** Moves the stream position. The new position, or -1. Origin 1 with offset 0 tells the position.
 * A read-only stream cannot seek past its length (a file's end is a valid
 * target, a memory stream's data length is not); a writable memory stream
 * grows its block to reach the target.
 * @param stream A stream handle; 0 gives -1.
 * @param offset Offset from the origin.
 * @param origin ZYT_SEEK_SET, ZYT_SEEK_CUR or ZYT_SEEK_END.
 * @return The new position, or -1 (error flag set, except when a memory
 *         block could not grow). */
ZYT_API int32_t zytSeek(MemHandle stream, int32_t offset, int32_t origin);
/** Loads the window of a file stream from where the last refill or
 * write-back ended (writing back a dirty window first).
 * @param stream A stream handle.
 * @return Bytes loaded; 0 at end of file and always for a memory stream;
 *         -1 when the file cannot be positioned or read (error flag set). */
ZYT_API int32_t FillZytIOBuf(MemHandle stream);
/** Writes back a file stream's dirty window; grows a memory stream's block
 * by its growth step.
 * @param stream A stream handle.
 * @return File stream: bytes written back (0 when nothing was pending) or
 *         -1 (error flag set). Memory stream: 1 after growing, -1 when the
 *         block could not grow. */
ZYT_API int32_t FlushZytIO(MemHandle stream);

/** @name Typed values
 * Typed arrays; counts are numbers of values. Reads return count when all
 * bytes arrived, else 0 (char: zytRead's result). Writes return count, or
 * the failing write's result (char: zytWrite's result). With ZYT_REAL_FIXED
 * a float is a signed 16.16 value in the stream's byte order both ways
 * (written rounded to nearest and saturated). Values are converted from and
 * to the stream's byte order (zytSetDataFormat).
 *
 * Each takes the stream, the values (room for count of them when reading)
 * and their count.
 * @{ */
/** Reads count bytes; the same as zytRead.
 * @param stream A stream. @param dest Room for count bytes. @param count Bytes wanted.
 * @return zytRead's result. */
ZYT_API int32_t zytReadChar(MemHandle stream, void *dest, int32_t count);
/** Reads 16-bit values. @param stream A stream. @param dest Room for count values.
 * @param count Values wanted. @return count, or 0 when not all arrived. */
ZYT_API int32_t zytReadShort(MemHandle stream, int16_t *dest, int32_t count);
/** Reads 32-bit values. @param stream A stream. @param dest Room for count values.
 * @param count Values wanted. @return count, or 0 when not all arrived. */
ZYT_API int32_t zytReadLong(MemHandle stream, int32_t *dest, int32_t count);
/** Reads floats (4 bytes each, IEEE or 16.16). @param stream A stream.
 * @param dest Room for count values. @param count Values wanted.
 * @return count, or 0 when not all arrived. */
ZYT_API int32_t zytReadFloat(MemHandle stream, float *dest, int32_t count);
/** Reads doubles (8 bytes each). @param stream A stream. @param dest Room for count values.
 * @param count Values wanted. @return count, or 0 when not all arrived. */
ZYT_API int32_t zytReadDouble(MemHandle stream, double *dest, int32_t count);
/** Writes count bytes. @param stream A stream. @param src The bytes.
 * @param count Bytes to write. @return zytWrite's result. */
ZYT_API int32_t zytWriteChar(MemHandle stream, const void *src, int32_t count);
/** Writes 16-bit values. @param stream A stream. @param src The values.
 * @param count Values to write. @return count, or the failing write's result. */
ZYT_API int32_t zytWriteShort(MemHandle stream, const int16_t *src, int32_t count);
/** Writes 32-bit values. @param stream A stream. @param src The values.
 * @param count Values to write. @return count, or the failing write's result. */
ZYT_API int32_t zytWriteLong(MemHandle stream, const int32_t *src, int32_t count);
/** Writes floats. @param stream A stream. @param src The values.
 * @param count Values to write. @return count, or the failing write's result. */
ZYT_API int32_t zytWriteFloat(MemHandle stream, const float *src, int32_t count);
/** Writes doubles. @param stream A stream. @param src The values.
 * @param count Values to write. @return count, or the failing write's result. */
ZYT_API int32_t zytWriteDouble(MemHandle stream, const double *src, int32_t count);
/** Sets the byte order and real format of the typed and structure calls.
 * @param stream     A stream, or 0 (nothing happens).
 * @param byteOrder  ZYT_LSB_FIRST or ZYT_MSB_FIRST.
 * @param realFormat ZYT_REAL_IEEE or ZYT_REAL_FIXED.
 * @return 0. */
ZYT_API int32_t zytSetDataFormat(MemHandle stream, uint16_t byteOrder, uint16_t realFormat);
/** Tells the byte order and real format.
 * @param stream     A stream, or 0 (nothing is stored).
 * @param byteOrder  Receives the byte order, when not null.
 * @param realFormat Receives the real format, when not null.
 * @return 0. */
ZYT_API int32_t zytGetDataFormat(MemHandle stream, uint16_t *byteOrder, uint16_t *realFormat);
/** Stores the low bytes of value least significant first.
 * @param dest  Room for bytes bytes. @param value The value.
 * @param bytes How many bytes (1 to 4). */
ZYT_API void zytNativeToLE(void *dest, uint32_t value, int32_t bytes);
/** Stores the low bytes of value most significant first.
 * @param dest  Room for bytes bytes. @param value The value.
 * @param bytes How many bytes (1 to 4). */
ZYT_API void zytNativeToBE(void *dest, uint32_t value, int32_t bytes);
/** @} */

/** @name Structure formats
 * Structure formats: records processed; 0 for an invalid format; the last
 * transfer's 0 or -1 when it failed. Repeat counts have at most 9 digits;
 * a longer one, a layout past 2^31 - 1 bytes or unions nested deeper than
 * 32 make the format invalid and nothing after that point is transferred.
 * A zero repeat count lays out nothing and transfers nothing; a record
 * count below 1 processes nothing and gives 0. dest / src must
 * hold count records as the format lays them out. GetUnionSize stores -1
 * for a union it cannot size.
 *
 * A format is a run of field letters, each after an optional repeat count
 * ("8c16c5s"): C/c 1 byte, S/s 16-bit, L/l 32-bit, F/f float, D/d double;
 * "{...}" groups fields as a nested record, "(...|...)" is a union whose
 * alternatives all start at the same offset. In the stream fields are
 * packed; in memory each is aligned to its size and a record to its widest
 * field. The calls keep a small per-thread cache of formats and are
 * safe on several threads for different streams.
 * @{ */
/** Reads count records laid out by format.
 * @param stream A stream. @param format The format. @param dest Room for count records.
 * @param count Records wanted.
 * @return Records read; 0 for an invalid or null format or a null dest. */
ZYT_API int32_t zytReadStruct(MemHandle stream, const char *format, void *dest, int32_t count);
/** Writes count records laid out by format.
 * @param stream A stream. @param format The format. @param src count records.
 * @param count Records to write.
 * @return Records written; 0 for an invalid or null format or a null src. */
ZYT_API int32_t zytWriteStruct(MemHandle stream, const char *format, const void *src, int32_t count);
/** The memory alignment of the group or field at text: its widest field,
 * at most 8.
 * @param text A position in a format, or null (1).
 * @return 1, 2, 4 or 8. */
ZYT_API int32_t GetPadWidth(const char *text);
/** Sizes the union that starts at text.
 * @param text A position in a format at a union, or null.
 * @param size Receives the union's size in memory, -1 when it cannot be
 *             sized; may be null.
 * @return The position of its closing ')' (or the format's end); null for
 *         a null text. */
ZYT_API const char *GetUnionSize(const char *text, int32_t *size);
/** @} */

/** @name Text lines
 * @{ */
/** Reads one line; CR LF, LF and CR alone end a line and are not stored.
 * @param stream A stream.
 * @param buffer Room for max bytes; always terminated when the line is
 *               shorter than max.
 * @param max    Bytes of buffer; a longer line is returned in pieces of
 *               max bytes (not terminated).
 * @return Characters stored (0 for an empty line); -1 when the data
 *         ended before a line end (a last line without one is still in
 *         buffer, terminated; a CR as the very last byte counts the same),
 *         when a read failed, or for a null buffer or stream 0. */
ZYT_API int32_t zytReadLine(MemHandle stream, char *buffer, int32_t max);
/** Writes length bytes of text and the stream's line end.
 * @param stream A stream. @param text The bytes. @param length How many.
 * @return length (zytWrite's result), or the line end's failing write
 *         result. */
ZYT_API int32_t zytWriteLine(MemHandle stream, const char *text, int32_t length);
/** Sets the line end zytWriteLine writes.
 * @param stream A stream, or 0 (nothing happens).
 * @param format ZYT_LINE_CRLF, ZYT_LINE_CR or ZYT_LINE_LF.
 * @return 0. */
ZYT_API int32_t zytSetLineFormat(MemHandle stream, uint16_t format);
/** Finds the line end the stream uses: reads up to its first CR or LF,
 * then seeks back to the start.
 * @param stream A stream.
 * @return ZYT_LINE_CRLF, ZYT_LINE_CR or ZYT_LINE_LF; -1 when no line end
 *         was found. */
ZYT_API int32_t zytGetLineFormat(MemHandle stream);
/** @} */

ZYT_EXTERN_C_END

#endif /* ZYT_STREAM_H */
