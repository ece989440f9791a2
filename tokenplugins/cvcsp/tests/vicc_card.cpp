// The virtual card behind pcscd's virtual reader (vsmartcard's vpcd): it
// connects to the reader's port and answers its frames (two bytes of length,
// big-endian, then the payload; a one-byte payload is power off 0, on 1,
// reset 2, or the ATR request 4). Ending the program pulls the card out.
// Usage: vicc_card <port> [--atr18] [--silent] [--pin <PIN>] [--files <path>] [--pull-at <INS>]
// --silent: the card takes commands and never answers them.
// --files: the files of the object folder live in this file (read when the
//   card is inserted, written after every command), as a card keeps them
//   when it is pulled.
// --pull-at: the card is pulled when the first command with this
//   instruction (hex) comes, before it is done.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tokenplugins/cvcsp/tests/virtual_card.h"

using cvt::cvcsp::test::Bytes;
using cvt::cvcsp::test::VirtualCard;

namespace {

bool ReadAll(int socket, uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t got = ::recv(socket, data, size, 0);
        if (got <= 0) return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool SendFrame(int socket, const Bytes& payload) {
    Bytes frame{static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return ::send(socket, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
}

std::string ToHex(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0F];
    }
    return text.empty() ? "-" : text;
}

Bytes FromHex(const std::string& text) {
    Bytes bytes;
    for (size_t at = 0; text != "-" && at + 1 < text.size(); at += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(at, 2), nullptr, 16)));
    }
    return bytes;
}

// One line a file: identifier, the access modes that ask for the PIN, contents.
void LoadFiles(VirtualCard& card, const std::string& path) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string id, modes, contents;
        if (!(fields >> id >> modes >> contents)) continue;
        const Bytes modeBytes = FromHex(modes);
        card.AddForeignFile(static_cast<uint16_t>(std::stoi(id, nullptr, 16)), FromHex(contents),
                            std::set<uint8_t>(modeBytes.begin(), modeBytes.end()));
    }
}

void SaveFiles(const VirtualCard& card, const std::string& path) {
    const std::string next = path + ".new";
    {
        std::ofstream out(next, std::ios::trunc);
        for (const uint16_t id : card.ObjectFileIds()) {
            const std::set<uint8_t> modes = card.PinModes(id);
            out << ToHex({static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)}) << ' '
                << ToHex(Bytes(modes.begin(), modes.end())) << ' ' << ToHex(card.ObjectFile(id).value_or(Bytes{}))
                << '\n';
        }
    }
    std::filesystem::rename(next, path);
}

// The reader's port listens once pcscd has loaded the driver: try for a minute.
int ConnectToReader(uint16_t port) {
    for (int attempt = 0; attempt < 600; ++attempt) {
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
        ::close(socket);
        ::usleep(100000);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: vicc_card <port> [--atr18] [--silent] [--pin <PIN>] [--files <path>] [--pull-at <INS>]\n");
        return 2;
    }
    VirtualCard card;
    bool silent = false;
    std::string files;
    int pullAt = -1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--atr18") == 0) card.knobs.atrSize = 18;
        if (std::strcmp(argv[i], "--silent") == 0) silent = true;
        if (std::strcmp(argv[i], "--pin") == 0 && i + 1 < argc) card.SetPin(argv[++i], 3);
        if (std::strcmp(argv[i], "--files") == 0 && i + 1 < argc) files = argv[++i];
        if (std::strcmp(argv[i], "--pull-at") == 0 && i + 1 < argc) pullAt = std::stoi(argv[++i], nullptr, 16);
    }
    if (!files.empty()) LoadFiles(card, files);
    const int socket = ConnectToReader(static_cast<uint16_t>(std::stoi(argv[1])));
    if (socket < 0) {
        std::perror("vicc_card: connect");
        return 1;
    }
    for (;;) {
        uint8_t length[2];
        if (!ReadAll(socket, length, sizeof length)) return 0;
        Bytes payload(static_cast<size_t>(length[0] << 8 | length[1]));
        if (!ReadAll(socket, payload.data(), payload.size())) return 0;
        if (payload.size() == 1) {
            if (payload[0] == 4) {
                if (!SendFrame(socket, card.Atr())) return 0;
            } else {
                card.Reset();
            }
            continue;
        }
        if (silent) continue;
        if (payload.size() >= 2 && payload[1] == pullAt) return 0;
        card.commands.clear();  // a long session would only grow it
        const Bytes answer = card.Process(payload);
        if (!files.empty()) SaveFiles(card, files);
        if (!SendFrame(socket, answer)) return 0;
    }
}
