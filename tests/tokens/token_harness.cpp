// Drives the token access layer of an installation folder for the layer's
// tests: copied beside libcvfob.so, it loads that copy (its run path starts
// at its own folder), reads one command per line and answers one line each.
// It ends at the end of its input.
//
// Started with the argument "gui" it has a QApplication (offscreen) and runs
// every command on its GUI thread from the event loop, so commands that
// answer dialogs run while another command waits in one. "onthread" runs a
// command on a thread of its own; its answer comes when it is done.
//
// Flags default to 0; "-" stands for no argument (a null pointer).
//
//   where                         the file of the loaded layer
//   pid                           this process's id
//   devices                       status count array-address name:capabilities...
//   info <plug-in>                status display-name capabilities
//   open <plug-in> [settings]     status (the handle becomes the current one)
//   openhex <plug-in> <hex>       the same with settings given byte by byte ("-": none)
//   opennull                      status of opening without a plug-in name
//   close                         status
//   tokens [buffer bytes] [flags] status count total name... (flags default 4)
//   libinfo                       status manufacturer
//   select <token>, pin <pin>     status
//   pinentered                    status entered
//   forget                        status
//   tokeninfo [flags]             status total free
//   objects [buffer bytes] [flags]  status count total name...
//   objflags <object> [flags]     status flags
//   setflags <object> <flags word> [flags]  status
//   read <object> [buffer bytes] [flags] [-]  status size flags buffer-in-hex
//                                 (the buffer, 4 bytes longer than given,
//                                 starts filled with ee, the flag word with
//                                 77; "-": no flag word)
//   write <object> <data hex> [object flags] [flags]  status
//   writesize <object> <bytes> [flags]  status of writing that many bytes
//   delete <object> [flags]       status
//   init [flags]                  status
//   changepin <new PIN, - or ""> [flags]  status
//   call <request in hex>         CallServer: status bytes-read reply-in-hex
//   settings <plug-in> [settings] status new-settings-in-hex
//   settingshex <plug-in> <hex>   the same with settings given byte by byte
//   event <plug-in>               status
//   watch <plug-in>               counts the pulses of its event from now on: status
//   pulses                        the pulses counted
//   note <plug-in>                notes the pulses of its event: status
//   waitnoted                     waits for a pulse since the note: "pulsed"
//   translate <key>               the text
//   dialog                        the dialog or box on top (dialog_driver.h)
//   fill <id> [text]              types into an edit: ok or none
//   press <id>                    presses a button: ok or none
//   edits                         the edits of the dialog on top
//   onthread <command...>         the command on a thread of its own
//   fork, forkexec                the pid of a child that sleeps, forked alone
//                                 or then running sleep(1)
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <atomic>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cvfob/call_server.h"
#include "cvfob/cvfob_api.h"
#include "tests/support/dialog_driver.h"
#include "cvfob/wire_records.h"
#include "platform/sync/named_objects.h"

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

// The next word as a number, or the fallback when there is none.
uint32_t Number(std::istringstream& words, uint32_t fallback) {
    std::string word;
    return words >> word ? uint32_t(std::stoul(word, nullptr, 0)) : fallback;
}

// Answers are written whole, one line each, whichever thread gives them.
void Print(const std::string& answer) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::cout << answer << std::endl;
}

// Counts the pulses of a token-change event in a thread of its own.
class PulseCounter {
public:
    explicit PulseCounter(std::shared_ptr<cv::sync::NamedEvent> event)
        : event_(std::move(event)), stop_(cv::sync::CreateEvent("", true, false)) {
        // Noted before the command answers: every pulse from then on counts.
        event_->NotePulses();
        thread_ = std::thread([this] {
            while (cv::sync::WaitForMultiple({stop_.get(), event_.get()}, false, cv::sync::kInfinite) ==
                   cv::sync::kWaitObject0 + 1) {
                event_->NotePulses();
                ++count_;
            }
        });
    }
    ~PulseCounter() {
        stop_->Set();
        thread_.join();
    }
    int count() const { return count_; }

private:
    std::shared_ptr<cv::sync::NamedEvent> event_, stop_;
    std::atomic<int> count_{0};
    std::thread thread_;
};

class Harness {
public:
    ~Harness() {
        for (std::thread& thread : threads_) thread.join();
        if (handle_ != nullptr) CvfobCloseDevice(handle_);
    }

    std::string Run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "onthread") {
            std::string rest;
            std::getline(words >> std::ws, rest);
            threads_.emplace_back([this, rest] { Print(Run(rest)); });
            return {};
        }
        std::ostringstream out;
        if (!RunDevice(command, words, out) && !RunObject(command, words, out) && !RunEvent(command, words, out) &&
            !RunDialog(command, words, out)) {
            out << "unknown command " << command;
        }
        return out.str();
    }

private:
    bool RunDevice(const std::string& command, std::istringstream& words, std::ostringstream& out) {
        std::string argument;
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
            words >> argument;
            CvtDeviceInfo info{};
            out << CvfobGetDeviceInfo(argument.c_str(), &info) << ' ' << info.displayName << ' ' << info.capabilities;
        } else if (command == "open") {
            std::string settings;
            words >> argument >> settings;
            out << CvfobOpenDevice(&handle_, nullptr, argument.c_str(), settings.data(),
                                   static_cast<int>(settings.size()), CVFOB_OP_SHOW_ERROR);
        } else if (command == "openhex") {
            std::string hex;
            words >> argument >> hex;
            const std::vector<uint8_t> settings = Bytes(hex);
            out << CvfobOpenDevice(&handle_, nullptr, argument.c_str(), settings.data(),
                                   static_cast<int>(settings.size()), CVFOB_OP_SHOW_ERROR);
        } else if (command == "opennull") {
            out << CvfobOpenDevice(&handle_, nullptr, nullptr, nullptr, 0, 0);
        } else if (command == "close") {
            out << CvfobCloseDevice(handle_);
            handle_ = nullptr;
        } else if (command == "tokens") {
            words >> argument;
            const bool sized = !argument.empty() && argument != "-";
            std::vector<CvtName> names(sized ? std::stoul(argument) / sizeof(CvtName) + 1 : 16);
            int count = -1, total = -1;
            const int size = sized ? std::stoi(argument) : int(names.size() * sizeof(CvtName));
            const uint32_t flags = Number(words, CVFOB_OP_SHOW_ERROR);
            out << CvfobGetTokens(handle_, nullptr, names.data(), size, &count, &total, flags) << ' ' << count << ' '
                << total;
            for (int i = 0; i < count; ++i) out << ' ' << names[i].name;
        } else if (command == "libinfo") {
            CvtLibraryInfo info{};
            out << CvfobGetLibraryInfo(handle_, &info) << ' ' << info.manufacturer;
        } else if (command == "select") {
            words >> argument;
            out << CvfobSelectToken(handle_, argument.c_str());
        } else if (command == "pin") {
            words >> argument;
            out << CvfobEnterPIN(handle_, argument.c_str());
        } else if (command == "pinentered") {
            int entered = -1;
            out << CvfobIsPINEntered(handle_, &entered) << ' ' << entered;
        } else if (command == "forget") {
            out << CvfobForgetPIN(handle_);
        } else if (command == "call") {
            words >> argument;
            const std::vector<uint8_t> request = Bytes(argument);
            std::vector<uint8_t> reply(cvfob::kMaxMessage);
            size_t read = 0;
            out << cvfob::CallServer(handle_, request.data(), request.size(), reply.data(), reply.size(), &read) << ' '
                << read << ' ' << Hex(reply.data(), read);
        } else if (command == "settings" || command == "settingshex") {
            std::string text;
            words >> argument >> text;
            const std::vector<uint8_t> bytes = Bytes(text);
            const std::string settings = command == "settings" ? text : std::string(bytes.begin(), bytes.end());
            uint8_t chosen[512] = {};
            int size = 0;
            out << CvfobSettings(nullptr, argument.c_str(), settings.data(), int(settings.size()), chosen, &size) << ' '
                << Hex(chosen, size_t(std::max(size, 0)));
        } else if (command == "fork" || command == "forkexec") {
            const pid_t child = ::fork();
            if (child == 0) {
                if (command == "forkexec") ::execlp("sleep", "sleep", "600", nullptr);
                ::sleep(600);
                ::_exit(0);
            }
            out << child;
        } else {
            return false;
        }
        return true;
    }

    bool RunObject(const std::string& command, std::istringstream& words, std::ostringstream& out) {
        std::string object;
        if (command == "tokeninfo") {
            CvtTokenInfo info{};
            out << CvfobGetTokenInfo(handle_, &info, nullptr, Number(words, 0)) << ' ' << info.totalMemory << ' '
                << info.freeMemory;
        } else if (command == "objects") {
            const uint32_t size = Number(words, 16 * sizeof(CvtName));
            std::vector<CvtName> names(size / sizeof(CvtName) + 1);
            int count = -1, total = -1;
            out << CvfobGetObjects(handle_, nullptr, names.data(), int(size), &count, &total, Number(words, 0)) << ' '
                << count << ' ' << total;
            for (int i = 0; i < count; ++i) out << ' ' << names[i].name;
        } else if (command == "objflags") {
            words >> object;
            uint32_t objectFlags = 0x77;
            out << CvfobGetObjectFlags(handle_, nullptr, object.c_str(), &objectFlags, Number(words, 0)) << ' '
                << objectFlags;
        } else if (command == "setflags") {
            words >> object;
            const uint32_t value = Number(words, 0);
            out << CvfobSetObjectFlags(handle_, nullptr, object.c_str(), value, Number(words, 0));
        } else if (command == "read") {
            words >> object;
            const uint32_t size = Number(words, 64);
            const uint32_t flags = Number(words, 0);
            std::string noFlags;
            words >> noFlags;
            // Four bytes more than the read may fill, to show that it stays within.
            std::vector<uint8_t> buffer(size + 4, 0xEE);
            uint32_t objectFlags = 0x77;
            int full = -1;
            out << CvfobReadObject(handle_, nullptr, object.c_str(), buffer.data(), int(size), &full,
                                   noFlags == "-" ? nullptr : &objectFlags, flags)
                << ' ' << full << ' ' << objectFlags << ' ' << Hex(buffer.data(), buffer.size());
        } else if (command == "write" || command == "writesize") {
            std::string data;
            words >> object >> data;
            const std::vector<uint8_t> bytes =
                command == "write" ? Bytes(data) : std::vector<uint8_t>(std::stoul(data), 0x5A);
            const uint32_t objectFlags = command == "write" ? Number(words, 0) : 0;
            out << CvfobWriteObject(handle_, nullptr, object.c_str(), bytes.data(), int(bytes.size()), objectFlags,
                                    Number(words, 0));
        } else if (command == "delete") {
            words >> object;
            out << CvfobDeleteObject(handle_, nullptr, object.c_str(), Number(words, 0));
        } else if (command == "init") {
            out << CvfobInitToken(handle_, nullptr, Number(words, 0));
        } else if (command == "changepin") {
            std::string pin;
            words >> pin;
            if (pin == "\"\"") pin.clear();
            out << CvfobChangePIN(handle_, nullptr, pin == "-" ? nullptr : pin.c_str(), Number(words, 0));
        } else {
            return false;
        }
        return true;
    }

    bool RunEvent(const std::string& command, std::istringstream& words, std::ostringstream& out) {
        std::string plugin;
        std::shared_ptr<cv::sync::NamedEvent> event;
        if (command == "event") {
            words >> plugin;
            out << CvfobCreateEvent(&event, plugin.c_str());
        } else if (command == "watch") {
            words >> plugin;
            const CvtStatus status = CvfobCreateEvent(&event, plugin.c_str());
            if (status == CVT_OK) counter_ = std::make_unique<PulseCounter>(event);
            out << status;
        } else if (command == "pulses") {
            out << (counter_ ? counter_->count() : -1);
        } else if (command == "note") {
            words >> plugin;
            const CvtStatus status = CvfobCreateEvent(&noted_, plugin.c_str());
            out << (status == CVT_OK && noted_->NotePulses() ? 0 : 2);
        } else if (command == "waitnoted") {
            out << (noted_ && noted_->Wait(cv::sync::kInfinite) == cv::sync::kWaitObject0 ? "pulsed" : "failed");
        } else if (command == "translate") {
            std::string key;
            words >> key;
            out << TranslateString(key.c_str());
        } else {
            return false;
        }
        return true;
    }

    bool RunDialog(const std::string& command, std::istringstream& words, std::ostringstream& out) {
        using namespace cvfob::testing;
        if (command == "dialog") {
            out << Describe(TopDialog()).toStdString();
        } else if (command == "fill") {
            const uint32_t id = Number(words, 0);
            std::string text;
            words >> text;
            out << (Fill(TopDialog(), int(id), QString::fromStdString(text)) ? "ok" : "none");
        } else if (command == "press") {
            out << (Press(TopDialog(), int(Number(words, 0))) ? "ok" : "none");
        } else if (command == "edits") {
            out << Edits(TopDialog()).toStdString();
        } else {
            return false;
        }
        return true;
    }

    CvfobHandle handle_ = nullptr;
    std::unique_ptr<PulseCounter> counter_;
    std::shared_ptr<cv::sync::NamedEvent> noted_;
    std::vector<std::thread> threads_;
};

// Each line is run on the GUI thread from its event loop, in order; the end
// of the input ends the loop.
int RunWithGui(Harness& harness, int argc, char** argv) {
    QApplication app(argc, argv);
    // Like the tray programs, it has no main window: closing a dialog must
    // not end it.
    app.setQuitOnLastWindowClosed(false);
    std::thread reader([&app, &harness] {
        for (std::string line; std::getline(std::cin, line);) {
            QMetaObject::invokeMethod(
                &app,
                [&harness, line] {
                    const std::string answer = harness.Run(line);
                    if (line.rfind("onthread", 0) != 0) Print(answer);
                },
                Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int result = app.exec();
    reader.join();
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Harness harness;
    if (argc > 1 && std::string(argv[1]) == "gui") {
        return RunWithGui(harness, argc, argv);
    }
    for (std::string line; std::getline(std::cin, line);) {
        const std::string answer = harness.Run(line);
        if (line.rfind("onthread", 0) != 0) Print(answer);
    }
    return 0;
}
