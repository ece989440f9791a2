/*
 * Opens an NTFS volume read-only through libntfs-3g and reads byte ranges of its cluster bitmap
 * attribute. The handle only wraps the mounted volume, which close unmounts.
 */
#include "platform/mountmgr/ntfs_bitmap_reader.h"

#include <errno.h>
#include <stdlib.h>

#include <ntfs-3g/attrib.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>

struct cv_ntfs_bitmap {
    ntfs_volume* volume;
};

int cv_ntfs_bitmap_open(const char* device, cv_ntfs_bitmap** out, uint32_t* cluster_size, uint64_t* clusters) {
    /* The library's own messages would go to the caller's standard error. */
    ntfs_log_set_handler(ntfs_log_handler_null);
    ntfs_volume* volume = ntfs_mount(device, NTFS_MNT_RDONLY);
    /* ntfs_mount may fail without setting errno; EIO is returned then, so a failure never reads as
       0. */
    if (volume == NULL) return errno != 0 ? errno : EIO;
    if (volume->nr_clusters <= 0 || volume->lcnbmp_na == NULL) {
        ntfs_umount(volume, 0);
        return EMEDIUMTYPE;
    }
    cv_ntfs_bitmap* bitmap = malloc(sizeof *bitmap);
    if (bitmap == NULL) {
        ntfs_umount(volume, 0);
        return ENOMEM;
    }
    bitmap->volume = volume;
    *out = bitmap;
    *cluster_size = volume->cluster_size;
    *clusters = (uint64_t)volume->nr_clusters;
    return 0;
}

int cv_ntfs_bitmap_read(cv_ntfs_bitmap* bitmap, uint64_t offset, size_t count, uint8_t* out) {
    const uint64_t clusters = (uint64_t)bitmap->volume->nr_clusters;
    const uint64_t bytes = (clusters + 7) / 8;
    /* Written as count > bytes - offset so a huge count cannot overflow offset + count; offset
       equal to bytes with count 0 passes. */
    if (offset > bytes || count > bytes - offset) return EINVAL;
    if (count == 0) return 0;
    if (ntfs_attr_pread(bitmap->volume->lcnbmp_na, (s64)offset, (s64)count, out) != (s64)count) {
        return errno != 0 ? errno : EIO;
    }
    /* Bits past the last cluster are no clusters: they count as used. */
    if (offset + count == bytes && clusters % 8 != 0) out[count - 1] |= (uint8_t)(0xFF << (clusters % 8));
    return 0;
}

void cv_ntfs_bitmap_close(cv_ntfs_bitmap* bitmap) {
    if (bitmap == NULL) return;
    ntfs_umount(bitmap->volume, 0);
    free(bitmap);
}
