#pragma once
// CRndGenDlg: asks the user to move the mouse over it until the wanted
// number of positions is gathered, with the progress in a bar; OK only then.
#include <cstdint>
#include <vector>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/randomdata/random_points.h"

namespace cv::hub {

class CRndGenDlg : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 3811;
    static constexpr int kBar = 11110;
    static constexpr int kText = 11111;

    CRndGenDlg() = default;

    // Points for `bytes` bytes; the bytes they hold (a multiple of 4).
    uint32_t SetWanted(uint32_t bytes) { return points_.SetWanted(bytes); }
    // The points of the last run (wiped with the dialog).
    const std::vector<uint32_t>& points() const { return points_.points(); }

protected:
    int HandleMessage(const DialogEvent& event) override;

private:
    RandomPoints points_;
};

}  // namespace cv::hub
