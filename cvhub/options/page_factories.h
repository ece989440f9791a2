/*
 * Declares one factory per options page, each with the OptionsPageFactory signature so it can sit
 * in the page table. Each takes the shared GeneralOptions and the tab holder meant as the page's
 * parent.
 */
#pragma once
// The factories of the options pages.
#include <memory>

#include "cvhub/options/options_page.h"

namespace cv::hub {

class GeneralOptions;

std::unique_ptr<OptionsPage> MakeGeneralPage(GeneralOptions& options, QWidget* parent);
std::unique_ptr<OptionsPage> MakeTempDiskPage(GeneralOptions& options, QWidget* parent);
std::unique_ptr<OptionsPage> MakeKeySourcesPage(GeneralOptions& options, QWidget* parent);
std::unique_ptr<OptionsPage> MakeDismountPage(GeneralOptions& options, QWidget* parent);
std::unique_ptr<OptionsPage> MakeAutoMountPage(GeneralOptions& options, QWidget* parent);
std::unique_ptr<OptionsPage> MakeDecoyPage(GeneralOptions& options, QWidget* parent);

}  // namespace cv::hub
