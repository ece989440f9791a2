#pragma once
// Takes the URLs that QDesktopServices would hand to the desktop, while it lives.
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace cv::volume::testing {

class UrlRecorder : public QObject {
    Q_OBJECT
public:
    UrlRecorder() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~UrlRecorder() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

}  // namespace cv::volume::testing
