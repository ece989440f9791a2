#pragma once
// The pages of the options sheet, in their order: template, caption, help,
// the header bitmap of the new interface, the command that starts at it and
// the factory that makes it.
#include <functional>
#include <memory>

#include "cvhub/options/options_page.h"
#include <vector>

namespace cv::hub {

class GeneralOptions;

using OptionsPageFactory = std::function<std::unique_ptr<OptionsPage>(GeneralOptions&, QWidget* parent)>;

struct OptionsPageEntry {
    int templateId;
    const char* captionKey;
    const char* helpFileKey;  // the language text naming the help folder
    const char* helpTopic;    // the Help button
    const char* f1Topic;      // F1
    int headerBitmap;
    int commandId;  // the panel command that starts the sheet at this page
    OptionsPageFactory make;
};

// The pages of a run: all six, or the five without the decoy page.
std::vector<OptionsPageEntry> OptionsPageTable(bool withDecoyPage);

// The index of the page command id starts at in the table: 0 for an id that
// names none (an id outside the options commands is logged).
int OptionsPageOf(const std::vector<OptionsPageEntry>& table, int commandId);

}  // namespace cv::hub
