/*
 * A thread that finished a transfer goes on serving the disk's waiting ones; it gives back its
 * slot only under the lock once none wait, so nothing queued is left unserved.
 */
#include "cvguard/disk/transfer_gate.h"

void TransferGate::ServeWaiting() {
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard held(lock_);
            if (waiting_.empty()) {
                --running_;
                return;
            }
            next = std::move(waiting_.front());
            waiting_.pop_front();
        }
        next();
    }
}
