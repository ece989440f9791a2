/*
 * Simulates a smart card that answers extended-length APDUs from a file tree held in nodes_, keyed
 * by integer handles with parent and child links; handle 0 is the master folder. Process logs each
 * command, applies the failure knobs, splits it with Parse and passes it to Execute. Execute
 * dispatches on the instruction to Select, CreateFile or the inline read, write, delete and PIN
 * cases. These share the selection in currentFolder_ and currentFile_, the PIN state in verified_
 * and retries_, and the free space in eepromFree_. The object-file accessors let tests seed and
 * inspect the ASEPKCS/PUBLIC/CV folder.
 */
#include "tokenplugins/cvcsp/tests/virtual_card.h"

#include <algorithm>

namespace cvt::cvcsp::test {

namespace {

constexpr uint16_t kMasterFile = 0x3F00;
constexpr uint16_t kOk = 0x9000;
constexpr uint16_t kWrongLength = 0x6700;
constexpr uint16_t kSecurity = 0x6982;
constexpr uint16_t kBlocked = 0x6983;
constexpr uint16_t kNoCurrentFile = 0x6986;
constexpr uint16_t kWrongData = 0x6A80;
constexpr uint16_t kNotFound = 0x6A82;
constexpr uint16_t kNoSpace = 0x6A84;
constexpr uint16_t kWrongP1P2 = 0x6A86;
constexpr uint16_t kExists = 0x6A89;
constexpr uint16_t kNameExists = 0x6A8A;
constexpr uint16_t kUnknownIns = 0x6D00;
// A read whose Le is at most this many bytes is served even when the file's read mode needs a PIN
// that has not been verified.
constexpr size_t kOpenHeader = 44;
constexpr uint8_t kRead = 0x01, kWrite = 0x04, kDelete = 0x40;  // the access modes the card checks

// Big-endian: bytes 3F 00 give 0x3F00. The caller must make sure at and at+1 are in range.
uint16_t Word(const Bytes& bytes, size_t at) { return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]); }

// Splits an extended-length command: data and Le (0 when absent). False for
// a malformed one.
bool Parse(const Bytes& command, Bytes& data, size_t& le) {
    data.clear();
    le = 0;
    // Header only: no data and no Le.
    if (command.size() == 4) return true;
    // Only the extended form is accepted, with byte 4 zero; a short command such as 00 B0 00 00 10
    // is rejected.
    if (command.size() < 7 || command[4] != 0) return false;
    const size_t length = Word(command, 5);
    if (command.size() == 7) {
        // An extended Le of 00 00 means 65536 bytes.
        le = length == 0 ? 65536 : length;
        return true;
    }
    // For example, 00 D0 00 00 00 00 03 AA BB CC is 10 = 7+3 bytes, giving data AA BB CC and no
    // Le. Two more bytes 00 10 make it 12 = 9+3 bytes with Le 16.
    if (command.size() != 7 + length && command.size() != 9 + length) return false;
    data.assign(command.begin() + 7, command.begin() + 7 + static_cast<long>(length));
    if (command.size() == 9 + length) le = Word(command, 7 + length);
    return true;
}

}  // namespace

// Splits a status word into its two bytes, high byte first.
Bytes Sw(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

// Later code treats handle 0 as the master folder, so the master must be the first node added. The
// CV object folder does not exist yet; AddForeignFile or a CREATE FILE command makes it.
VirtualCard::VirtualCard() {
    Node master;
    master.id = kMasterFile;
    master.folder = true;
    Add(-1, master);
    Node pinFile;
    pinFile.id = 0x1112;
    pinFile.size = 16;
    Add(0, pinFile);
    Node pkcs;
    pkcs.id = 0x5015;
    pkcs.name = "ASEPKCS";
    pkcs.folder = true;
    const int pkcsFolder = Add(0, pkcs);
    Node publicFolder;
    publicFolder.id = 0x5016;
    publicFolder.name = "PUBLIC";
    publicFolder.folder = true;
    Add(pkcsFolder, publicFolder);
}

// Handles are only ever taken from nextHandle_, so a deleted node's handle is not reused. A parent
// of -1 marks the root.
int VirtualCard::Add(int parent, Node node) {
    const int handle = nextHandle_++;
    node.parent = parent;
    nodes_[handle] = node;
    if (parent >= 0) nodes_[parent].children.push_back(handle);
    return handle;
}

// Four fixed bytes, then filler up to knobs.atrSize: size 6 gives 3B 8F 80 01 45 46. A size of
// four or less still gives the four fixed bytes.
Bytes VirtualCard::Atr() const {
    Bytes atr{0x3B, 0x8F, 0x80, 0x01};
    while (atr.size() < knobs.atrSize) atr.push_back(static_cast<uint8_t>(0x41 + atr.size()));
    return atr;
}

// Files, the PIN and the retry counter are kept; only the selection returns to the master, and the
// PIN must be verified again.
void VirtualCard::Reset() {
    currentFolder_ = 0;
    currentFile_ = -1;
    verified_ = false;
}

// Sets both the current and the maximum retry count; a correct VERIFY or CHANGE restores the
// current count to the maximum.
void VirtualCard::SetPin(const std::string& pin, int retries) {
    pin_ = pin;
    retries_ = maxRetries_ = retries;
}

// Returns the first child of the wanted kind that matches by name when name is given (the id is
// then ignored), or by id otherwise; -1 when none matches.
int VirtualCard::Child(int folder, bool wantFolder, uint16_t id, const std::string* name) const {
    for (int child : nodes_.at(folder).children) {
        const Node& node = nodes_.at(child);
        if (node.folder == wantFolder && (name != nullptr ? node.name == *name : node.id == id)) return child;
    }
    return -1;
}

// Walks ASEPKCS, then PUBLIC, then CV from the master; a missing step yields -1.
int VirtualCard::ObjectFolder() const {
    const std::string names[] = {"ASEPKCS", "PUBLIC", "CV"};
    int folder = 0;
    for (const std::string& name : names) {
        if (folder < 0) return -1;
        folder = Child(folder, true, 0, &name);
    }
    return folder;
}

// Folder names are unique on the card: a name selects its folder from anywhere.
int VirtualCard::FolderNamed(const std::string& name) const {
    for (const auto& [handle, node] : nodes_) {
        if (node.folder && node.name == name) return handle;
    }
    return -1;
}

bool VirtualCard::HasObjectFolder() const { return ObjectFolder() >= 0; }

// The CV folder is created under PUBLIC with id 0984 and 8192 bytes, and this file's size is its
// data length. None of this is charged to eepromFree_, and a later write cannot grow the file
// beyond that length.
void VirtualCard::AddForeignFile(uint16_t id, const Bytes& data, const std::set<uint8_t>& pinModes) {
    if (!HasObjectFolder()) {
        Node cv;
        cv.id = 0x0984;
        cv.name = "CV";
        cv.folder = true;
        cv.size = 8192;
        const std::string publicName = "PUBLIC", pkcsName = "ASEPKCS";
        Add(Child(Child(0, true, 0, &pkcsName), true, 0, &publicName), cv);
    }
    Node file;
    file.id = id;
    file.size = data.size();
    file.data = data;
    file.pinModes = pinModes;
    Add(ObjectFolder(), file);
}

// Lists every child of the object folder in the order added, including the ids of any subfolders.
std::vector<uint16_t> VirtualCard::ObjectFileIds() const {
    std::vector<uint16_t> ids;
    if (!HasObjectFolder()) return ids;
    for (int child : nodes_.at(ObjectFolder()).children) ids.push_back(nodes_.at(child).id);
    return ids;
}

std::optional<Bytes> VirtualCard::ObjectFile(uint16_t id) const {
    if (!HasObjectFolder()) return std::nullopt;
    const int file = Child(ObjectFolder(), false, id, nullptr);
    if (file < 0) return std::nullopt;
    return nodes_.at(file).data;
}

std::set<uint8_t> VirtualCard::PinModes(uint16_t id) const {
    const int file = HasObjectFolder() ? Child(ObjectFolder(), false, id, nullptr) : -1;
    return file < 0 ? std::set<uint8_t>{} : nodes_.at(file).pinModes;
}

// Returns the id of the folder's first file, skipping subfolders, or knobs.chainEnd when it has
// none.
uint16_t VirtualCard::FirstFileOf(int folder) const {
    for (int child : nodes_.at(folder).children) {
        if (!nodes_.at(child).folder) return nodes_.at(child).id;
    }
    return knobs.chainEnd;
}

// With children file A, folder F and file B, NextOf(A) is B. NextOf(B) is knobs.chainEnd, or A
// when knobs.cyclicChain is set.
uint16_t VirtualCard::NextOf(int node) const {
    const std::vector<int>& siblings = nodes_.at(nodes_.at(node).parent).children;
    auto at = std::find(siblings.begin(), siblings.end(), node);
    for (++at; at != siblings.end(); ++at) {
        if (!nodes_.at(*at).folder) return nodes_.at(*at).id;
    }
    return knobs.cyclicChain ? FirstFileOf(nodes_.at(node).parent) : knobs.chainEnd;
}

// The native SELECT answer: status bytes first, the length at 4-5, the next
// file at 19-20, a folder's first file at 23-24.
Bytes VirtualCard::Describe(int handle) const {
    const Node& node = nodes_.at(handle);
    Bytes answer = Sw(kOk);
    answer.resize(25, 0);
    // A folder reports its reserved size and a file its current data length, cut to 16 bits.
    const uint16_t length = static_cast<uint16_t>(node.folder ? node.size : node.data.size());
    answer[4] = static_cast<uint8_t>(length >> 8);
    answer[5] = static_cast<uint8_t>(length);
    // Folders and the master get knobs.chainEnd here, so only files carry a next-file link.
    const uint16_t next = node.folder || node.parent < 0 ? knobs.chainEnd : NextOf(handle);
    answer[19] = static_cast<uint8_t>(next >> 8);
    answer[20] = static_cast<uint8_t>(next);
    const uint16_t first = node.folder ? FirstFileOf(handle) : knobs.chainEnd;
    answer[23] = static_cast<uint8_t>(first >> 8);
    answer[24] = static_cast<uint8_t>(first);
    return answer;
}

Bytes VirtualCard::Select(uint8_t p1, const Bytes& data) {
    int found = -1;
    if (p1 == 0x00 && data.size() == 2) {
        // P1 00 selects a subfolder of the current folder by id; 3F00 reaches the master from
        // anywhere.
        found = Word(data, 0) == kMasterFile ? 0 : Child(currentFolder_, true, Word(data, 0), nullptr);
    } else if (p1 == 0x04) {
        // P1 04 selects a folder by its name, from anywhere on the card.
        found = FolderNamed(std::string(data.begin(), data.end()));
    } else if (p1 == 0x02 && data.size() == 2) {
        // P1 02 selects a file in the current folder only.
        found = Child(currentFolder_, false, Word(data, 0), nullptr);
    } else {
        return Sw(kWrongP1P2);
    }
    if (found < 0) return Sw(kNotFound);
    // Selecting a folder clears the current file; selecting a file keeps the current folder.
    if (nodes_[found].folder) {
        currentFolder_ = found;
        currentFile_ = -1;
    } else {
        currentFile_ = found;
    }
    return Describe(found);
}

Bytes VirtualCard::Refused(int node, uint8_t mode) const {
    // An empty result means allowed; a mode that is not in the file's pinModes is open whether or
    // not the PIN was verified.
    return nodes_.at(node).pinModes.count(mode) != 0 && !verified_ ? Sw(kSecurity) : Bytes{};
}

Bytes VirtualCard::CreateFile(uint8_t cla, const Bytes& data) {
    Node node;
    // A folder takes a two-byte id and a two-byte size, then a name of at least one byte; the name
    // must not be in use anywhere on the card.
    if (cla == 0x80) {  // a folder: identifier, size, name
        if (data.size() < 5) return Sw(kWrongData);
        node.folder = true;
        node.id = Word(data, 0);
        node.size = Word(data, 2);
        node.name.assign(data.begin() + 4, data.end());
        if (FolderNamed(node.name) >= 0) return Sw(kNameExists);
    } else {  // a file: 85 81 37, identifier, 00 00, size, access groups
        if (data.size() < 9 || data[0] != 0x85) return Sw(kWrongData);
        node.id = Word(data, 3);
        node.size = Word(data, 7);
        // Each access group is 80 81 01, a mode byte and a condition byte. Condition 9E with 01 10
        // at offsets 6 and 7 is eight bytes long and puts the mode under the PIN. Conditions 90 or
        // 97 with 00 at offset 6 are seven bytes long and leave the mode open. Anything else is
        // wrong data.
        for (size_t at = 9; at < data.size();) {
            if (data.size() - at < 7 || data[at] != 0x80 || data[at + 1] != 0x81 || data[at + 2] != 0x01) {
                return Sw(kWrongData);
            }
            const uint8_t mode = data[at + 3];
            const uint8_t condition = data[at + 4];
            if (condition == 0x9E && data.size() - at >= 8 && data[at + 6] == 0x01 && data[at + 7] == 0x10) {
                node.pinModes.insert(mode);
                at += 8;
            } else if ((condition == 0x90 || condition == 0x97) && data[at + 6] == 0x00) {
                at += 7;
            } else {
                return Sw(kWrongData);
            }
        }
    }
    // Ids must be unique among all children of the current folder, folders and files alike.
    for (int child : nodes_[currentFolder_].children) {
        if (nodes_[child].id == node.id) return Sw(kExists);
    }
    // Folders and files both use up free space, and only deleting a file gives it back.
    if (node.size > eepromFree_) return Sw(kNoSpace);
    eepromFree_ -= node.size;
    const int handle = Add(currentFolder_, node);
    // A new file becomes the current file, but a new folder does not become the current folder.
    if (!node.folder) currentFile_ = handle;
    return Sw(kOk);
}

Bytes VirtualCard::Execute(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, size_t le) {
    switch (ins) {
        case 0xA4: return Select(p1, data);
        case 0x44:
        case 0xCA:
        // These instructions are accepted with 9000 and have no effect.
        case 0x8A: return Sw(kOk);
        case 0xB0: {
            if (currentFile_ < 0) return Sw(kNoCurrentFile);
            // Our read condition guards the data after the object header.
            if (Bytes refused = Refused(currentFile_, kRead); !refused.empty() && le > kOpenHeader) return refused;
            const Bytes& contents = nodes_[currentFile_].data;
            // Returns min(Le, length) bytes from the start of the file, because P1 and P2 are
            // ignored. A 10-byte file read with Le 16 gives its 10 bytes and 62 82. With no Le, Le
            // is 0 and only 90 00 comes back.
            Bytes answer(contents.begin(), contents.begin() + static_cast<long>(std::min(le, contents.size())));
            const Bytes sw = Sw(le > contents.size() ? 0x6282 : kOk);
            answer.insert(answer.end(), sw.begin(), sw.end());
            return answer;
        }
        case 0xD0: {
            if (currentFile_ < 0) return Sw(kNoCurrentFile);
            if (Bytes refused = Refused(currentFile_, kWrite); !refused.empty()) return refused;
            // The command data replaces the whole contents, and it may not exceed the size given
            // at creation.
            if (data.size() > nodes_[currentFile_].size) return Sw(kNoSpace);
            nodes_[currentFile_].data = data;
            return Sw(kOk);
        }
        case 0xE0: return CreateFile(cla, data);
        case 0xE4: {
            // Deletes by a two-byte id, and only files in the current folder; their size is
            // returned to free space.
            if (data.size() != 2) return Sw(kWrongLength);
            const int file = Child(currentFolder_, false, Word(data, 0), nullptr);
            if (file < 0) return Sw(kNotFound);
            if (Bytes refused = Refused(file, kDelete); !refused.empty()) return refused;
            eepromFree_ += nodes_[file].size;
            auto& siblings = nodes_[currentFolder_].children;
            siblings.erase(std::find(siblings.begin(), siblings.end(), file));
            nodes_.erase(file);
            if (currentFile_ == file) currentFile_ = -1;
            return Sw(kOk);
        }
        case 0x20: {
            if (p2 != 0x80) return Sw(kWrongP1P2);
            // A blocked PIN is refused before the comparison, so a correct PIN cannot unblock it.
            if (retries_ == 0) return Sw(kBlocked);
            if (std::string(data.begin(), data.end()) == pin_) {
                verified_ = true;
                retries_ = maxRetries_;
                return Sw(kOk);
            }
            verified_ = false;
            --retries_;
            // The low nibble holds the tries left: with 3, one wrong PIN answers 63 C2. After the
            // last try the next VERIFY gets 69 83.
            return Sw(static_cast<uint16_t>(0x63C0 | retries_));
        }
        case 0x24: {
            if (p1 != 0x01 || p2 != 0x80) return Sw(kWrongP1P2);
            if (!verified_) return Sw(kSecurity);
            // The data must be 81 81, the length of the new PIN, then the PIN itself, for example
            // 81 81 04 31 32 33 34. Verification stays in force afterwards.
            if (data.size() < 3 || data[0] != 0x81 || data[1] != 0x81 || data[2] != data.size() - 3) {
                return Sw(kWrongData);
            }
            pin_.assign(data.begin() + 3, data.end());
            retries_ = maxRetries_;
            return Sw(kOk);
        }
        default: return Sw(kUnknownIns);
    }
}

Bytes VirtualCard::Process(const Bytes& command) {
    commands.push_back(command);
    // Each command is logged first, even when it fails. A positive failAfter lets that many
    // commands through; at 0 every command gets knobs.failSw. A negative value never fails.
    if (knobs.failAfter == 0) return Sw(knobs.failSw);
    if (knobs.failAfter > 0) --knobs.failAfter;
    Bytes data;
    size_t le = 0;
    if (!Parse(command, data, le)) return Sw(kWrongLength);
    // Parse rejects anything shorter than four bytes, so the header bytes read here exist.
    const uint8_t ins = command[1];
    // A forced status is returned without running the command, so the card's state does not
    // change.
    if (auto forced = knobs.statusFor.find(ins); forced != knobs.statusFor.end()) return Sw(forced->second);
    Bytes answer = Execute(command[0], ins, command[2], command[3], data, le);
    // An answer longer than the configured length is cut to it, and this can drop the status
    // bytes.
    if (auto cut = knobs.cutAnswerFor.find(ins); cut != knobs.cutAnswerFor.end() && cut->second < answer.size()) {
        answer.resize(cut->second);
    }
    return answer;
}

}  // namespace cvt::cvcsp::test
