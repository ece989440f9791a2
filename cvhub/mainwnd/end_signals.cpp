/*
 * Turns SIGTERM and SIGHUP into calls on the GUI thread: the handler writes the signal number as
 * one byte to a pipe, and a QSocketNotifier on the read end drains it and calls ended once for
 * each byte.
 */
#include "cvhub/mainwnd/end_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>

#include <cerrno>

namespace cv::hub {
namespace {

// Shared by the whole process and created once; later EndSignals objects reuse it.
int pipeEnds[2] = {-1, -1};

void OnSignal(int signal) {
    // errno is saved and restored because write may change it under the code the signal
    // interrupted.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

EndSignals::EndSignals(std::function<void(int)> ended, QObject* parent) : QObject(parent), ended_(std::move(ended)) {
    // If pipe2 fails, no notifier or handler is installed and both signals keep their default
    // action.
    if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(pipeEnds[0], &byte, 1) == 1) ended_(byte);
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

EndSignals::~EndSignals() {
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
}

}  // namespace cv::hub
