#pragma once
// The watcher of the "Waiting for token" dialog: reads the token list from
// the plug-in's server (without becoming the server) now and after every
// token change, and reports what ends the wait.
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/sync/named_objects.h"

namespace cvfob {

class InsertionWatcher {
public:
    // Status 0: the token looked for is there (any token, for an empty
    // name); another status: the list could not be read (2) or the plug-in
    // failed. Nothing is reported while the token is missing (7, or another
    // token).
    using Report = std::function<void(int status)>;

    // Starts the thread; null when it cannot start.
    static std::unique_ptr<InsertionWatcher> Start(const std::string& serverName, const std::string& plugin,
                                                   const std::string& token,
                                                   std::shared_ptr<cv::sync::NamedEvent> changes, Report report);
    // Stops the thread and waits for it.
    ~InsertionWatcher();
    InsertionWatcher(const InsertionWatcher&) = delete;
    InsertionWatcher& operator=(const InsertionWatcher&) = delete;

private:
    InsertionWatcher() = default;
    void Run();
    void ReadOnce();

    std::string serverName_, plugin_, token_;
    std::shared_ptr<cv::sync::NamedEvent> changes_;
    std::shared_ptr<cv::sync::NamedEvent> stop_;
    Report report_;
    std::thread thread_;
};

}  // namespace cvfob
