#include "platform/mountmgr/ntfs_bitmap_reader.h"

#include <errno.h>
#include <stdlib.h>

#include <ntfs-3g/attrib.h>
#include <ntfs-3g/logging.h>
#include <ntfs-3g/volume.h>

int cv_read_ntfs_bitmap(const char* device, uint32_t* cluster_size, uint64_t* clusters, uint8_t** bitmap,
                        size_t* length) {
    /* The library's own messages would go to the caller's standard error. */
    ntfs_log_set_handler(ntfs_log_handler_null);
    ntfs_volume* volume = ntfs_mount(device, NTFS_MNT_RDONLY);
    if (volume == NULL) return errno != 0 ? errno : EIO;
    int result = 0;
    const s64 count = volume->nr_clusters;
    const size_t bytes = count > 0 ? (size_t)((count + 7) / 8) : 0;
    uint8_t* bits = bytes != 0 ? calloc(bytes, 1) : NULL;
    if (bits == NULL) {
        result = bytes != 0 ? ENOMEM : EMEDIUMTYPE;
    } else if (ntfs_attr_pread(volume->lcnbmp_na, 0, (s64)bytes, bits) != (s64)bytes) {
        result = errno != 0 ? errno : EIO;
        free(bits);
    } else {
        /* Bits past the last cluster are no clusters: they count as used. */
        if (count % 8 != 0) bits[bytes - 1] |= (uint8_t)(0xFF << (count % 8));
        *cluster_size = volume->cluster_size;
        *clusters = (uint64_t)count;
        *bitmap = bits;
        *length = bytes;
    }
    ntfs_umount(volume, 0);
    return result;
}
