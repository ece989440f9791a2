#pragma once
// Message boxes of the programs. Code below the widgets asks for a box here;
// the program installs the presenter that shows it (the Qt one in
// widgets/), and tests install one that records the boxes and answers
// them. Without a presenter a box is only logged and gets its negative
// answer.
#include <cstdint>
#include <string>
#include <string_view>

#include "volume/helpers/product_name.h"

namespace cv::volume {

enum class BoxIcon { kNone, kError, kWarning, kInformation, kQuestion };
enum class BoxButtons { kOk, kOkCancel, kYesNo };

// Answers keep the Win32 numbers that callers compare with.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

struct BoxRequest {
    std::string text;
    std::string caption = kProductName;
    BoxIcon icon = BoxIcon::kNone;
    BoxButtons buttons = BoxButtons::kOk;
};

class BoxPresenter {
public:
    virtual ~BoxPresenter() = default;
    // Shows the box modal to the whole program, owned by the active window,
    // and returns the answer (one of the kId... values).
    virtual int Show(const BoxRequest& request) = 0;
};

// Installs the presenter (null: none) and returns the previous one. The
// presenter must outlive its installation.
BoxPresenter* SetBoxPresenter(BoxPresenter* presenter);

// The answer when nobody can be asked: OK for a box with OK only, else Cancel or No.
int NegativeAnswer(BoxButtons buttons);

int ShowBox(const BoxRequest& request);

// An error box with the product name as caption.
void ShowErrorMessage(std::string_view text);
// The same, with the system's text of the calling thread's last error
// appended through the language text "STR_SYSTEM_ERROR"; the text alone when
// the product has no text for that error.
void ShowLastErrorMessage(std::string_view text);

}  // namespace cv::volume
