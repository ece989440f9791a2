#include "cvhub/mount/legacy_converter.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include "volume/helpers/paths.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {

bool StartLegacyConverter(const std::string& imagePath) {
    const std::string converter = volume::MakeModulePath("converter");
    // Started directly, never through a shell: the path is one argument, whatever it holds.
    if (QProcess::startDetached(QString::fromStdString(converter), {QString::fromStdString(imagePath)})) return true;
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "Failed to start the converter <%s>\n", converter.c_str());
    return false;
}

}  // namespace cv::hub
