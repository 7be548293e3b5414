/** @file
 * Profile (INI) files: reading, writing and temporary file names.
 *
 * Sizes and counts are unsigned 32-bit, results 32-bit. A profile is opened
 * by its name and, failing that, under the directory named by INIDIR; the
 * forms without a file argument use "ZYT.INI".
 *
 * Threads: lookups keep parsed profiles in a process-wide cache (checked
 * against the file at every call) that is guarded by a lock, so lookups
 * may run on several threads at once. Writes lock the profile file itself:
 * writers in several threads or processes wait for each other, and a lookup
 * meanwhile sees the old or the new content, never a mix (unless the
 * profile is one rewritten in place, see below). The stream of
 * INIopen belongs to one thread. Of these calls only
 * WritePrivateProfileString (and WriteProfileString) sets errno on purpose.
 */
#ifndef ZYT_PROFILE_H
#define ZYT_PROFILE_H

#include "zyt/api.h"

ZYT_EXTERN_C_BEGIN

/** Looks key up in section (names compared ignoring the case of ASCII
 * letters only: "Ü" and "ü" differ) and places the
 * value, or the default when there is none, in buffer (size bytes, always
 * terminated, cut to size - 1 characters). Returns the characters placed;
 * 0 with the buffer untouched when section is missing or empty or def is
 * missing.
 * With key null the keys of the section (of every section of that name, in
 * file order) are listed instead: each key followed by a zero, the list
 * ended by one more zero; a key that does not fit is cut and ends the list,
 * whose last two bytes are then zero. The result is then the number of
 * bytes stored before the final zero (size - 1 after a cut key), or the
 * default's length when the section holds no key.
 * Every call reads the whole profile: one over 1 GiB, or one that cannot be
 * read to its end, counts as missing. Profiles of up to 16 MiB are kept
 * parsed between calls (48 MiB and 16 profiles at most together) and served
 * only after the file has been found to hold the same bytes, so an edit
 * that leaves size and times alone is seen at the next call. Thread-safe.
 * @param section Section name.
 * @param key     Key, or null to list the section's keys.
 * @param def     Default value; must not be null.
 * @param buffer  Receives the value or the list.
 * @param size    Bytes of buffer.
 * @param file    Profile file name.
 * @return As above. */
ZYT_API int32_t GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer,
                                        uint32_t size, const char *file);
/** GetPrivateProfileString on "ZYT.INI".
 * @param section Section name. @param key Key, or null.
 * @param def Default value. @param buffer Receives the value.
 * @param size Bytes of buffer.
 * @return As GetPrivateProfileString. */
ZYT_API int32_t GetProfileString(const char *section, const char *key, const char *def, char *buffer,
                                 uint32_t size);
/** A key's value as an integer (decimal or "0x" hexadecimal, see
 * StrIsAnInteger).
 * @param section Section name. @param key Key; null gives def.
 * @param def  Result when the key is missing or empty.
 * @param file Profile file name.
 * @return The number; def when the key has no value; 0 when the value is
 *         not a number. */
ZYT_API int32_t GetPrivateProfileInt(const char *section, const char *key, int32_t def, const char *file);
/** GetPrivateProfileInt on "ZYT.INI".
 * @param section Section name. @param key Key. @param def Default.
 * @return As GetPrivateProfileInt. */
ZYT_API int32_t GetProfileInt(const char *section, const char *key, int32_t def);

/** Opens a profile by name, then under INIDIR; when size is not 0 and the
 * file was found under INIDIR, that path is stored back into file (size
 * bytes). 0 when it cannot be opened; an INIDIR path of more than 259
 * characters, or one that does not fit file, counts as not found.
 * @param file Profile name in; the INIDIR path out (see size).
 * @param size Bytes of file, or 0 to leave it unchanged.
 * @param mode zytOpen mode.
 * @return A stream handle (close it with INIclose), or 0. */
ZYT_API MemHandle INIopen(char *file, uint16_t size, int32_t mode);
/** Closes a stream from INIopen.
 * @param stream The stream, or 0 (nothing happens). */
ZYT_API void INIclose(MemHandle stream);

/** Cleans a line in place: removes CR, LF, double quotes (unless flags has
 * 4; a pair of them leaves one) and square brackets (unless flags has 1),
 * cuts at the first ';' and trims spaces.
 * @param text  The line, or null.
 * @param flags 1 keeps square brackets, 4 keeps double quotes.
 * @return text. */
ZYT_API char *stripChars(char *text, uint16_t flags);
/** Cuts text at its first ';'.
 * @param text The line (changed in place), or null. */
ZYT_API void stripComments(char *text);
/** Removes every leading and trailing c (for '"' only one pair of quotes).
 * @param text The text (changed in place), or null. @param c The character.
 * @return text. */
ZYT_API char *stripLdgTrlg(char *text, char c);
/** 1 and *value set when text starts with a decimal digit or "0x"/"0X"
 * (values kept modulo 2^32), else 0. Texts over 259 characters give 0.
 * @param text  The text, or null. @param value Receives the number; may be null.
 * @return 1 or 0. */
ZYT_API int32_t StrIsAnInteger(const char *text, int32_t *value);
/** 1 and *value set when text starts with "0x" or "0X" (the hexadecimal
 * digits that follow, none giving 0), else 0.
 * @param text  The text, or null. @param value Receives the number; may be null.
 * @return 1 or 0. */
ZYT_API int32_t StrIsHexDigit(const char *text, int32_t *value);

/** Sets key=value in every section named section (adding the section at
 * the end when there is none); value null removes the key, key null the
 * section. Sections and keys are found where the lookups find them, so
 * after a set that succeeds a lookup returns the value, and after a delete
 * the default: a section whose header holds quotes the lookups fold
 * ([S""] for S"") is set like any other, and a section delete removes every
 * section of that name, one that directly follows another too (whose keys a
 * lookup would otherwise still read). Untouched lines keep all their bytes,
 * line ends included; a replaced or added line ends as the file's first line
 * does (CR LF for a file without any, LF for a new one).
 * Writers of one profile in several processes wait for each other, each for
 * at most 5 seconds (retrying without blocking): then the call fails with
 * errno EWOULDBLOCK, whoever holds the lock (a reader may). The
 * profile is replaced atomically (new content completed in a temporary
 * file beside it, flushed, renamed over it; owner, permission bits and
 * extended attributes kept, the directory synced; a symbolic link is
 * followed, one to nothing making the file it names, but not one another
 * user planted in a shared sticky directory); a profile with several names, whose owner, group or
 * attributes a new file cannot get, or in a directory where no file can be
 * made is rewritten in place instead, its old content written back on
 * failure. On any failure it
 * stays as it was. A call that would make a line over 255 characters or
 * one the lookups would not read back as given (a ';' in it, a key that
 * starts with a space, '=' or '['), with an empty key, a line end in key
 * or value, or a section name that cleans to nothing changes nothing; so
 * does one on a profile that exists but cannot be read or written or is
 * not a regular file; so does a set that would add a section the lookups
 * would not find under its name. Returns 1 when the profile holds the
 * change, 0 when it was refused (errno EINVAL) or failed (errno telling
 * why).
 * @param section Section name.
 * @param key     Key, or null to remove the section.
 * @param value   Value, or null to remove the key.
 * @param file    Profile file name: found as the lookups find it (by its
 *                name, then under INIDIR) and changed there; created under
 *                its name as given (so relative to the working directory,
 *                never under INIDIR) when found nowhere.
 * @return 1 or 0 as above. */
ZYT_API int32_t WritePrivateProfileString(const char *section, const char *key, const char *value,
                                          const char *file);
/** WritePrivateProfileString on "ZYT.INI".
 * @param section Section name. @param key Key, or null. @param value Value, or null.
 * @return As WritePrivateProfileString. */
ZYT_API int32_t WriteProfileString(const char *section, const char *key, const char *value);

/** Creates a new, empty file (exclusively, mode 0600) in the host's
 * temporary directory, or in "/tmp" when the host process offers none, and
 * places its name in dest (ZYT_PATH_MAX bytes). A host offers one by
 * exporting the utility functions UTGetGlobalOptionSet, UTGlobalAllocFunction
 * and UTGetOption into the global scope (found with dlsym(RTLD_DEFAULT): an
 * executable linked with -rdynamic, or a library loaded RTLD_GLOBAL):
 * option 338487 of option set 1, delivered (result 1) into a 264-byte
 * record, holds the directory from byte 8 on, terminated; the record is
 * released with free(), so it must come from malloc's allocator. TMPDIR is
 * not consulted. 1 on success; 0, with dest
 * untouched, when no file could be made there. The caller owns (and
 * removes) the file. The first three arguments are ignored.
 * @param ignored1 Ignored. @param ignored2 Ignored. @param ignored3 Ignored.
 * @param dest Receives the file's name.
 * @return 1 or 0. */
ZYT_API int32_t ZYTGetTempFileName(uint8_t ignored1, uint32_t ignored2, uint32_t ignored3, char *dest);

ZYT_EXTERN_C_END

#endif /* ZYT_PROFILE_H */
