/** @file
 * String and path helpers that the Windows-derived code expects. They take
 * NUL-terminated byte strings, change them in place where stated, and
 * allocate nothing. Case rules are those of the POSIX locale: only A-Z and
 * a-z change.
 *
 * stricmp and strnicmp return upper(b) - upper(a) at the first difference:
 * the sign is the reverse of strcmp's. Callers only test for 0.
 *
 * Path functions: the destination must be a separate buffer large enough for
 * the whole path. Separators are tried by priority, not position: the last
 * '\' if there is any, else the last '/', else (s_getbody, s_getname) the
 * last ':'.
 *
 * The calls keep no state and may run on several threads.
 */
#ifndef ZYT_STRINGS_H
#define ZYT_STRINGS_H

#include "zyt/api.h"

ZYT_EXTERN_C_BEGIN

/** Upper-cases A-Z in place. @param text The string. @return text. */
ZYT_API char *strupr(char *text);
/** Lower-cases A-Z in place. @param text The string. @return text. */
ZYT_API char *strlower(char *text);
/** Same as strlower. @param text The string. @return text. */
ZYT_API char *strlwr(char *text);
/** Compares ignoring case. @param a A string. @param b A string.
 * @return 0 when equal; otherwise upper(b) - upper(a) at the first difference. */
ZYT_API int32_t stricmp(const char *a, const char *b);
/** stricmp over at most count characters. @param a A string. @param b A string.
 * @param count Characters to compare. @return As stricmp. */
ZYT_API int32_t strnicmp(const char *a, const char *b, uint32_t count);
/** Absolute value. @param x A number. @return |x|. */
ZYT_API double dabs(double x);

/** File name with its extension. @param dest Receives it. @param path A path.
 * @return dest. */
ZYT_API char *s_getbody(char *dest, const char *path);
/** Directory part, ending with its separator ('\' or '/'; a ':' is not one);
 * empty when path has neither. @param dest Receives it. @param path A path.
 * @return dest. */
ZYT_API char *s_getpath(char *dest, const char *path);
/** File name without its last extension. @param dest Receives it.
 * @param path A path. @return dest. */
ZYT_API char *s_getname(char *dest, const char *path);

ZYT_EXTERN_C_END

#endif /* ZYT_STRINGS_H */
