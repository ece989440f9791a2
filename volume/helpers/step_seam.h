#pragma once
// A seam through which a test sees each step of a crash-safe write as it is
// reached, to end the process there as a crash would. Each kind of step has
// its own observer, one for the whole process.
#include <atomic>

namespace cv::volume {

template <typename Step>
class StepSeam {
public:
    using Observer = void (*)(Step step);

    // Installs the observer (null: none); returns the one before.
    static Observer Set(Observer observer) { return observer_.exchange(observer); }
    // Tells the observer, when one is installed, that the step is reached.
    static void Reach(Step step) {
        if (Observer observer = observer_.load()) observer(step);
    }

private:
    static inline std::atomic<Observer> observer_{nullptr};
};

}  // namespace cv::volume
