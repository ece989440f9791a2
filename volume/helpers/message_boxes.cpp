/*
 * Routes each box request to the single process-wide presenter, held in an atomic pointer. Without
 * a presenter the text is logged and NegativeAnswer supplies the result.
 */
#include "volume/helpers/message_boxes.h"

#include <atomic>

#include "platform/base/last_error.h"
#include "volume/helpers/program_context.h"
#include "volume/helpers/system_error_text.h"

namespace cv::volume {
namespace {

std::atomic<BoxPresenter*> gPresenter{nullptr};

}  // namespace

// The exchange hands back the previous presenter in one atomic step, so a caller can reinstall it
// later.
BoxPresenter* SetBoxPresenter(BoxPresenter* presenter) { return gPresenter.exchange(presenter); }

int NegativeAnswer(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::kOk: return kIdOk;
        case BoxButtons::kOkCancel: return kIdCancel;
        case BoxButtons::kYesNo: return kIdNo;
    }
    // This is reached only for a value outside the three enumerators.
    return kIdCancel;
}

int ShowBox(const BoxRequest& request) {
    // The pointer is loaded once per call, and that presenter must stay alive until Show returns.
    BoxPresenter* presenter = gPresenter.load();
    if (presenter != nullptr) return presenter->Show(request);
    CV_LOG(ProgramLogger(), "Message box not shown: %s\n", request.text.c_str());
    return NegativeAnswer(request.buttons);
}

void ShowErrorMessage(std::string_view text) {
    ShowBox(BoxRequest{std::string(text), kProductName, BoxIcon::kError, BoxButtons::kOk});
}

void ShowLastErrorMessage(std::string_view text) {
    // The code is read before any other call, so it is the caller's last error.
    const uint32_t code = GetLastError();
    const std::string systemText = SystemErrorText(code);
    // With no system text, the message is shown without the STR_SYSTEM_ERROR formatting.
    if (systemText.empty()) {
        ShowErrorMessage(text);
        return;
    }
    ShowErrorMessage(FormatSystemErrorMessage(ProgramTextMap().Get("STR_SYSTEM_ERROR"), text, code, systemText));
}

}  // namespace cv::volume
