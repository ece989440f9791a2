/*
 * Opens its own connection to the X server named by $DISPLAY, finds each keycode the keyboard map
 * gives Shift_L, and tests each one against the server's current key bitmap. The connection, the
 * symbol table and both replies are held by unique_ptr with matching deleters, so each early
 * return releases what was already acquired.
 */
#include "cvscratch/app/left_shift.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdlib>
#include <memory>

namespace cv::scratch {
namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct FreeSymbols {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

}  // namespace

bool IsLeftShiftHeld() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display, nullptr));
    if (connection == nullptr || xcb_connection_has_error(connection.get()) != 0) return false;
    const std::unique_ptr<xcb_key_symbols_t, FreeSymbols> symbols(xcb_key_symbols_alloc(connection.get()));
    if (symbols == nullptr) return false;
    // Every key that the keyboard map gives Shift_L counts.
    const std::unique_ptr<xcb_keycode_t, FreeReply> codes(xcb_key_symbols_get_keycode(symbols.get(), XK_Shift_L));
    const std::unique_ptr<xcb_query_keymap_reply_t, FreeReply> keymap(
        xcb_query_keymap_reply(connection.get(), xcb_query_keymap(connection.get()), nullptr));
    if (codes == nullptr || keymap == nullptr) return false;
    // The keycode list from xcb_key_symbols_get_keycode ends at XCB_NO_SYMBOL.
    for (const xcb_keycode_t* code = codes.get(); *code != XCB_NO_SYMBOL; ++code) {
        // The keymap holds one bit per keycode: keycode 50 is bit 2 of byte 6, since 50 / 8 = 6
        // and 50 % 8 = 2.
        if ((keymap->keys[*code / 8] >> (*code % 8) & 1) != 0) return true;
    }
    return false;
}

}  // namespace cv::scratch
