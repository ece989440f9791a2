#pragma once
// A box presenter for tests: records every box and answers with the answers
// set in advance (then with the box's negative answer). Installed while it
// lives.
#include <deque>
#include <string>
#include <vector>

#include "volume/helpers/message_boxes.h"

namespace cv::volume::testing {

class RecordingBoxes : public BoxPresenter {
public:
    RecordingBoxes() { previous_ = SetBoxPresenter(this); }
    ~RecordingBoxes() override { SetBoxPresenter(previous_); }

    void Answer(int answer) { answers_.push_back(answer); }
    int Show(const BoxRequest& request) override {
        shown.push_back(request);
        if (answers_.empty()) return NegativeAnswer(request.buttons);
        const int answer = answers_.front();
        answers_.pop_front();
        return answer;
    }

    // The texts of the boxes shown, in order.
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const BoxRequest& box : shown) texts.push_back(box.text);
        return texts;
    }

    std::vector<BoxRequest> shown;

private:
    BoxPresenter* previous_ = nullptr;
    std::deque<int> answers_;
};

}  // namespace cv::volume::testing
