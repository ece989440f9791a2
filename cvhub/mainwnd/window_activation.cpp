/*
 * Activates a window through XCB calls on Qt's own X connection. ActivateAsTheUserAsked first does
 * Qt's activation, then reads the root window's _NET_SUPPORTED list and either sends a
 * _NET_ACTIVE_WINDOW client message to the window manager or sets the input focus directly.
 */
#include "cvhub/mainwnd/window_activation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace cv::hub {
namespace {

constexpr uint32_t kSourcePager = 2;

// only_if_exists is 1, so an atom the server does not know gives XCB_ATOM_NONE, as does a failed
// reply.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.data()), nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply != nullptr) atom = reply->atom;
    std::free(reply);
    return atom;
}

// Whether a window manager on root takes _NET_ACTIVE_WINDOW requests.
bool ManagerActivates(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t activeWindow) {
    const xcb_atom_t supported = Atom(connection, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE) return false;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (reply != nullptr && reply->format == 32) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        // The value length is in bytes, and each atom of format 32 takes 4.
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count && !found; ++i) found = atoms[i] == activeWindow;
    }
    std::free(reply);
    return found;
}

}  // namespace

void ActivateAsTheUserAsked(QWidget& window) {
    window.activateWindow();
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    // Without an X connection, Qt's activation is all that happens.
    if (connection == nullptr) return;
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t activeWindow = Atom(connection, "_NET_ACTIVE_WINDOW");
    if (ManagerActivates(connection, root, activeWindow)) {
        xcb_client_message_event_t event;
        std::memset(&event, 0, sizeof event);
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = id;
        event.type = activeWindow;
        event.data.data32[0] = kSourcePager;
        event.data.data32[1] = XCB_CURRENT_TIME;
        // The event is sent to the root with the substructure masks, as EWMH asks of messages
        // meant for the window manager.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
    } else {
        xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    }
    // Requests are buffered until they are flushed.
    xcb_flush(connection);
}

}  // namespace cv::hub
