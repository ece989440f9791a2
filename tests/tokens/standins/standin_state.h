#pragma once
// What the tests' stand-ins of the vendor libraries share: their state in
// $CRYVANE_ROOT/standins, the same for every process that loads them. Each
// call holds an exclusive lock on "lock" there, appends "<pid> <call>
// <arguments>" to "calls.log", and may be steered by knob files under
// "knobs/": a knob holds a count and, optionally, a value after it.
//
//   kill-at           "<n> <call>": the n-th call of that name (counted from
//                     when the knob is written) kills its process before it acts
#include <filesystem>
#include <optional>
#include <string>

namespace cv::standin {

std::filesystem::path StateFolder();

// Holds the state lock while it lives.
class StateLock {
public:
    StateLock();
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    int fd_ = -1;
};

// Appends a line to the call log, then dies here when kill-at says so.
void LogCall(const std::string& call, const std::string& arguments = "");

// Whether a knob of the form "<n> <call>" fires at this call: its count
// goes down at each call of that name, and it fires (and goes) at the last.
bool KnobFires(const std::string& name, const std::string& call);

// Takes one from a knob's count: its value when the count was above 0.
std::optional<std::string> TakeKnob(const std::string& name);

std::string ReadText(const std::filesystem::path& file);
void WriteText(const std::filesystem::path& file, const std::string& text);

}  // namespace cv::standin
