/*
 * Runs a thread that reads the server's token list each time the change event fires and hands
 * results to a callback. Start copies the inputs, creates the stop event and starts the thread.
 * The destructor sets the stop event and joins the thread.
 */
#include "cvfob/insertion_watcher.h"

#include <cstring>
#include <system_error>
#include <vector>

#include "cvfob/reply_parsers.h"
#include "cvfob/server_exchange.h"
#include "cvfob/token_logger.h"
#include "cvfob/wire_records.h"

namespace cvfob {

std::unique_ptr<InsertionWatcher> InsertionWatcher::Start(const std::string& serverName, const std::string& plugin,
                                                          const std::string& token,
                                                          std::shared_ptr<cv::sync::NamedEvent> changes,
                                                          Report report) {
    std::unique_ptr<InsertionWatcher> watcher(new InsertionWatcher);
    watcher->serverName_ = serverName;
    watcher->plugin_ = plugin;
    watcher->token_ = token;
    watcher->changes_ = std::move(changes);
    watcher->report_ = std::move(report);
    watcher->stop_ = cv::sync::CreateEvent("", true, false);
    // On this early return no thread exists yet, so the destructor finds nothing joinable and
    // skips the join.
    if (!watcher->stop_ || !watcher->changes_) {
        return nullptr;
    }
    try {
        // The raw pointer outlives the thread because the destructor joins it before the members
        // go.
        watcher->thread_ = std::thread([raw = watcher.get()] { raw->Run(); });
    } catch (const std::system_error&) {
        return nullptr;
    }
    return watcher;
}

InsertionWatcher::~InsertionWatcher() {
    if (thread_.joinable()) {
        stop_->Set();
        thread_.join();
    }
}

void InsertionWatcher::Run() {
    for (;;) {
        // Noted before the list is read: a change while it is read is not lost.
        changes_->NotePulses();
        ReadOnce();
        // Only the change event (index 1) leads to another read; the stop event or a failed wait
        // ends the thread.
        if (cv::sync::WaitForMultiple({stop_.get(), changes_.get()}, false, cv::sync::kInfinite) !=
            cv::sync::kWaitObject0 + 1) {
            return;
        }
        changes_->Reset();
    }
}

void InsertionWatcher::ReadOnce() {
    const CommandRequest request{CVT_CMD_GETTOKENS};
    std::vector<uint8_t> reply(kMaxMessage);
    size_t length = 0;
    const bool called = CallServerPipe(serverName_, plugin_, &request, sizeof request, reply.data(), reply.size(),
                                       &length) == Exchange::kReplied;
    const std::optional<ListReply> list = called ? ParseListReply({reply.data(), length}) : std::nullopt;
    if (!list) {
        CVFOB_LOG("ThreadWaitInsertion: Failed to call named pipe\n");
        report_(CVT_ERROR);
        return;
    }
    CVFOB_LOG("ThreadWaitInsertion: status %d, %u tokens\n", list->status, list->count);
    // When no token is inserted there is no report, and the watcher keeps waiting for the next
    // change.
    if (list->status == CVT_NOT_INSERTED) {
        return;
    }
    if (list->status != CVT_OK) {
        report_(list->status);
        return;
    }
    for (const CvtName& name : list->names) {
        // The comparison is bounded by the name field, so an unterminated name is not read past.
        // An empty token_ matches the first name listed, and a list without the wanted token
        // reports nothing.
        if (token_.empty() || std::strncmp(name.name, token_.c_str(), sizeof name.name) == 0) {
            report_(CVT_OK);
            return;
        }
    }
}

}  // namespace cvfob
