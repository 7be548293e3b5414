/*
 * Profile (INI) files: reading, writing and temporary file names.
 *
 * Sizes and counts are unsigned 32-bit, results 32-bit. A profile is opened
 * by its name and, failing that, under the directory named by INIDIR; the
 * forms without a file argument use "ZYT.INI".
 */
#ifndef ZYT_PROFILE_H
#define ZYT_PROFILE_H

#include "zyt/api.h"

ZYT_EXTERN_C_BEGIN

/* Characters placed in buffer; 0 when section or default is missing. With
 * key null, the section's keys are enumerated into buffer. */
ZYT_API int32_t GetPrivateProfileString(const char *section, const char *key, const char *def, char *buffer,
                                        uint32_t size, const char *file);
ZYT_API int32_t GetProfileString(const char *section, const char *key, const char *def, char *buffer,
                                 uint32_t size);
ZYT_API int32_t GetPrivateProfileInt(const char *section, const char *key, int32_t def, const char *file);
ZYT_API int32_t GetProfileInt(const char *section, const char *key, int32_t def);

/* Opens a profile by name, then under INIDIR; when size is not 0 the path
 * found is stored back into file (size bytes). 0 when it cannot be opened. */
ZYT_API MemHandle INIopen(char *file, uint16_t size, int32_t mode);
ZYT_API void INIclose(MemHandle stream);

ZYT_API char *stripChars(char *text, uint16_t flags);
ZYT_API void stripComments(char *text);
ZYT_API char *stripLdgTrlg(char *text, char c);
ZYT_API int32_t StrIsAnInteger(const char *text, int32_t *value);
ZYT_API int32_t StrIsHexDigit(const char *text, int32_t *value);

/* Always 0. key null removes the section; value null removes the key. */
ZYT_API int32_t WritePrivateProfileString(const char *section, const char *key, const char *value,
                                          const char *file);
ZYT_API int32_t WriteProfileString(const char *section, const char *key, const char *value);

/* 1 when a new, exclusively created temporary file's name was placed in
 * dest (ZYT_PATH_MAX bytes), 0 otherwise. The first three arguments are
 * ignored. */
ZYT_API int32_t ZYTGetTempFileName(uint8_t ignored1, uint32_t ignored2, uint32_t ignored3, char *dest);

ZYT_EXTERN_C_END

#endif /* ZYT_PROFILE_H */
