/*
 * The algorithms page of the create wizard. On its first visit it reads the cipher and hash lists
 * into state_.algorithms, fills three combo boxes with the key cipher, data cipher and hash names,
 * and preselects the base algorithms. Next reads the three chosen indexes back through the same
 * AlgorithmChoices. It then writes their algorithm values into the request and their names into
 * state_.chosenNames. A button on the page starts a separate cipher test program.
 */
#include <QComboBox>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWizard>

#include "cvhub/wizard/wizard_pages.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"
#include "volume/algorithms/base_algorithms.h"

namespace cv::hub {
namespace {

// Control ids on the page's form, looked up through Control(). Each lookup is cast and checked for
// null, so a form without one of these controls just leaves that step out.
constexpr int kKeyCombo = 1103;
constexpr int kDataCombo = 1104;
constexpr int kHashCombo = 1105;
constexpr int kTestButton = 11050;
constexpr const char* kCipherTestProgram = "cvalgtest";

CLogger& Log() { return volume::ProgramLogger(); }

// The combo's items are replaced by the names in order, then the given index is selected. A null
// combo (a control that is absent or of another type) is skipped.
void Fill(QComboBox* combo, const std::vector<std::string>& names, int selected) {
    if (combo == nullptr) return;
    combo->clear();
    for (const std::string& name : names) combo->addItem(QString::fromStdString(name));
    combo->setCurrentIndex(selected);
}

// The cipher test program beside ours, in its own folder; not awaited. It
// ships separately: where it is missing, or does not start, the user is told.
void StartCipherTest() {
    const QString program = QString::fromStdString(volume::MakeModulePath(kCipherTestProgram));
    const QFileInfo file(program);
    // The checks short-circuit, so a missing or non-executable file is never handed to QProcess.
    // Any failure falls through to the log and the box.
    if (file.isFile() && file.isExecutable() && QProcess::startDetached(program, {}, file.absolutePath())) return;
    CV_LOG(Log(), "Failed to start %s\n", program.toUtf8().constData());
    volume::ShowBox({ProgramQText("STR_NO_CIPHER_TEST").toStdString(), volume::kProductName,
                     volume::BoxIcon::kInformation, volume::BoxButtons::kOk});
}

}  // namespace

AlgorithmsPage::AlgorithmsPage(WizardState& state) : WizardPage(state, 3, state.firstTime ? 1023 : 102) {
    // The test button is optional: a form without it, or with a control of another type there,
    // gets no connection.
    if (auto* test = qobject_cast<QPushButton*>(Control(kTestButton))) {
        connect(test, &QPushButton::clicked, this, &StartCipherTest);
    }
}

void AlgorithmsPage::initializePage() {
    // The page is built once, so later visits keep the lists, their selection and
    // state_.algorithms as the user left them.
    if (created_) return;
    created_ = true;
    volume::AlgoList ciphers, hashes;
    volume::GetCipherList(ciphers);
    volume::GetHashList(hashes);
    // The choices are built in place from both lists. Every other step of the page reads them only
    // through state_.algorithms.
    state_.algorithms.emplace(std::move(ciphers), std::move(hashes));
    if (!state_.algorithms->usable()) {
        CV_LOG(Log(), "No algorithms were found!\n");
        volume::ShowErrorMessage(ProgramQText("STR_NO_CRYPT_ALG").toStdString());
        // Rejecting from a zero-delay timer lets initializePage return first. The wizard then
        // closes once the event loop resumes, not while it is still setting up this page.
        QTimer::singleShot(0, wizard(), &QWizard::reject);
        return;
    }
    const AlgorithmChoices& choices = *state_.algorithms;
    // Preselect maps the base key, bulk and hash algorithms to positions in the three name lists,
    // and Fill selects those positions.
    const AlgorithmChoices::Positions at =
        choices.Preselect(volume::GetBaseCryptAlgo(), volume::GetBaseBulkCryptAlgo(), volume::GetBaseHashAlgo());
    Fill(qobject_cast<QComboBox*>(Control(kKeyCombo)), choices.KeyCipherNames(), at.keyCipher);
    Fill(qobject_cast<QComboBox*>(Control(kDataCombo)), choices.DataCipherNames(), at.dataCipher);
    Fill(qobject_cast<QComboBox*>(Control(kHashCombo)), choices.HashNames(), at.hash);
}

bool AlgorithmsPage::validatePage() {
    // Next is refused when there are no usable choices, as when initializePage found no
    // algorithms.
    if (!state_.algorithms || !state_.algorithms->usable()) return false;
    // This gives the current index of a combo, or -1 when the control is missing. Only a null
    // result from the lookups below stops Next.
    const auto entry = [this](int id) {
        auto* combo = qobject_cast<QComboBox*>(Control(id));
        return combo != nullptr ? combo->currentIndex() : -1;
    };
    const int key = entry(kKeyCombo), data = entry(kDataCombo), hash = entry(kHashCombo);
    const CryptAlgoInfo* keyCipher = state_.algorithms->KeyCipherAt(key);
    const CryptAlgoInfo* dataCipher = state_.algorithms->DataCipherAt(data);
    const CryptAlgoInfo* hashAlgo = state_.algorithms->HashAt(hash);
    if (keyCipher == nullptr) {
        CV_LOG(Log(), "User did not provide master key type\n");
        return false;
    }
    if (dataCipher == nullptr) {
        CV_LOG(Log(), "User did not provide encryption alg type\n");
        return false;
    }
    if (hashAlgo == nullptr) {
        CV_LOG(Log(), "User did not provide hash alg type\n");
        return false;
    }
    // The request is written only after all three lookups succeed, so a refused Next leaves the
    // request's earlier algorithms untouched.
    request().keyAlgorithm = keyCipher->algorithm;
    request().dataAlgorithm = dataCipher->algorithm;
    request().hashAlgorithm = hashAlgo->algorithm;
    state_.chosenNames = {keyCipher->algorithmName, dataCipher->algorithmName, hashAlgo->algorithmName};
    // The log records list positions, not algorithm values.
    CV_LOG(Log(), "User provided desired algorithms: Master<%d> Encryption<%d> Hash<%d>\n", key, data, hash);
    return true;
}

}  // namespace cv::hub
