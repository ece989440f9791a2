/*
 * Performs the mount dialog's Mount action as one linear pass. Each failed check or lookup shows a
 * message, asks a question or logs a line, then returns kStay, so the first failure ends the run.
 * Run first resets its result fields, then checks the image and mount point and gathers the key
 * mode, key file, token object and typed password from the key-source reader. It then builds key
 * material in secure buffers and asks the driver to mount, retrying once read-only if the user
 * agrees. An invalid password falls back to the decoy steps. On success it saves settings unless
 * disabled and records where and with what the image was mounted, which the accessors read
 * afterwards.
 */
#include "cvhub/mount/mount_procedure.h"

#include <fcntl.h>
#include <unistd.h>

#include "cvhub/common/program_flags.h"
#include "cvhub/common/program_text.h"
#include "cvhub/mount/decoy_mount.h"
#include "cvhub/mount/image_probes.h"
#include "cvhub/mount/legacy_converter.h"
#include "cvhub/mount/mount_messages.h"
#include "cvhub/mount/read_only_offer.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/key_device.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/settings_store.h"
#include "client/shell/shell_traces.h"

namespace cv::hub {
namespace {

// The size of each secure buffer, for the typed password and for the built key alike.
constexpr uint32_t kBufferSize = 512;

CLogger& Log() { return volume::ProgramLogger(); }
// The '+' or '-' printed after each flag name in the log lines.
char Sign(bool on) { return on ? '+' : '-'; }

// Returns the button pressed, for comparison with kIdOk or kIdYes.
int Ask(const char* key, volume::BoxButtons buttons) {
    return volume::ShowBox({ProgramText(key), volume::kProductName, volume::BoxIcon::kQuestion, buttons});
}

// The parameters a mount used, as a caller keeps them; the key itself stays out.
MountParams UsedParams(const volume::MountRequest& request) {
    // Each key source is one bit of keyMode. Password plus key file, for example, sets usePassword
    // and useKeyFile and leaves useToken false.
    MountParams params;
    params.readOnly = request.readOnly;
    params.launchStartup = request.autolaunch;
    params.usePassword = (request.keyMode & volume::kKeyModePassword) != 0;
    params.useToken = (request.keyMode & volume::kKeyModeTokenObject) != 0;
    params.useKeyFile = (request.keyMode & volume::kKeyModeKeyFile) != 0;
    params.imagePath = request.imagePath;
    params.keyFilePath = request.keyFile;
    params.objectName = request.tokenObject;
    params.mountPoint = TargetOf(request);
    return params;
}

}  // namespace

// AT_EACCESS checks write permission for the effective user. Any failure, including a missing
// file, counts as read-only.
bool IsReadOnlyForUser(const std::string& path) { return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0; }

MountProcedure::MountProcedure(MountDriver& driver, const volume::KeySourceReader& keys, MountView& view, void* parent)
    : driver_(driver), keys_(keys), view_(view), parent_(parent) {}

MountOutcome MountProcedure::Refuse(const char* logLine) {
    // A null line refuses without logging.
    if (logLine != nullptr) CV_LOG(Log(), "%s", logLine);
    return MountOutcome::kStay;
}

MountOutcome MountProcedure::Run(const MountForm& form) {
    // Results of an earlier Run are cleared first, so a refused run never reports the previous
    // mount.
    decoy_ = false;
    mountedAt_ = {};
    mounted_.reset();
    volume::ClearBrowseHistory();
    CV_LOG(Log(), "Mount dialog: User has provided data to mount an image\n");
    const std::string& image = form.imagePath;
    if (image.empty()) {
        view_.FocusImagePath();
        return Refuse("User didn't provide image name\n");
    }
    CV_LOG(Log(), "User provided image name: <%s>\n", image.c_str());
    // The image checks run in a fixed order: can be opened, not under re-encryption, not legacy,
    // not already mounted. The first one that fails ends the run.
    if (!IsImageFile(image)) {
        volume::ShowErrorMessage(ProgramText("STR_MOUNT_CANT_OPEN"));
        view_.FocusImagePath();
        return Refuse("The image is no file that can be opened\n");
    }
    if (IsImageBeingRecrypted(image)) {
        CV_LOG(Log(), "Image <%s> appears being recrypted... Cannot mount\n", image.c_str());
        // Any answer but OK keeps the dialog open. OK stores the path and makes the caller resume
        // re-encryption instead of mounting.
        if (Ask("STR_MOUNT_RECRYPT", volume::BoxButtons::kOkCancel) != volume::kIdOk) return MountOutcome::kStay;
        SetRecryptResumePath(image);
        return MountOutcome::kResumeRecrypt;
    }
    if (IsLegacyImage(image)) {
        // Whether or not the converter starts, a legacy image is never mounted here.
        if (Ask("STR_MOUNT_QUERY_CONVERT", volume::BoxButtons::kYesNo) == volume::kIdYes) StartLegacyConverter(image);
        return MountOutcome::kStay;
    }
    if (driver_.IsImageMounted(image)) {
        volume::ShowErrorMessage(ProgramText("Container is already mounted"));
        return MountOutcome::kStay;
    }

    MountTextError pointError = MountTextError::kNone;
    const auto target = ParseMountPointText(form.mountPointText, &pointError);
    CV_LOG(Log(), "User provided mount point: <%s>\n", form.mountPointText.c_str());
    // An empty text, A: or B:, and a relative path all get the same message.
    if (!target) {
        volume::ShowErrorMessage(ProgramText("Entered path name is not valid"));
        view_.FocusMountPoint();
        return MountOutcome::kStay;
    }
    // The questions below may raise readOnly, so the request, not the form, holds the final value.
    volume::MountRequest request{.imagePath = image, .readOnly = form.readOnly, .autolaunch = form.launchStartup};
    AimAt(request, *target);
    CV_LOG(Log(), "User provided mount params: ReadOnly%c LaunchProgs%c\n", Sign(form.readOnly),
           Sign(form.launchStartup));

    request.keyMode = keys_.GetKeyMode(false);
    // A zero key mode means no key source could be read.
    if (request.keyMode == 0) return Refuse("Failed to retrieve key mode from dialog\n");
    const bool password = request.keyMode & volume::kKeyModePassword;
    const bool token = request.keyMode & volume::kKeyModeTokenObject;
    const bool keyFile = request.keyMode & volume::kKeyModeKeyFile;
    CV_LOG(Log(), "User provided key mode: Password%c ElectronicKey%c FileKey%c\n", Sign(password), Sign(token),
           Sign(keyFile));
    if (keyFile) {
        request.keyFile = keys_.GetKeyFileName();
        if (request.keyFile.empty()) return Refuse("Failed to retrieve key file name from dialog\n");
    }
    CV_LOG(Log(), "User provided Key file name: <%s>\n", request.keyFile.c_str());
    // A failed token selection ends the run without a log line.
    if (token && !keys_.GetSelectedObject(request.tokenObject)) return MountOutcome::kStay;

    volume::CSecureMemory typed(kBufferSize);
    if (typed.data() == nullptr) {
        CV_LOG(Log(), "Memory error on attempt to allocate 0x%X bytes\n", kBufferSize);
        return MountOutcome::kStay;
    }
    // On failure the typed password buffer is not read further.
    if (!keys_.GetPassword(typed, false)) return Refuse("Failed to retrieve password from dialog\n");
    const char* passwordText = static_cast<const char*>(typed.data());
    // Only the fact that a password was typed is logged, never its text.
    if (*passwordText != '\0') CV_LOG(Log(), "User provided non-blank password\n");

    volume::CSecureMemory key(kBufferSize);
    if (key.data() == nullptr) {
        CV_LOG(Log(), "Memory error on attempt to allocate 0x%X bytes\n", kBufferSize);
        return MountOutcome::kStay;
    }
    uint32_t length = 0;
    // Combines the typed password with the token object and key file, passing null for absent
    // sources, and stores the key's length in length.
    if (!volume::MakePassword(request.keyMode, key.bytes(), &length, passwordText,
                              request.tokenObject.empty() ? nullptr : request.tokenObject.c_str(),
                              request.keyFile.empty() ? nullptr : request.keyFile.c_str(), false, nullptr)) {
        return Refuse("Failed to make result password\n");
    }

    // The question is asked only when the user did not choose read-only, and agreement switches
    // the request before the first mount attempt.
    if (!request.readOnly && IsReadOnlyForUser(image)) {
        CV_LOG(Log(), "Image to be mounted is read-only!\n");
        if (Ask("STR_MOUNT_READONLY", volume::BoxButtons::kOkCancel) != volume::kIdOk) {
            return Refuse("User do not want to mount image as read-only\n");
        }
        CV_LOG(Log(), "User agrees to mount it as read-only then\n");
        request.readOnly = true;
    }

    CV_LOG(Log(), "Now trying to mount image...\n");
    // The key points into the secure buffer, which lives until Run returns, so it covers the retry
    // and the decoy steps.
    request.key = {key.data(), length};
    status_ = driver_.Mount(request);
    // A writable mount whose status allows read-only gets one retry after a yes, and the retry's
    // status replaces the first.
    if (!request.readOnly && OffersReadOnlyMount(status_)) {
        CV_LOG(Log(), "Image may be mounted read-only only, status %d\n", status_);
        const std::string question = ReadOnlyMountQuestion(status_, volume::FindImageLossAt(image.c_str()));
        if (volume::ShowBox({question, volume::kProductName, volume::BoxIcon::kWarning, volume::BoxButtons::kYesNo}) !=
            volume::kIdYes) {
            return Refuse("User do not want to mount image as read-only\n");
        }
        request.readOnly = true;
        status_ = driver_.Mount(request);
    }
    if (status_ == volume::kDriveOk) {
        CV_LOG(Log(), "Success. Image is mounted\n");
        // This is reached only after the image itself mounts; a decoy mount later in the run skips
        // it.
        if (volume::GetDontSaveMountParameters() == 0) {
            // A folder is not remembered: only a letter comes back as a proposal.
            if (target->IsLetter()) volume::SetDriveParameters(image, uint32_t('C' + target->slot));
            volume::KeyModeSetting setting;
            keys_.SaveKeyMode(&setting);
            setting.SaveForImage(image);
        }
        SignalMountStateChanged();
    } else {
        CV_LOG(Log(), "Failed to mount image with status %d\n", status_);
    }

    if (status_ == volume::kDriveInvalidPassword) {
        // The decoy steps get the same request and typed password that just failed.
        const DecoyAttempt attempt{request, passwordText, parent_};
        switch (RunDecoySteps(driver_, attempt)) {
            case DecoyResult::kMounted:
                status_ = volume::kDriveOk;
                decoy_ = true;
                break;
            case DecoyResult::kNothing:
                // The message depends on whether a key device answers the query.
                volume::ShowErrorMessage(ProgramText(volume::QueryKeyDevice(nullptr, nullptr) ? "STR_INVALID_PASS_ELKEY"
                                                                                              : "STR_INVALID_PASS"));
                keys_.FocusPassword();
                return MountOutcome::kStay;
            case DecoyResult::kSilent:
            // A silent or failed decoy run keeps the dialog open with no further message here.
            case DecoyResult::kFailed: return MountOutcome::kStay;
        }
    }
    if (status_ != volume::kDriveOk) {
        // Any other failure shows its message with the driver's name for the status.
        ShowMountStatus(status_, driver_.StatusName(status_));
        return MountOutcome::kStay;
    }
    // A decoy gets no image link and no recorded parameters, but mountedAt_ is set for it as well.
    if (!decoy_) {
        volume::CreateImageLink(image);
        mounted_ = UsedParams(request);
    }
    mountedAt_ = *target;
    SignalMountStateChanged();
    return MountOutcome::kMounted;
}

}  // namespace cv::hub
