/* The cluster bitmap of an NTFS volume, read with libntfs-3g. A C interface:
   libntfs-3g's headers build only as C. */
#ifndef CRYVANE_NTFS_BITMAP_READER_H
#define CRYVANE_NTFS_BITMAP_READER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct cv_ntfs_bitmap cv_ntfs_bitmap;

/* Opens the volume on `device` read-only: its cluster size and count;
   0 or the errno of the failure (nothing is opened then). */
int cv_ntfs_bitmap_open(const char* device, cv_ntfs_bitmap** out, uint32_t* cluster_size, uint64_t* clusters);
/* `count` bytes of the bitmap from byte `offset` (bit n set: cluster n in
   use; bits past the last cluster set); 0 or the errno. */
int cv_ntfs_bitmap_read(cv_ntfs_bitmap* bitmap, uint64_t offset, size_t count, uint8_t* out);
void cv_ntfs_bitmap_close(cv_ntfs_bitmap* bitmap);

#ifdef __cplusplus
}
#endif

#endif
