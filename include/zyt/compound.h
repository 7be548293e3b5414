/*
 * OLE2 compound files (version 3, 512-byte sectors): storages and the
 * streams inside them, read and written through ordinary stream handles.
 */
#ifndef ZYT_COMPOUND_H
#define ZYT_COMPOUND_H

#include "zyt/abi.h"

ZYT_EXTERN_C_BEGIN

/* Reads and seeks of a record in document mode (storage handles and the
 * private records behind compound streams); zytRead and zytSeek hand such
 * records here. record is the record's stream handle. */
ZYT_API int32_t docRead(MemHandle record, void *buffer, int32_t count);
ZYT_API int32_t docSeek(MemHandle record, int32_t offset, int32_t origin);

ZYT_EXTERN_C_END

#endif /* ZYT_COMPOUND_H */
