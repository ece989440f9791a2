#pragma once
// Volume names: "\\?\Volume{GUID}\" as user mode writes them, "\??\Volume{GUID}"
// as the driver and the mount manager keep them. Both forms, with or without
// the trailing backslash and with hexadecimal digits of either case, name one
// volume: its GUID, kept in lower case. A partition's GUID is its GPT
// PARTUUID, or for an MBR partition a name-based (version 5) UUID of its
// PARTUUID ("xxxxxxxx-NN", the disk signature and the partition's number).
#include <optional>
#include <string>
#include <string_view>

namespace cv {

// The GUID of a volume name in any of its forms, lower case; nullopt for
// anything else.
std::optional<std::string> VolumeGuidOf(std::string_view name);

// The absolute path a name gives for a device named by path: "\??\",
// "\\?\", "\DosDevices\" or nothing in front of it. nullopt when what is
// left is no absolute path (or holds a NUL).
std::optional<std::string_view> DevicePathOfName(std::string_view name);

// "\??\Volume{guid}" and "\\?\Volume{guid}\" of a GUID as VolumeGuidOf gives it.
std::string NtVolumeName(std::string_view guid);
std::string DosVolumeName(std::string_view guid);

// The volume GUID of an MBR partition's PARTUUID ("1234abcd-01", any case):
// the version 5 UUID of its lower-case text in the product's namespace
// (kMbrVolumeNamespace). Empty when the PARTUUID is not of that shape.
std::string MbrVolumeGuid(std::string_view partUuid);

inline constexpr std::string_view kMbrVolumeNamespace = "bdd5bbff-a31a-43bc-88bb-e2d012ec6749";

}  // namespace cv
