/*
 * Decides whether a key opens a partition by decrypting a copy of the volume's first sectors and
 * testing the result with IsPlainStart. Probe reads the start once into locked memory. Then, for
 * each candidate scramble flag in order, DecryptsPlain builds a fresh crypt context from a copy of
 * the key carrying that flag and decrypts a scratch copy of those bytes. ProbeKey tries only the
 * key's own flags, on a copy, so the caller's key is left as it was; ProbeKeyScrambleFlags tries 0
 * then 1 and leaves the flag that fits in the caller's key.
 */
#include "volume/partition/key_probe.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "platform/base/win32_errors.h"
#include "platform/memory/locked_memory.h"
#include "volume/image_log.h"
#include "volume/partition/plain_probe.h"

namespace cv::volume {
namespace {

// Whether the start decrypts under the key with these flags to a plain one.
bool DecryptsPlain(const ImageKeyMaterial& key, uint32_t flags, std::span<const uint8_t> start, uint32_t sectors,
                   mem::LockedBuffer& scratch) {
    // Only this copy carries the flags under test, and it is wiped as soon as the context has been
    // made from it.
    ImageKeyMaterial material = key;
    material.ScrambleFlags = flags;
    ImageCryptContext context{};
    const int created = Image_CreatePartitionCryptContext(&material, &context);
    mem::SecureWipe(&material, sizeof material);
    if (created != 0) {
        CV_LOG(ImageLogger(), "Image_CreateCryptContext returns %d, scrambleFlags=%d\n", created, int(flags));
        return false;
    }
    // Each try decrypts a fresh copy in scratch: decrypting the start in place would hand the
    // second flag bytes the first try had already changed.
    std::memcpy(scratch.data(), start.data(), start.size());
    const int decrypted = Image_DecryptSectors(&context, scratch.data(), sectors, 0);
    Image_DestroyCryptContext(&context);
    if (decrypted != 0) {
        CV_LOG(ImageLogger(), "Image_DecryptSectors returns %d, scrambleFlags=%d\n", decrypted, int(flags));
    }
    // A failed decryption counts as not plain; scratch is wiped either way because it may hold
    // plaintext.
    const bool plain = decrypted == 0 && IsPlainStart(std::span(scratch.data(), start.size()));
    scratch.Wipe();
    return plain;
}

KeyProbe Probe(const files::File& volume, const VolumeGeometry& geometry, ImageKeyMaterial& key,
               std::span<const uint32_t> flagsToTry) {
    const uint32_t sectors = PlainProbeSectors(geometry);
    const size_t bytes = size_t(sectors) * geometry.sectorSize;
    // Zero bytes, as from a volume of zero sectors, leaves nothing to test and is reported as
    // unreadable.
    if (bytes == 0) return KeyProbe::kUnreadable;
    mem::LockedBuffer start(bytes);
    mem::LockedBuffer scratch(bytes);
    if (!start.valid() || !scratch.valid()) return KeyProbe::kNoMemory;
    size_t done = 0;
    // A short read is treated like a failed one: the probe needs the whole start.
    if (volume.ReadAt(0, start.data(), bytes, &done) != win32::kSuccess || done != bytes) {
        CV_LOG(ImageLogger(), "Failed to access volume for checking key\n");
        return KeyProbe::kUnreadable;
    }
    // The first flag that fits wins, so the order of flagsToTry decides between two that both fit.
    for (const uint32_t flags : flagsToTry) {
        if (DecryptsPlain(key, flags, std::span(start.data(), bytes), sectors, scratch)) {
            key.ScrambleFlags = flags;
            return KeyProbe::kFits;
        }
    }
    return KeyProbe::kWrongKey;
}

}  // namespace

uint32_t PlainProbeSectors(const VolumeGeometry& geometry) {
    // With the 512 KiB cap, 4096-byte sectors give 128 sectors, while a volume of only 100 sectors
    // gives 100.
    return uint32_t(std::min<uint64_t>(kPlainProbeBytes / geometry.sectorSize, geometry.totalSectors));
}

KeyProbe ProbeKey(const files::File& volume, const VolumeGeometry& geometry, const ImageKeyMaterial& key) {
    ImageKeyMaterial material = key;
    const uint32_t flags[] = {key.ScrambleFlags};
    const KeyProbe probe = Probe(volume, geometry, material, flags);
    mem::SecureWipe(&material, sizeof material);
    return probe;
}

KeyProbe ProbeKeyScrambleFlags(const files::File& volume, const VolumeGeometry& geometry, ImageKeyMaterial& key) {
    constexpr uint32_t kFlags[] = {0, 1};
    return Probe(volume, geometry, key, kFlags);
}

}  // namespace cv::volume
