#pragma once
// What the pages of one creation wizard share while it runs: the caller's
// request, the wizard's type, the target file system found for the size
// page, and the algorithm choices with the names the summary shows.
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cvhub/wizard/algorithm_choices.h"
#include "client/drives/image_create_request.h"
#include "cvhub/wizard/key_page_logic.h"
#include "cvhub/wizard/summary_text.h"
#include "cvhub/wizard/target_volume.h"

class QWidget;

namespace cv::hub {

// Binds the key page's controls (by id, in `form`) to a key-source group.
using KeySourcesFactory = std::function<std::unique_ptr<KeyPageSources>(QWidget* form)>;
// Runs the random data dialog for the key page; false when cancelled.
using RandomDataRunner = std::function<bool(QWidget* owner)>;
// Opens the key manager on the key page; the page lists the token's keys
// again afterwards.
using KeyManagerRunner = std::function<void(QWidget* owner)>;
// Creates the image when the user presses Create, with the wizard as owner
// of what it shows; false keeps the wizard open on its last page with the
// user's choices, to change them or try again.
using CreateRunner = std::function<bool(QWidget* wizard)>;

struct WizardState {
    volume::ImageCreateRequest* request = nullptr;
    bool firstTime = false;
    bool finished = false;
    TargetVolume target;
    std::optional<AlgorithmChoices> algorithms;
    SummaryAlgorithms chosenNames;
    KeySourcesFactory keySources;
    RandomDataRunner randomData;
    KeyManagerRunner keyManager;
    CreateRunner create;
};

}  // namespace cv::hub
