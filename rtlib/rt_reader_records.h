#pragma once
// Per-process reader counts of an RTTaskGuard, kept beside its semaphore so
// that the reads of a process that died inside its read section can be
// discounted. One file per reader process, task_guard_readers/<guard>/<pid>
// in the user's private run folder (cv::UserRunFolder), holding
// the process start time and its count. Every call must be made while
// holding the guard's mutex.
#include <cstdint>
#include <filesystem>
#include <string>

namespace rt {

class ReaderRecords {
public:
    explicit ReaderRecords(const std::string& guardName);

    // Adds delta to the calling process's count; false when it would go
    // below zero or the record cannot be written.
    bool Adjust(int32_t delta);
    // The calling process's count.
    int32_t Own() const;
    // Removes the records of processes that no longer run and returns the
    // sum of their counts.
    int64_t TakeDead();
    // Forgets every record (the guard's objects were created afresh).
    void Clear();

private:
    std::filesystem::path OwnPath() const;

    std::filesystem::path folder_;
};

}  // namespace rt
