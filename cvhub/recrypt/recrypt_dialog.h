#pragma once
// CRecryptDialog (template 2421): re-encryption of an image with new
// algorithms and a new master key, the key the user opens it with kept. The
// image, its current key (the key-source group) and the three algorithms
// are chosen here; the sectors are re-encrypted under the progress dialog
// (150), which can pause, cancel and continue later. After success the
// header backup of the new header is offered through `postHeaderBackup`.
#include <functional>
#include <memory>
#include <string>

#include "cvhub/backup/header_backup_request.h"
#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/dialogs/key_source_controls.h"
#include "volume/algorithms/algo_list.h"
#include "volume/recrypt/image_recryption.h"

namespace cv::hub {

using RecryptBackupPoster = std::function<void(std::unique_ptr<HeaderBackupRequest>)>;

class CRecryptDialog : public CWINAPIDlg {
public:
    static constexpr int kTemplate = 2421;

    CRecryptDialog(KeySourceControlsFactory keyControls, RecryptBackupPoster postHeaderBackup);

    // Whether the image in 1148 has a state file (the OK caption and the
    // status say so); the algorithm combos are enabled exactly when not.
    bool UpdateRecryptStatus();
    // The whole operation for the image in 1148; true on success.
    bool RecryptImage();

protected:
    int HandleMessage(const DialogEvent& event) override;
    // Runs the progress dialog over the job; its result (1, 2 or 3).
    virtual int RunProgress(volume::ImageRecryption& job, volume::RecryptError& failure);

private:
    void Init();
    void FillAlgorithms();
    void UpdateOk();
    void EnableRecryptAlgorithms(bool enable);
    std::string ImagePath() const;
    bool ChosenAlgorithms(volume::RecryptAlgorithms& out) const;
    void ShowError(const char* key);

    KeySourceControlsFactory factory_;
    RecryptBackupPoster postHeaderBackup_;
    std::unique_ptr<KeySourceControls> key_;
    volume::AlgoList ciphers_;
    volume::AlgoList hashes_;
};

}  // namespace cv::hub
