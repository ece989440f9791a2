#pragma once
// A token in memory behind the key manager's port, answering as a test
// sets it, a key file chooser that answers with paths, and the check that
// each listed entry acts on its own object.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cvwarden/key_file_chooser.h"
#include "cvwarden/key_manager.h"
#include "cvwarden/key_token_port.h"

namespace cvwarden::testing {

class MemoryTokenPort : public KeyTokenPort {
public:
    void SetParent(QWidget* window) override { parent = window; }
    bool Reopen() override {
        ++opens;
        parentsAtOpen.push_back(parent);
        open = configured;
        return open;
    }
    void Close() override { open = false; }
    bool IsOpen() const override { return open; }
    bool DeviceInfo(CvtDeviceInfo& info) override {
        info = CvtDeviceInfo{};
        std::strcpy(info.fileName, "pkcs11.so");
        std::strcpy(info.displayName, "PKCS #11");
        info.capabilities = capabilities;
        return deviceReadable;
    }
    CvtStatus Tokens(std::vector<std::string>& names, int& total) override {
        names.assign(tokens.begin(), tokens.begin() + std::min<size_t>(tokens.size(), 1));
        total = int(tokens.size());
        return CVT_OK;
    }
    CvtStatus SelectToken(const std::string& token) override { return token == tokens.at(0) ? CVT_OK : CVT_ERROR; }
    bool LibraryInfo(CvtLibraryInfo& info) override {
        std::strcpy(info.version, "2.6");
        return true;
    }
    CvtStatus TokenInfo(CvtTokenInfo& info) override {
        info = CvtTokenInfo{32768, 10240};
        return tokenInfo;
    }
    CvtStatus Objects(std::vector<uint8_t>& nameSlots, int& count) override {
        nameSlots = rawSlots;
        for (const auto& [name, data] : objects) {
            CvtName slot{};
            std::memcpy(slot.name, name.data(), std::min(name.size(), sizeof slot.name));
            nameSlots.insert(nameSlots.end(), slot.name, slot.name + sizeof slot.name);
        }
        count = int(nameSlots.size() / sizeof(CvtName));
        return CVT_OK;
    }
    CvtStatus ObjectSize(const ObjectName& name, int& size) override {
        touched.push_back(name.name);
        if (!objects.contains(name.name)) return CVT_NOT_FOUND;
        size = reportedSize >= 0 ? reportedSize : int(objects[name.name].size());
        return CVT_OK;
    }
    CvtStatus ReadObject(const ObjectName& name, cv::volume::CSecureMemory& data, int& size) override {
        if (!objects.contains(name.name)) return CVT_NOT_FOUND;
        const std::vector<uint8_t>& value = objects[name.name];
        std::memcpy(data.data(), value.data(), std::min<size_t>(value.size(), data.size()));
        size = secondSize >= 0 ? secondSize : int(value.size());
        return CVT_OK;
    }
    CvtStatus WriteObject(const ObjectName& name, const uint8_t* data, uint32_t size, uint32_t flags) override {
        written.push_back({name.name, flags});
        objects[name.name].assign(data, data + size);
        return CVT_OK;
    }
    CvtStatus DeleteObject(const ObjectName& name) override {
        touched.push_back(name.name);
        return objects.erase(name.name) == 1 ? CVT_OK : CVT_NOT_FOUND;
    }
    CvtStatus ChangePin() override {
        ++pinChanges;
        return CVT_OK;
    }

    // Answers.
    bool configured = true;
    bool deviceReadable = true;
    uint32_t capabilities = CVT_CAP_PROTECTED_OBJECTS;
    std::vector<std::string> tokens{"road"};
    CvtStatus tokenInfo = CVT_OK;
    std::map<std::string, std::vector<uint8_t>> objects;
    std::vector<uint8_t> rawSlots;  // nameSlots listed before the objects' own
    int reportedSize = -1;          // what the size query says, when set
    int secondSize = -1;            // what the read says, when set
    // Calls.
    QWidget* parent = nullptr;
    bool open = false;
    int opens = 0;
    std::vector<QWidget*> parentsAtOpen;  // the owner of the layer's boxes at each open
    int pinChanges = 0;
    std::vector<std::string> touched;
    std::vector<std::pair<std::string, uint32_t>> written;
};

class FixedChooser : public KeyFileChooser {
public:
    FixedChooser() { SetKeyFileChooser(this); }
    ~FixedChooser() override { SetKeyFileChooser(nullptr); }
    bool ChooseOpen(QWidget*, QString& path) override { return Answer(path); }
    bool ChooseSave(QWidget*, const char*, QString& path) override { return Answer(path); }
    QString answer;  // empty: cancelled
    int asked = 0;

private:
    bool Answer(QString& path) {
        ++asked;
        path = answer;
        return !answer.isEmpty();
    }
};

// Deletes every listed entry, the last first: each deletes exactly its own
// object, whatever its text shows, and none is left.
inline void ExpectEachEntryDeletesItsObject(KeyManager& manager, const MemoryTokenPort& port) {
    const KeyManagerView& view = manager.view();
    for (size_t entry = view.entries.size(); entry-- > 0;) {
        const std::string name = view.entries[entry].name.name;
        EXPECT_TRUE(manager.Delete(entry)) << name;
        EXPECT_EQ(port.touched.back(), name);
    }
    EXPECT_TRUE(port.objects.empty());
}

}  // namespace cvwarden::testing
