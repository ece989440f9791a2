// Drives the token access layer of an installation folder for the layer's
// tests: copied beside libcvfob.so, it loads that copy (its run path starts
// at its own folder), reads one command per line and answers one line each.
// It ends at the end of its input.
//
//   where                         the file of the loaded layer
//   pid                           this process's id
//   devices                       status count array-address name:capabilities...
//   info <plug-in>                status display-name capabilities
//   open <plug-in> [settings]     status (the handle becomes the current one)
//   openhex <plug-in> <hex>       the same with settings given byte by byte ("-": none)
//   opennull                      status of opening without a plug-in name
//   close                         status
//   tokens [buffer bytes]         status count total name...
//   libinfo                       status manufacturer
//   select <token>, pin <pin>     status
//   pinentered                    status entered
//   call <request in hex>         CallServer: status bytes-read reply-in-hex
//   settings <plug-in> [settings] status new-settings-in-hex
//   event <plug-in>               status
//   translate <key>               the text
//   fork, forkexec                the pid of a child that sleeps, forked alone
//                                 or then running sleep(1)
#include <dlfcn.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "cvfob/call_server.h"
#include "cvfob/cvfob_api.h"
#include "cvfob/wire_records.h"

namespace {

std::string Hex(const uint8_t* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        text += kDigits[data[i] >> 4];
        text += kDigits[data[i] & 15];
    }
    return text.empty() ? "-" : text;
}

std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

class Harness {
public:
    ~Harness() {
        if (handle_ != nullptr) CvfobCloseDevice(handle_);
    }
    std::string Run(const std::string& command, std::istringstream& words) {
        std::ostringstream out;
        std::string argument;
        words >> argument;
        if (command == "where") {
            Dl_info info{};
            dladdr(reinterpret_cast<void*>(&CvfobGetDevices), &info);
            out << (info.dli_fname != nullptr ? info.dli_fname : "?");
        } else if (command == "pid") {
            out << ::getpid();
        } else if (command == "devices") {
            CvtDeviceInfo* devices = nullptr;
            int count = -1;
            out << CvfobGetDevices(&devices, &count) << ' ' << count << ' ' << static_cast<void*>(devices);
            for (int i = 0; devices != nullptr && i < count; ++i) {
                out << ' ' << devices[i].fileName << ':' << devices[i].capabilities;
            }
        } else if (command == "info") {
            CvtDeviceInfo info{};
            out << CvfobGetDeviceInfo(argument.c_str(), &info) << ' ' << info.displayName << ' ' << info.capabilities;
        } else if (command == "open") {
            std::string settings;
            words >> settings;
            out << CvfobOpenDevice(&handle_, nullptr, argument.c_str(), settings.data(),
                                   static_cast<int>(settings.size()), CVFOB_OP_SHOW_ERROR);
        } else if (command == "openhex") {
            std::string hex;
            words >> hex;
            const std::vector<uint8_t> settings = Bytes(hex);
            out << CvfobOpenDevice(&handle_, nullptr, argument.c_str(), settings.data(),
                                   static_cast<int>(settings.size()), CVFOB_OP_SHOW_ERROR);
        } else if (command == "opennull") {
            out << CvfobOpenDevice(&handle_, nullptr, nullptr, nullptr, 0, 0);
        } else if (command == "close") {
            out << CvfobCloseDevice(handle_);
            handle_ = nullptr;
        } else if (command == "tokens") {
            std::vector<CvtName> names(argument.empty() ? 16 : std::stoul(argument) / sizeof(CvtName) + 1);
            int count = -1, total = -1;
            const int size = argument.empty() ? int(names.size() * sizeof(CvtName)) : std::stoi(argument);
            out << CvfobGetTokens(handle_, nullptr, names.data(), size, &count, &total, CVFOB_OP_SHOW_ERROR) << ' '
                << count << ' ' << total;
            for (int i = 0; i < count; ++i) out << ' ' << names[i].name;
        } else if (command == "libinfo") {
            CvtLibraryInfo info{};
            out << CvfobGetLibraryInfo(handle_, &info) << ' ' << info.manufacturer;
        } else if (command == "select") {
            out << CvfobSelectToken(handle_, argument.c_str());
        } else if (command == "pin") {
            out << CvfobEnterPIN(handle_, argument.c_str());
        } else if (command == "pinentered") {
            int entered = -1;
            out << CvfobIsPINEntered(handle_, &entered) << ' ' << entered;
        } else if (command == "call") {
            const std::vector<uint8_t> request = Bytes(argument);
            std::vector<uint8_t> reply(cvfob::kMaxMessage);
            size_t read = 0;
            out << cvfob::CallServer(handle_, request.data(), request.size(), reply.data(), reply.size(), &read) << ' '
                << read << ' ' << Hex(reply.data(), read);
        } else if (command == "settings") {
            std::string settings;
            words >> settings;
            uint8_t chosen[512] = {};
            int size = 0;
            out << CvfobSettings(nullptr, argument.c_str(), settings.data(), int(settings.size()), chosen, &size)
                << ' ' << Hex(chosen, size_t(std::max(size, 0)));
        } else if (command == "event") {
            std::shared_ptr<cv::sync::NamedEvent> event;
            out << CvfobCreateEvent(&event, argument.c_str());
        } else if (command == "fork" || command == "forkexec") {
            const pid_t child = ::fork();
            if (child == 0) {
                if (command == "forkexec") ::execlp("sleep", "sleep", "600", nullptr);
                ::sleep(600);
                ::_exit(0);
            }
            out << child;
        } else if (command == "translate") {
            out << TranslateString(argument.c_str());
        } else {
            out << "unknown command " << command;
        }
        return out.str();
    }

private:
    CvfobHandle handle_ = nullptr;
};

}  // namespace

int main() {
    Harness harness;
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        std::cout << harness.Run(command, words) << std::endl;
    }
    return 0;
}
