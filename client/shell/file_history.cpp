// Wiping file names with one extension from the history lists.
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "platform/base/user_folders.h"
#include "volume/helpers/program_context.h"
#include "client/shell/shell_traces.h"

namespace cv::volume {
namespace {

constexpr qint64 kMaxHistoryBytes = 64 * 1024 * 1024;

// True when the URL or path names a file with the extension (no dot).
bool NamesExtension(const QString& urlOrPath, const QString& extension) {
    const QUrl url(urlOrPath);
    const QString path = url.isLocalFile() ? url.toLocalFile() : urlOrPath;
    return QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0;
}

// The Qt file dialog's history of the user (QtProject.conf, group FileDialog).
void ClearQtDialogHistory(const QString& extension) {
    QSettings settings(QSettings::UserScope, QStringLiteral("QtProject"));
    settings.beginGroup(QStringLiteral("FileDialog"));
    for (const QString& key : {QStringLiteral("history"), QStringLiteral("lastVisited")}) {
        if (!settings.contains(key)) continue;
        const QStringList entries = settings.value(key).toStringList();
        QStringList keep;
        for (const QString& entry : entries) {
            if (!NamesExtension(entry, extension)) keep << entry;
        }
        if (keep.size() == entries.size()) continue;
        if (key == QStringLiteral("lastVisited")) {
            settings.remove(key);
        } else {
            settings.setValue(key, keep);
        }
    }
    settings.endGroup();
    settings.sync();
}

// Copies the document, leaving out the <bookmark> elements of the extension;
// false when it cannot be parsed.
bool FilterBookmarks(const QByteArray& input, const QString& extension, QByteArray& output, bool& changed) {
    QXmlStreamReader reader(input);
    QXmlStreamWriter writer(&output);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QStringLiteral("bookmark") &&
            NamesExtension(reader.attributes().value(QStringLiteral("href")).toString(), extension)) {
            reader.skipCurrentElement();
            changed = true;
            continue;
        }
        if (!reader.hasError()) writer.writeCurrentToken(reader);
    }
    return !reader.hasError();
}

// The desktop's list of recently used files ($XDG_DATA_HOME/recently-used.xbel).
void ClearRecentlyUsed(const QString& extension) {
    const QString path = QString::fromStdString((UserDataFolder() / "recently-used.xbel").string());
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || info.size() > kMaxHistoryBytes || !file.open(QIODevice::ReadOnly)) return;
    const QByteArray input = file.readAll();
    file.close();
    QByteArray output;
    bool changed = false;
    if (!FilterBookmarks(input, extension, output, changed)) {
        CV_LOG(ProgramLogger(), "ClearFileHistory: %s cannot be parsed; it is left as it is\n",
               path.toUtf8().constData());
        return;
    }
    if (!changed) return;
    // Replaced whole, so a reader never sees half a list.
    QSaveFile save(path);
    if (save.open(QIODevice::WriteOnly) && save.write(output) == output.size()) save.commit();
}

}  // namespace

void ClearFileHistory(std::string_view extensionView) {
    QString extension = QString::fromUtf8(extensionView.data(), qsizetype(extensionView.size()));
    while (extension.startsWith(QLatin1Char('.'))) extension.remove(0, 1);
    if (extension.isEmpty()) return;
    ClearQtDialogHistory(extension);
    ClearRecentlyUsed(extension);
}

}  // namespace cv::volume
