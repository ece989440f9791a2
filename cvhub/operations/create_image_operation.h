#pragma once
// Creating an image: the creation wizard, the key material built from its
// key sources, the image created on a worker while a progress dialog shows
// how far it got, and what the user is told afterwards.
#include <functional>
#include <memory>
#include <string>

#include "cvhub/backup/header_backup_request.h"
#include "cvhub/operations/image_creator.h"
#include "cvhub/wizard/wizard_state.h"

class QWidget;

namespace cv::hub {

// Takes the request to back up a new image's header (the control panel's
// command 25) and passes it on to the panel.
using HeaderBackupPoster = std::function<void(std::unique_ptr<HeaderBackupRequest>)>;

struct CreateOperationHooks {
    // Runs the wizard into the request (the password buffer is set) with
    // `create` as what its Create button does; true when the wizard ended
    // through Create.
    std::function<bool(volume::ImageCreateRequest&, const CreateRunner& create)> runWizard;
    // The user wants the new disk's header backed up (the question after a
    // creation): the backup wizard opens at its destination page for it.
    HeaderBackupPoster backUpHeader;
};

// The run after the wizard: builds the key (identical keys refused), creates
// the image on a worker with progress dialog 111 and tells the outcome. A
// cancel ends without a message. The key and the password are wiped in every
// case. True when the image was created.
bool CreateImageFromRequest(QWidget* owner, volume::ImageCreateRequest& request, ImageCreator& creator,
                            const HeaderBackupPoster& backUpHeader);

// The whole operation: the wizard starts in `folder`, or without one in the
// folder of the last creation (the home folder when there is none). Create
// creates the image while the wizard is up: a failure leaves it open on its
// last page with the user's choices (the password too, in its locked
// buffer) to change them or try again; a creation or a cancel of its
// progress ends it. True when an image was created.
bool RunCreateWizard(QWidget* owner, const char* folder, bool firstTime, ImageCreator& creator,
                     const CreateOperationHooks& hooks);

}  // namespace cv::hub
