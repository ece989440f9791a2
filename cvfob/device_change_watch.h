#pragma once
// The serving process's device-change thread: reads the plug-in's token list
// through the server every second (its own connection, no mutex) and pulses
// the token-change event whenever the count or the name bytes differ from
// the last list. A list that cannot be read counts as empty, so a plug-in
// that stops answering signals once, as a removal.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvfob/cvt_types.h"
#include "cvfob/periodic_task.h"
#include "platform/sync/named_objects.h"

namespace cvfob {

class DeviceChangeWatch {
public:
    // Creates the plug-in's event and starts the thread on a server that is
    // serving; null (logged) when either cannot be had.
    static std::unique_ptr<DeviceChangeWatch> Start(const std::string& serverName, const std::string& plugin);

private:
    // The present token names; empty when the list cannot be read.
    std::vector<CvtName> ReadTokens() const;
    void Poll();

    std::string serverName_, plugin_;
    std::shared_ptr<cv::sync::NamedEvent> event_;
    std::optional<std::vector<CvtName>> known_;  // none before the first read
    PeriodicTask task_;                          // last: it ends before the rest goes
};

}  // namespace cvfob
