#pragma once
// The tests' smart card: the card model's file system (ISO 7816-4 current
// folder and file, its native SELECT answer), the PIN file 1112 with retries,
// access conditions it enforces, and an EEPROM budget. Knobs make it answer
// as faulty cards do. Used in the tests' process (through the stand-in PC/SC
// table) and behind pcscd's virtual reader (vicc_card).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace cvt::cvcsp::test {

using Bytes = std::vector<uint8_t>;

struct CardKnobs {
    std::map<uint8_t, uint16_t> statusFor;   // instruction -> status word answered instead
    std::map<uint8_t, size_t> cutAnswerFor;  // instruction -> answer cut to so many bytes
    bool cyclicChain = false;                // the last file names the first as its next
    uint16_t chainEnd = 0x0000;              // the next-file identifier of the last file
    size_t atrSize = 17;
    int failAfter = -1;  // answer failSw to every command once so many were answered (-1: never)
    uint16_t failSw = 0x6581;
};

class VirtualCard {
public:
    // A card with the PKCS folders "ASEPKCS" and "PUBLIC", without "CV".
    VirtualCard();

    Bytes Atr() const;
    Bytes Process(const Bytes& command);
    // Power cycle: nothing selected, PIN no longer verified.
    void Reset();

    CardKnobs knobs;
    std::vector<Bytes> commands;  // every command received

    void SetPin(const std::string& pin, int retries);
    const std::string& pin() const { return pin_; }
    int retries() const { return retries_; }
    bool verified() const { return verified_; }
    void SetEepromFree(size_t bytes) { eepromFree_ = bytes; }
    // The object folder "CV" exists.
    bool HasObjectFolder() const;
    // Adds a file to "CV" (made when missing) at the chain's end, as another
    // program would; pinModes are the access modes that ask for the PIN.
    void AddForeignFile(uint16_t id, const Bytes& data, const std::set<uint8_t>& pinModes = {});
    // The files of "CV" in chain order, and one's contents.
    std::vector<uint16_t> ObjectFileIds() const;
    std::optional<Bytes> ObjectFile(uint16_t id) const;
    // Access modes of a file that ask for the PIN.
    std::set<uint8_t> PinModes(uint16_t id) const;

private:
    struct Node {
        uint16_t id = 0;
        std::string name;
        bool folder = false;
        size_t size = 0;
        Bytes data;
        std::set<uint8_t> pinModes;
        int parent = -1;
        std::vector<int> children;
    };

    Bytes Execute(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const Bytes& data, size_t le);
    Bytes Select(uint8_t p1, const Bytes& data);
    Bytes Describe(int node) const;
    Bytes CreateFile(uint8_t cla, const Bytes& data);
    Bytes Refused(int node, uint8_t mode) const;
    int Child(int folder, bool wantFolder, uint16_t id, const std::string* name) const;
    int Add(int parent, Node node);
    int ObjectFolder() const;
    int FolderNamed(const std::string& name) const;
    uint16_t NextOf(int node) const;
    uint16_t FirstFileOf(int folder) const;

    std::map<int, Node> nodes_;
    int nextHandle_ = 0;
    int currentFolder_ = 0;
    int currentFile_ = -1;
    std::string pin_ = "12345678";
    int retries_ = 3;
    int maxRetries_ = 3;
    bool verified_ = false;
    size_t eepromFree_ = 200000;
};

// A status word as two bytes.
Bytes Sw(uint16_t sw);

}  // namespace cvt::cvcsp::test
