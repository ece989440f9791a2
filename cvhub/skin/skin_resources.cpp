/*
 * Finds the language bundle and the .bmp pictures under the "Language" subfolder of a given
 * folder, or of the program folder when none is given. LoadLanguageResources keeps at most one
 * bundle registered with Qt's resource system by remembering the last path it registered.
 * LanguageBitmap keeps every load result in a map keyed by full path, including failed ones. Each
 * function guards its own statics with its own mutex.
 */
#include "cvhub/skin/skin_resources.h"

#include <QResource>

#include <map>
#include <mutex>

#include "platform/base/state_root.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

std::filesystem::path LanguageFolder(const std::filesystem::path& programFolder) {
    return (programFolder.empty() ? ProgramFolder() : programFolder) / "Language";
}

}  // namespace

std::string LanguageBundleName(bool newInterface) { return newInterface ? "Language4.rcc" : "Language.rcc"; }

bool LoadLanguageResources(bool newInterface, const std::filesystem::path& programFolder) {
    static std::mutex mutex;
    static QString registered;
    std::lock_guard lock(mutex);
    // The old bundle is dropped before the new one is tried, so a failed registration leaves no
    // bundle registered at all.
    if (!registered.isEmpty()) {
        QResource::unregisterResource(registered);
        registered.clear();
    }
    const QString bundle =
        QString::fromStdString((LanguageFolder(programFolder) / LanguageBundleName(newInterface)).string());
    if (!QResource::registerResource(bundle)) return false;
    registered = bundle;
    return true;
}

QImage LanguageBitmap(const std::string& fileName, const std::filesystem::path& programFolder) {
    static std::mutex mutex;
    static std::map<std::filesystem::path, QImage> loaded;
    const std::filesystem::path path = LanguageFolder(programFolder) / fileName;
    std::lock_guard lock(mutex);
    if (auto found = loaded.find(path); found != loaded.end()) return found->second;
    QImage picture(QString::fromStdString(path.string()), "BMP");
    if (picture.isNull()) {
        CLogger& log = volume::ProgramLogger();
        CV_LOG(log, "Failed to load picture %s\n", path.c_str());
    }
    // A null result is cached as well, so a missing file is logged only on its first request.
    loaded.emplace(path, picture);
    return picture;
}

}  // namespace cv::hub
