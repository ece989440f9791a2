/*
 * Builds the summary from a filled request: one line per choice, each after its language text,
 * joined with newlines and with no trailing newline.
 */
#include "cvhub/wizard/summary_text.h"

#include "cvhub/common/program_text.h"

namespace cv::hub {
namespace {

const char* FillingKey(uint32_t sizeMode) {
    switch (sizeMode) {
        case volume::kSizeVariable: return "STR_DESC_FLOAT_SIZE";
        case volume::kSizeRandomFill: return "STR_DESC_RANDOM_FILLED";
        case volume::kSizeSparse: return "STR_DESC_SPARSE";
        // Fixed size shares this text with any mode value not listed above.
        default: return "STR_DESC_CONST_SIZE";
    }
}

std::string KeySources(const volume::ImageCreateRequest& request) {
    std::string sources;
    // Sources are joined with " + " in the order password, electronic key, key file; with no
    // source the text stays empty. For example, a password and a key file give two texts around
    // one " + ".
    const auto add = [&sources](const char* key) { sources += (sources.empty() ? "" : " + ") + ProgramText(key); };
    if (request.passwordLength != 0) add("STR_DESC_PASSWORD");
    if (!request.tokenObject.empty()) add("STR_DESC_ELECTRONICKEY");
    if (!request.keyFile.empty()) add("STR_DESC_FILEKEY");
    return sources;
}

}  // namespace

std::string SummaryText(const volume::ImageCreateRequest& request, const SummaryAlgorithms& algorithms) {
    // The size line shifts the request's bytes down by 10 to show whole KB.
    const std::string lines[] = {
        ProgramText("STR_PAGE5_IMAGENAME") + request.path,
        ProgramText("STR_PAGE5_FILESYSTEM") + volume::NewFileSystemName(request.fileSystem),
        ProgramText("STR_PAGE5_DISKSIZE_KB") + std::to_string(request.size >> 10),
        ProgramText(FillingKey(request.SizeMode)),
        ProgramText("STR_DESC_KEY_TYPE") + KeySources(request),
        ProgramText("STR_PAGE5_KEYCRYPT") + algorithms.keyCipher,
        ProgramText("STR_PAGE5_DATACRYPT") + algorithms.dataCipher,
        ProgramText("STR_PAGE5_HASH") + algorithms.hash,
    };
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace cv::hub
