#include "cvhub/operations/create_image_operation.h"

#include <QMetaObject>

#include <openssl/crypto.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <system_error>
#include <thread>

#include "cvhub/dialogs/progress_dialog.h"
#include "cvhub/operations/operation_messages.h"
#include "cvhub/wizard/create_wizard.h"
#include "cvhub/wizard/image_file_logic.h"
#include "client/drives/drive_status.h"
#include "platform/base/last_error.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"
#include "cvhub/common/program_text.h"

namespace cv::hub {
namespace {

constexpr uint32_t kKeyBufferSize = 512;
constexpr int kProgressTemplate = 111;
constexpr int kProgressText = 1100;
constexpr int kProgressBar = 1101;
constexpr int kProgressCancel = 1102;
constexpr int kWorkerDone = 1;

CLogger& Log() { return volume::ProgramLogger(); }

// The progress dialog of a creation: it ends when the worker is done, also
// when the worker finished before the dialog was up.
class CreationProgress : public CProgressDialog {
public:
    CreationProgress() : CProgressDialog(kProgressText, kProgressBar, kProgressCancel) {}

    // On the GUI thread.
    void WorkerDone() {
        done_ = true;
        if (window() != nullptr) EndDialog(kWorkerDone);
    }

protected:
    int HandleMessage(const DialogEvent& event) override {
        const int answer = CProgressDialog::HandleMessage(event);
        if (event.message == DialogMessage::kInitDialog && done_) EndDialog(kWorkerDone);
        return answer;
    }

private:
    bool done_ = false;
};

// The text of each phase of a creation; other phases only move the bar.
const char* PhaseText(int phase) {
    switch (phase) {
        case volume::kPhaseAllocate: return "STR_PROGRESS_CREATE";
        case volume::kPhaseRandomFill: return "STR_PROGRESS_FILL";
        case volume::kPhaseFormat: return "STR_PROGRESS_FORMAT";
        default: return nullptr;
    }
}

struct CreationResult {
    int status = volume::kDriveSystemError;
    uint32_t lastError = 0;
    std::string mountPoint;
};

// Creates on a worker while the dialog runs modally; the worker reports
// through queued updates and never waits for the GUI thread.
CreationResult CreateOnWorker(QWidget* owner, const volume::ImageCreateRequest& request, ImageCreator& creator,
                              const volume::KeyMaterial& key, bool& cancelled) {
    CreationProgress progress;
    CreationResult result;
    const volume::ImageProgress report = [&progress](int phase, uint32_t total, uint32_t done) {
        if (const char* key = PhaseText(phase)) progress.SetText(ProgramText(key));
        return progress.SetProgress(done, total, 0);
    };
    QObject gui;  // lives on the GUI thread: the worker's last word arrives through it
    std::thread worker;
    try {
        worker = std::thread([&] {
            result.status = creator.Create(request, key, report, result.mountPoint, result.lastError);
            QMetaObject::invokeMethod(
                &gui, [&progress] { progress.WorkerDone(); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error& error) {
        // Nothing was created: the failure is the system's, told as such.
        CV_LOG(Log(), "Thread launch failed\n");
        result.lastError = Win32ErrorFromErrno(error.code().value());
        return result;
    }
    progress.DoModal(kProgressTemplate, owner);
    worker.join();
    cancelled = progress.cancelled();
    return result;
}

void ShowFailure(const CreationResult& result) {
    const CreateFailureMessage message = CreateResultMessage(result.status);
    if (message.withSystemText) {
        SetLastError(result.lastError);
        volume::ShowLastErrorMessage(ProgramText(message.key));
    } else {
        volume::ShowErrorMessage(ProgramText(message.key));
    }
}

void AfterCreation(const volume::ImageCreateRequest& request, ImageCreator& creator, const CreationResult& result,
                   const HeaderBackupPoster& backUpHeader) {
    if (!volume::IsInFalseDir(request.path)) {
        volume::CreateImageLink(request.path);
        volume::SetDirectoryOfLastCreating(std::filesystem::path(request.path).parent_path().string());
    }
    creator.PrepareNewDisk(result.mountPoint);
    volume::BoxRequest question;
    // The reminder to keep the password safe only where there is one: a disk
    // opened by a key file or an electronic key alone is told of its key.
    const char* warning = request.passwordLength != 0 ? "STR_WARNING_FALSEIMAGE" : "STR_WARNING_FALSEIMAGE_NOPASS";
    question.text = ProgramText(volume::GetFalseWarning() ? "STR_WARNING_CREATE" : warning);
    question.icon = volume::BoxIcon::kQuestion;
    question.buttons = volume::BoxButtons::kYesNo;
    if (volume::ShowBox(question) != volume::kIdYes || !backUpHeader) return;
    // The new disk is mounted: the wizard reads its header through it, so
    // neither the image's path nor a key travels along.
    auto backup = std::make_unique<HeaderBackupRequest>();
    backup->mountPoint = result.mountPoint;
    backUpHeader(std::move(backup));
}

enum class Outcome { kCreated, kCancelled, kFailed };

// Builds the key, creates the image and tells the outcome; the password stays.
Outcome CreateFromRequest(QWidget* owner, volume::ImageCreateRequest& request, ImageCreator& creator,
                          const HeaderBackupPoster& backUpHeader) {
    volume::CSecureMemory key(kKeyBufferSize);
    if (key.data() == nullptr) {
        volume::ShowErrorMessage(ProgramText("STR_NO_MEMORY"));
        return Outcome::kFailed;
    }
    const uint32_t keyMode = request.KeyMode();
    uint32_t keyLength = kKeyBufferSize;
    const bool built = volume::MakePassword(keyMode, key.bytes(), &keyLength, request.password,
                                            request.tokenObject.c_str(), request.keyFile.c_str(), true, nullptr);
    if (!built) {
        CV_LOG(Log(), "MakePassword failed!\n");
        return Outcome::kFailed;
    }
    bool cancelled = false;
    const CreationResult result =
        CreateOnWorker(owner, request, creator, volume::KeyMaterial{key.data(), keyLength}, cancelled);
    key.Free();
    if (cancelled) {
        CV_LOG(Log(), "Image creation was cancelled in progress\n");
        return Outcome::kCancelled;
    }
    if (result.status != volume::kDriveOk) {
        ShowFailure(result);
        return Outcome::kFailed;
    }
    AfterCreation(request, creator, result, backUpHeader);
    return Outcome::kCreated;
}

}  // namespace

bool CreateImageFromRequest(QWidget* owner, volume::ImageCreateRequest& request, ImageCreator& creator,
                            const HeaderBackupPoster& backUpHeader) {
    // The password is of no use once the key is built, whatever comes.
    const std::unique_ptr<char, void (*)(char*)> wipePassword(request.password, [](char* password) {
        if (password != nullptr) OPENSSL_cleanse(password, volume::kRequestPasswordSize);
    });
    return CreateFromRequest(owner, request, creator, backUpHeader) == Outcome::kCreated;
}

bool RunCreateWizard(QWidget* owner, const char* folder, bool firstTime, ImageCreator& creator,
                     const CreateOperationHooks& hooks) {
    std::string start = folder != nullptr ? folder : volume::GetDirectoryOfLastCreating();
    if (start.empty()) start = HomeFolder();
    volume::CSecureMemory password(volume::kRequestPasswordSize);
    if (password.data() == nullptr) {
        volume::ShowErrorMessage(ProgramText("STR_NO_MEMORY"));
        return false;
    }
    volume::ImageCreateRequest request;
    request.path = (std::filesystem::path(start) / "Image1.grd").string();
    request.password = static_cast<char*>(password.data());
    bool created = false;
    const CreateRunner create = [&](QWidget* wizard) {
        const Outcome outcome = CreateFromRequest(wizard, request, creator, hooks.backUpHeader);
        created = outcome == Outcome::kCreated;
        return outcome != Outcome::kFailed;
    };
    bool finished = false;
    if (hooks.runWizard) {
        finished = hooks.runWizard(request, create);
    } else {
        CreateWizard wizard(firstTime);
        wizard.SetCreate(create);
        finished = wizard.DoModal(owner, request);
    }
    if (!finished) CV_LOG(Log(), "CreateWizard's DoModal failed\n");
    // The password goes with its locked buffer.
    return created;
}

}  // namespace cv::hub
