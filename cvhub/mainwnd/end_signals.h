#pragma once
// The end of the session as the program learns it on Linux: SIGTERM (the
// session manager or the system ending the session) and SIGHUP (the
// terminal or session gone). The signal handler only writes to a pipe; the
// GUI thread reads it and runs the end of the session there.
#include <QObject>

#include <functional>

namespace cv::hub {

class EndSignals : public QObject {
public:
    // Installs the handlers; ended runs on the GUI thread for each signal.
    explicit EndSignals(std::function<void(int signal)> ended, QObject* parent = nullptr);
    ~EndSignals() override;

private:
    std::function<void(int)> ended_;
};

}  // namespace cv::hub
