#pragma once
// What the key manager dialog (103) decides and does, without its widgets:
// the state it shows after a refresh (exactly one token, or the no-token
// state), the entries of its object list, each holding the object's real
// name, and the commands on the selected object: delete, export to a key
// file, import from one (dialog 104), and the PIN change. All state is the
// dialog's own.
#include <optional>
#include <string>
#include <vector>

#include "cvwarden/key_token_port.h"
#include "cvwarden/key_types.h"

namespace cvwarden {

struct KeyListEntry {
    std::string text;  // as listed (the kind's format filled)
    ObjectName name;   // the object it stands for
};

struct KeyManagerView {
    bool tokenPresent = false;  // list 1041 and import 1034 enabled
    std::string deviceText;     // static 1040: "<plug-in>: <token>", or the no-token text
    std::string infoText;       // static 1071: memory and library version
    bool pinEnabled = false;    // 1031: the plug-in protects objects by PIN
    std::vector<KeyListEntry> entries;
};

class KeyManager {
public:
    // mode: bit 0 hides the new-key button, bit 1 offers the RSA kinds for import.
    KeyManager(KeyTokenPort& port, int mode);

    // Opens the device again and reads what the dialog shows.
    const KeyManagerView& Refresh();
    const KeyManagerView& view() const { return view_; }

    bool NewKeyVisible() const { return (mode_ & 1) == 0; }
    // The device the dialog works on (open while a token is shown).
    KeyTokenPort& port() { return port_; }
    // The configured plug-in's record, when it could be read at the last refresh.
    const std::optional<CvtDeviceInfo>& device() const { return device_; }
    // The plug-in can protect objects by the token's PIN.
    bool ProtectsObjects() const;
    // The kinds the import dialog offers, in the table's order.
    std::vector<const KeyObjectKind*> ImportKinds() const;

    // The commands. An entry out of range does nothing (false).
    void ChangePin();
    bool Delete(size_t entry);
    // Copies the object into a new 0600 key file at path, replacing an old one
    // only when the whole object was read and written. Told in a box.
    bool Export(size_t entry, const std::string& path);
    // Writes the file's bytes as the object letter + name ("B" is always
    // "SingleSignOn"); a file that is no regular file or of a size the kind
    // does not take is refused before anything is read. False keeps the
    // import dialog open.
    bool Import(const std::string& path, char letter, const std::string& name, bool pinProtected);

private:
    void EnterNoTokenState();
    void FillObjects(const std::string& token);

    KeyTokenPort& port_;
    int mode_;
    std::optional<CvtDeviceInfo> device_;
    KeyManagerView view_;
};

}  // namespace cvwarden
