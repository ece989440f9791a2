// The user's session as the watcher needs it: logind's LockedHint and Lock()
// of this process's session (as "loginctl lock-session" asks), and whether
// Shift is held on the X11 display.
#include <xcb/xcb.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <cstdlib>
#include <string_view>

#include "cvhub/redbutton/desktop_red_button.h"
#include "cvhub/session/logind_session.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// Returns false without asking X11 when DISPLAY is unset or empty, or when XDG_SESSION_TYPE is
// "wayland". Otherwise each call opens its own connection, reads the modifier mask of the pointer
// query on the reported screen's root, and disconnects on every path, including a connection in an
// error state.
bool ShiftOnX11() {
    const char* display = std::getenv("DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (display == nullptr || *display == '\0' || (type != nullptr && std::string_view(type) == "wayland")) {
        return false;
    }
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(display, &screen);
    bool held = false;
    if (xcb_connection_has_error(connection) == 0) {
        xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
        // Steps the roots iterator to the screen number that xcb_connect reported, so ":0.1" takes
        // one step. If there are fewer screens, rem reaches 0 and Shift counts as not held.
        for (int n = 0; n < screen && screens.rem > 0; ++n) xcb_screen_next(&screens);
        if (screens.rem > 0) {
            xcb_query_pointer_reply_t* pointer =
                xcb_query_pointer_reply(connection, xcb_query_pointer(connection, screens.data->root), nullptr);
            if (pointer != nullptr) held = (pointer->mask & XCB_KEY_BUT_MASK_SHIFT) != 0;
            // The reply is allocated for the caller, so it must be freed here; when the query
            // failed, freeing the null reply does nothing.
            std::free(pointer);
        }
    }
    xcb_disconnect(connection);
    return held;
}

class DesktopSession : public UserSession {
public:
    // An empty path means logind gave no session for this process, so IsLocked and Lock return
    // false without calling the bus.
    explicit DesktopSession(QString path) : path_(std::move(path)) {
        if (path_.isEmpty()) CV_LOG(Log(), "Red button: no logind session; the screen cannot be locked\n");
    }

    // Reads LockedHint through the standard Properties.Get on the session object. An error, an
    // empty reply or the 5000 ms timeout all count as not locked.
    bool IsLocked() override {
        if (path_.isEmpty()) return false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(kLogindService, path_, kPropertiesInterface, QStringLiteral("Get"));
        call << QString::fromLatin1(kLogindSessionInterface) << QStringLiteral("LockedHint");
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            CV_LOG(Log(), "Red button: LockedHint cannot be read\n");
            return false;
        }
        // Get returns the value wrapped in a variant, so it is unwrapped twice before toBool.
        return reply.arguments().first().value<QDBusVariant>().variant().toBool();
    }

    // Calls logind's Lock on this session's own object path and blocks for up to 5000 ms. Only a
    // method reply counts as success; an error reply is logged with its message.
    bool Lock() override {
        if (path_.isEmpty()) {
            CV_LOG(Log(), "Red button: no logind session to lock\n");
            return false;
        }
        const QDBusMessage call =
            QDBusMessage::createMethodCall(kLogindService, path_, kLogindSessionInterface, QStringLiteral("Lock"));
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        if (reply.type() == QDBusMessage::ReplyMessage) return true;
        CV_LOG(Log(), "Red button: logind did not lock the session: %s\n", qPrintable(reply.errorMessage()));
        return false;
    }

    bool ShiftHeld() override { return ShiftOnX11(); }

private:
    QString path_;
};

}  // namespace

// The session path is looked up once, here; a session that appears later is not picked up by this
// object.
std::shared_ptr<UserSession> MakeDesktopSession() { return std::make_shared<DesktopSession>(LogindSessionPath()); }

}  // namespace cv::hub
