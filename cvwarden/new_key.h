#pragma once
// What the new-key dialogs (105 and 106) decide and do, without widgets: which
// targets and options are open, the partition key's algorithms and password,
// and making the key: an image key of 64 random bytes or a partition key
// packet, built in locked memory, written to a token object or a key file.
#include <optional>
#include <string>
#include <string_view>

#include "cvwarden/key_token_port.h"
#include "cvwarden/partition_algorithms.h"
#include "volume/keys/secure_memory.h"

namespace cvwarden {

inline constexpr uint32_t kMaxPartitionPassword = 511;

// What dialog 105 holds.
struct NewKeyRequest {
    bool partition = false;  // 1037, else the image key 1053
    bool toToken = true;     // 1050, else the file 1052
    std::string name;        // 1043, without the type letter
    bool pinProtected = false;
    std::string path;  // 1042
};

struct NewKeyEnabling {
    bool tokenTarget = false;        // 1050 may be chosen
    bool toToken = false;            // the token target is chosen
    bool file = false;               // 1042 and browse 1035
    bool name = false;               // 1043
    bool pin = false;                // 1051
    bool partitionSettings = false;  // 1055
    bool ok = false;
};

class NewKey {
public:
    // token: the key manager's port when it has a device open, else null
    // (only files are possible); device: the configured plug-in's record.
    NewKey(KeyTokenPort* token, std::optional<CvtDeviceInfo> device, PartitionAlgorithms algorithms);

    // The enabling rules for the request's choices.
    NewKeyEnabling Enabling(const NewKeyRequest& request) const;
    // Whether the cipher host offers anything to make keys with.
    bool HasCiphers() const { return !algorithms_.ciphers.empty(); }

    const PartitionAlgorithms& algorithms() const { return algorithms_; }
    bool passwordWanted() const { return passwordWanted_; }

    // Dialog 106's OK: the positions in the key, data and hash lists, and the
    // password when one is wanted. An empty password or a confirmation that
    // differs changes nothing.
    enum class PasswordCheck { kAccepted, kEmpty, kMismatch };
    PasswordCheck SetPartitionChoices(int key, int data, int hash, bool usePassword, std::string_view password,
                                      std::string_view confirmation);

    // Makes the key and writes it; false (after any message) keeps the
    // dialog open. Key bytes never leave locked memory and are wiped.
    bool Create(const NewKeyRequest& request);

private:
    bool BuildPartitionKey(cv::volume::CSecureMemory& buffer);
    bool WriteFile(const std::string& path, const uint8_t* data, uint32_t size);

    KeyTokenPort* token_;
    std::optional<CvtDeviceInfo> device_;
    PartitionAlgorithms algorithms_;
    bool passwordWanted_ = false;
    cv::volume::CSecureMemory password_;
    uint32_t passwordLength_ = 0;
};

}  // namespace cvwarden
