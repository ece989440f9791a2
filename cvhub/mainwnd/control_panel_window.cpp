/*
 * Builds the control panel window and fills it with either the new view or the old tab sheet,
 * depending on UseNewInterface. It keeps that panel in step with the mounted disks through a
 * MountedDisksUpdater. The updater's Updated signal reaches this window queued, and the window
 * passes the disk list to whichever panel exists. Each activation starts the updater and signals a
 * mount-state change so the list is read again. Commands from the main window go to the same
 * panel, and a close is accepted only when a tray icon is shown.
 */
#include "cvhub/mainwnd/control_panel_window.h"

#include <QCloseEvent>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "cvhub/common/program_flags.h"
#include "cvhub/mainwnd/window_activation.h"
#include "cvhub/skin/textures.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/volumes/mount_table_watch.h"
#include "volume/helpers/product_name.h"
#include "volume/helpers/program_context.h"
#include "widgets/tray_icon.h"

namespace cv::hub {

ControlPanelWindow::ControlPanelWindow(const QIcon& smallIcon, const QIcon& largeIcon, PanelServices services,
                                       MountedDisksUpdater::Query mountedDisks) {
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "Constructing CControlDialog...\n");
    CV_LOG(log, "CControlDialog constructed\n");
    CV_LOG(log, "Initting control dialog...\n");
    dialogs::MarkAsTemplate(this, kTemplate);
    setWindowTitle(QString::fromLatin1(volume::kProductName));
    QIcon icon = largeIcon;
    // Merges both icons into one QIcon: the large icon is the base and each available size of the
    // small one is added as a pixmap, so the platform can pick the size it needs.
    for (const QSize& size : smallIcon.availableSizes()) icon.addPixmap(smallIcon.pixmap(size));
    setWindowIcon(icon);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (UseNewInterface()) {
        view_ = new ControlPanelView(std::move(services), this);
        layout->addWidget(view_);
        layout->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        // The page services and the start page are taken from services before services is moved
        // into the sheet on the next line; moving that line up would read a moved-from object.
        const DrivePageServices pages{services.drives, services.sizeText, services.canShrink, services.shrink};
        QWidget* startPage = services.makeStartPage ? services.makeStartPage() : nullptr;
        sheet_ = new ControlPanelSheet(std::move(services), pages, startPage, this);
        layout->addWidget(sheet_);
    }
    // Other programs mount and dismount too (a second start's "/DISMOUNT"):
    // the table of mounts tells the panel, as the driver tells the tray menu.
    auto mountTable = std::make_shared<MountTableWatch>();
    // The updater gets the mount-state event, the query and a check that asks the mount table
    // watch whether it changed; the lambda holds the watch by shared pointer, so the watch lives
    // as long as the lambda does.
    updater_ = std::make_unique<MountedDisksUpdater>(MountStateChangedEvent(), std::move(mountedDisks),
                                                     [mountTable] { return mountTable->Changed(); });
    // Queued, so that Fill runs on this window's thread even when Updated is emitted from the
    // updater's thread.
    connect(
        updater_.get(), &MountedDisksUpdater::Updated, this,
        [this](const std::vector<PanelDisk>& disks) {
            if (view_ != nullptr) view_->Fill(disks);
            if (sheet_ != nullptr) sheet_->Fill(disks);
        },
        Qt::QueuedConnection);
}

// Stops the updater explicitly before the unique_ptr destroys it and before the child panels are
// deleted.
ControlPanelWindow::~ControlPanelWindow() { updater_->Stop(); }

void ControlPanelWindow::BringToFront() {
    showNormal();
    raise();
    ActivateAsTheUserAsked(*this);
}

void ControlPanelWindow::OnCommand(int id, HeaderBackupRequest* request) {
    if (view_ != nullptr) view_->OnCommand(id, request);
    if (sheet_ != nullptr) sheet_->OnCommand(id, request);
}

void ControlPanelWindow::closeEvent(QCloseEvent* event) {
    if (volume::TrayIconShown()) {
        event->accept();
        return;
    }
    CV_LOG(volume::ProgramLogger(), "No tray icon to bring the control panel back: it is minimised\n");
    event->ignore();
    showMinimized();
}

bool ControlPanelWindow::event(QEvent* event) {
    // Every activation refreshes the tree, even when nothing changed.
    if (event->type() == QEvent::WindowActivate) {
        updater_->Start();
        SignalMountStateChanged();
    }
    return QWidget::event(event);
}

// Only the new interface paints the header texture behind its view; the old sheet keeps the
// default widget painting.
void ControlPanelWindow::paintEvent(QPaintEvent* event) {
    if (!UseNewInterface()) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    Textures_PaintBackground(this, painter, kHeader, kNoPicture);
}

}  // namespace cv::hub
