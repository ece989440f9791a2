/*
 * Calls an optional process-wide hook at each step mark; with none installed, the marks do
 * nothing.
 */
#include "cvscratch/redirect/redirect_steps.h"

namespace cv::scratch {
namespace {

RedirectStepHook g_hook = nullptr;

}  // namespace

void SetRedirectStepHook(RedirectStepHook hook) { g_hook = hook; }

void RedirectStep(const char* step) {
    if (g_hook != nullptr) g_hook(step);
}

}  // namespace cv::scratch
