/*
 * Builds the list of option pages for one run and maps a panel command to the page the sheet opens
 * on. The table is rebuilt on every call, with the decoy page as the last entry so that it can be
 * dropped from the tail. OptionsPageOf also checks the full six-entry table, so a command for a
 * dropped page is recognised and not logged as unknown.
 */
#include "cvhub/options/options_page_table.h"

#include "cvhub/options/page_factories.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr const char* kHelpFile = "STR_HELP_FILE";
constexpr int kDecoyTemplate = 129;

// Commands that name a page outside this sheet: they start at the first page
// without a word.
constexpr int kOtherPageCommands[] = {35, 1505, 40001, 40014};

}  // namespace

std::vector<OptionsPageEntry> OptionsPageTable(bool withDecoyPage) {
    std::vector<OptionsPageEntry> table = {
        {123, "CAP_0015_CAPTION", kHelpFile, "7.1.html", "7.1.html", 349, 34, MakeGeneralPage},
        {247, "CAP_0016_CAPTION", kHelpFile, "7.2.html", "7.2.html", 351, 37, MakeTempDiskPage},
        {125, "CAP_0013_CAPTION", kHelpFile, "6.1.html", "6.1.html", 344, 36, MakeKeySourcesPage},
        {134, "CAP_0088_CAPTION", kHelpFile, "7.3.html", "7.3.html", 347, 38, MakeDismountPage},
        {2201, "CAP_0087_CAPTION", kHelpFile, "7.4.html", "vorlex.htm", 346, 2206, MakeAutoMountPage},
        {kDecoyTemplate, "CAP_0014_CAPTION", "STR_HELP_FILE_FALSE", "force2.html", "force2.html", 348, 39,
         MakeDecoyPage},
    };
    // Relies on the decoy entry being last; if it were moved, a different page would be dropped.
    if (!withDecoyPage) table.pop_back();
    return table;
}

int OptionsPageOf(const std::vector<OptionsPageEntry>& table, int commandId) {
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i].commandId == commandId) return static_cast<int>(i);
    }
    // A miss still opens page 0. The log line is written only for ids found in neither table nor
    // in kOtherPageCommands. For example, the decoy command 39 on a five-page run returns 0
    // without logging.
    bool known = false;
    for (const OptionsPageEntry& entry : OptionsPageTable(true)) known = known || entry.commandId == commandId;
    for (int other : kOtherPageCommands) known = known || other == commandId;
    if (!known) CV_LOG(volume::ProgramLogger(), "Unknown page: %d\n", commandId);
    return 0;
}

}  // namespace cv::hub
