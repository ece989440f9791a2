#pragma once
// The language resources of the management program: one of two resource
// bundles in the program's "Language" folder, Language4.rcc for the new
// interface (headers, textures, icons) and Language.rcc for the old one
// (icons), and the .bmp pictures of the wizards and the about box beside
// them. Everything is found from the program's own folder, never from the
// current one.
#include <QImage>

#include <filesystem>
#include <string>

namespace cv::hub {

// The bundle's file name for the interface generation.
std::string LanguageBundleName(bool newInterface);
// Registers the bundle of the folder's "Language" subfolder (the program's
// folder when empty). False when it is missing or damaged; an earlier
// registration is dropped first.
bool LoadLanguageResources(bool newInterface, const std::filesystem::path& programFolder = {});

// One of the .bmp pictures of the folder's "Language" subfolder (the
// program's folder when empty), "WizardCreate5.bmp" ...: loaded on first use
// and kept; a null image (logged once) when it is missing or no picture.
QImage LanguageBitmap(const std::string& fileName, const std::filesystem::path& programFolder = {});

}  // namespace cv::hub
