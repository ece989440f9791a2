#pragma once
// A seam between the steps of a redirection or a restore, so tests can stop
// a run at any of them (as a crash or a logoff would) and show that the next
// run puts everything back.
namespace cv::scratch {

using RedirectStepHook = void (*)(const char* step);

// Installs the hook (null: none); the default is none.
void SetRedirectStepHook(RedirectStepHook hook);
// Marks the end of a step.
void RedirectStep(const char* step);

}  // namespace cv::scratch
