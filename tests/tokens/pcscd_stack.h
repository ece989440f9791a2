#pragma once
// A pcscd of the test's own, never the machine's: as root, in a mount
// namespace of its own where <root>/pcscd is bound over /run/pcscd, with only
// vsmartcard's virtual reader (FRIENDLYNAME "Athena ASEDrive IIIe USB") on a
// free port. Clients reach it through PCSCLITE_CSOCK_NAME. The virtual card
// (vicc_card) is inserted by starting it and pulled by ending it. Every
// process is ended by its pid when the stack goes.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace cv::token_test {

class PcscdStack {
public:
    explicit PcscdStack(const std::filesystem::path& root);
    ~PcscdStack();
    PcscdStack(const PcscdStack&) = delete;
    PcscdStack& operator=(const PcscdStack&) = delete;

    // Why the stack cannot run here; empty when it runs.
    const std::string& skipReason() const { return skipReason_; }
    // The variable that leads a client to this pcscd.
    std::pair<std::string, std::string> ClientVariable() const;

    // Starts the virtual card with these options (vicc_card's); a card still
    // in the reader is pulled first.
    void InsertCard(const std::vector<std::string>& options = {});
    void PullCard();
    void StopPcscd();
    // Runs pcsc_raw on the reader with these commands; its output lines.
    std::vector<std::string> Raw(const std::string& reader, const std::vector<std::string>& commands) const;

private:
    std::filesystem::path root_;
    uint16_t port_ = 0;
    pid_t pcscd_ = -1;
    pid_t card_ = -1;
    std::string skipReason_;
};

}  // namespace cv::token_test
