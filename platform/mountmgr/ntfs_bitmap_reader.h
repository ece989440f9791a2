/* The cluster bitmap of an NTFS volume, read with libntfs-3g. A C interface:
   libntfs-3g's headers build only as C. */
#ifndef CRYVANE_NTFS_BITMAP_READER_H
#define CRYVANE_NTFS_BITMAP_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the volume on `device` (read-only) and hands out its cluster size,
   its cluster count and its bitmap (bit n set: cluster n in use), malloc'ed,
   `*length` bytes; 0 or the errno of the failure (nothing is handed out then). */
int cv_read_ntfs_bitmap(const char* device, uint32_t* cluster_size, uint64_t* clusters, uint8_t** bitmap,
                        size_t* length);

#ifdef __cplusplus
}
#endif

#endif
