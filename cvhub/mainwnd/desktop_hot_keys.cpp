/*
 * Registers global hot keys with the X server by grabbing keys on the root window over the
 * application's xcb connection, and reports presses through a callback. CreateDesktopHotKeys picks
 * the X11 registrar when Qt runs on X11 with a connection; otherwise it picks one whose every
 * registration returns kHotKeyNotAvailable. The X11 registrar keeps one Grab per id, made of the
 * keysym's keycodes and a Ctrl/Alt/Shift mask. Register turns the packed virtual key into
 * keycodes, grabs them in each lock-state variant and only then drops the id's old grab. The
 * native event filter matches key presses against the grabs, ignoring NumLock and CapsLock, and
 * calls pressed with the id.
 */
#include "cvhub/mainwnd/desktop_hot_keys.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <cstdlib>
#include <map>
#include <vector>

#include "cvhub/mainwnd/hot_key_codes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

CLogger& Log() { return volume::ProgramLogger(); }

// The X11 BadAccess error code, returned when another client already grabs the same key and
// modifiers.
constexpr uint8_t kBadAccess = 10;

class UnavailableHotKeys : public HotKeyRegistrar {
public:
    uint32_t Register(int id, uint32_t) override {
        CV_LOG(Log(), "Hot key %d: global hot keys are not available without an X11 display\n", id);
        return kHotKeyNotAvailable;
    }
    void Unregister(int) override {}
};

// The keycodes a keysym sits on (one keysym may be on several keys) and the modifier mask the grab
// needs; compared whole so that re-registering the same combination is recognised.
struct Grab {
    std::vector<xcb_keycode_t> keycodes;
    uint16_t modifiers = 0;
    bool operator==(const Grab&) const = default;
};

class X11HotKeys : public HotKeyRegistrar, public QAbstractNativeEventFilter {
public:
    X11HotKeys(xcb_connection_t* connection, std::function<void(int)> pressed)
        : connection_(connection), pressed_(std::move(pressed)), symbols_(xcb_key_symbols_alloc(connection)) {
        const xcb_setup_t* setup = xcb_get_setup(connection);
        // The first screen's root window: a grab on it catches the key whichever window has the
        // focus.
        root_ = xcb_setup_roots_iterator(setup).data->root;
        numLock_ = ModifierOf(XK_Num_Lock);
        // From here on every native event of the application passes through nativeEventFilter.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    ~X11HotKeys() override {
        QCoreApplication::instance()->removeNativeEventFilter(this);
        // Releases every grab held; the flush sends the buffered ungrab requests before the key
        // symbol table is freed.
        for (const auto& [id, grab] : grabs_) Ungrab(grab);
        xcb_flush(connection_);
        xcb_key_symbols_free(symbols_);
    }

    uint32_t Register(int id, uint32_t packed) override {
        const HotKeyCombination combination = UnpackHotKey(packed);
        const std::optional<uint32_t> keysym = KeysymOfVirtualKey(combination.virtualKey);
        std::vector<xcb_keycode_t> keycodes;
        if (keysym) {
            xcb_keycode_t* found = xcb_key_symbols_get_keycode(symbols_, *keysym);
            // xcb_key_symbols_get_keycode returns a malloc'd array ended by XCB_NO_SYMBOL, or
            // null; the codes are copied out before the array is freed.
            for (xcb_keycode_t* code = found; code != nullptr && *code != XCB_NO_SYMBOL; ++code) {
                keycodes.push_back(*code);
            }
            std::free(found);
        }
        if (keycodes.empty()) {
            CV_LOG(Log(), "Hot key 0x%08X names no key of this keyboard\n", packed);
            return kHotKeyUnknownKey;
        }
        // Alt is Mod1. For example, Ctrl+Shift+F5 is packed as 0x50074 and grabs with the mask
        // Control|Shift (4|1 = 5).
        Grab grab{keycodes, static_cast<uint16_t>((combination.ctrl ? XCB_MOD_MASK_CONTROL : 0) |
                                                  (combination.alt ? XCB_MOD_MASK_1 : 0) |
                                                  (combination.shift ? XCB_MOD_MASK_SHIFT : 0))};
        auto held = grabs_.find(id);
        // Registering the same combination again for the same id returns kHotKeyOk without any
        // request to the server.
        if (held != grabs_.end() && held->second == grab) return kHotKeyOk;
        // When another program holds the combination, the id keeps its previous grab, if any, and
        // the caller gets kHotKeyHeld.
        if (!TakeGrab(grab)) return kHotKeyHeld;
        // The id's old combination goes only once the new one is held.
        if (held != grabs_.end()) Ungrab(held->second);
        grabs_[id] = grab;
        // xcb buffers requests; the flush sends the ungrab of the old combination now.
        xcb_flush(connection_);
        return kHotKeyOk;
    }

    void Unregister(int id) override {
        auto held = grabs_.find(id);
        if (held == grabs_.end()) return;
        Ungrab(held->second);
        grabs_.erase(held);
        xcb_flush(connection_);
    }

    // Runs on the GUI thread for every native event; returning true consumes a matched press so
    // that Qt does not deliver it further.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit of response_type marks events sent by a client with SendEvent; masking it
        // off lets those presses match too.
        if ((event->response_type & 0x7F) != XCB_KEY_PRESS) return false;
        const auto* press = static_cast<const xcb_key_press_event_t*>(message);
        // Lock bits are dropped and only Ctrl, Alt and Shift are compared. For example, Ctrl+F5
        // with NumLock on Mod2 arrives as Control|Mod2 and still matches a Control grab.
        const uint16_t state = press->state & ~(numLock_ | XCB_MOD_MASK_LOCK);
        // The first grab whose keycode and modifiers match wins, and pressed_ runs synchronously
        // inside the filter.
        for (const auto& [id, grab] : grabs_) {
            for (xcb_keycode_t code : grab.keycodes) {
                if (code == press->detail && grab.modifiers == (state & kModifiers)) {
                    pressed_(id);
                    return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr uint16_t kModifiers = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT;

    // The key is grabbed in every state of NumLock and CapsLock, as users expect.
    std::vector<uint16_t> Variants(uint16_t modifiers) const {
        // Two variants without a NumLock bit and four with one; each keycode is grabbed once per
        // variant.
        std::vector<uint16_t> variants = {modifiers, static_cast<uint16_t>(modifiers | XCB_MOD_MASK_LOCK)};
        if (numLock_ != 0) {
            variants.push_back(modifiers | numLock_);
            variants.push_back(modifiers | numLock_ | XCB_MOD_MASK_LOCK);
        }
        return variants;
    }

    bool TakeGrab(const Grab& grab) {
        // Every grab request is sent before any reply is checked, so the round trips overlap; then
        // each cookie is checked and each error freed.
        std::vector<xcb_void_cookie_t> cookies;
        for (xcb_keycode_t code : grab.keycodes) {
            for (uint16_t modifiers : Variants(grab.modifiers)) {
                cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, modifiers, code, XCB_GRAB_MODE_ASYNC,
                                                       XCB_GRAB_MODE_ASYNC));
            }
        }
        bool held = false;
        for (xcb_void_cookie_t cookie : cookies) {
            if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
                // Only BadAccess counts as held; any other error is freed without changing the
                // result.
                held = held || error->error_code == kBadAccess;
                std::free(error);
            }
        }
        if (held) {
            CV_LOG(Log(), "Hot key is held by another program\n");
            // A partly taken grab is released in full, including the variants that succeeded, so a
            // refused Register leaves none of its grabs behind.
            Ungrab(grab);
        }
        return !held;
    }

    void Ungrab(const Grab& grab) {
        for (xcb_keycode_t code : grab.keycodes) {
            // The ungrab requests are unchecked and only buffered; callers flush.
            for (uint16_t modifiers : Variants(grab.modifiers)) xcb_ungrab_key(connection_, code, root_, modifiers);
        }
    }

    // The modifier bit that the key of keysym sets (NumLock's varies between keyboards).
    uint16_t ModifierOf(uint32_t keysym) {
        // The modifier mapping lists keycodes_per_modifier keycodes for each of the eight
        // modifiers, Shift through Mod5. A modifier's bit is set when any of its keycodes is one
        // of the keysym's keycodes. For example, with NumLock's key on Mod2 (index 4) the mask is
        // 1 << 4 = 0x10.
        xcb_keycode_t* keycodes = xcb_key_symbols_get_keycode(symbols_, keysym);
        uint16_t mask = 0;
        xcb_get_modifier_mapping_reply_t* mapping =
            xcb_get_modifier_mapping_reply(connection_, xcb_get_modifier_mapping(connection_), nullptr);
        // If either lookup fails the mask stays 0, and Variants then grabs only the two CapsLock
        // states.
        if (keycodes != nullptr && mapping != nullptr) {
            const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(mapping);
            const int perModifier = mapping->keycodes_per_modifier;
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    for (xcb_keycode_t* code = keycodes; *code != XCB_NO_SYMBOL; ++code) {
                        if (map[modifier * perModifier + i] == *code) mask |= static_cast<uint16_t>(1u << modifier);
                    }
                }
            }
        }
        // std::free of null does nothing, so both are freed whichever lookup failed.
        std::free(mapping);
        std::free(keycodes);
        return mask;
    }

    xcb_connection_t* connection_;
    std::function<void(int)> pressed_;
    xcb_key_symbols_t* symbols_;
    xcb_window_t root_ = 0;
    uint16_t numLock_ = 0;
    // Keyed by id; it holds only ids whose grab was taken.
    std::map<int, Grab> grabs_;
};

}  // namespace

std::unique_ptr<HotKeyRegistrar> CreateDesktopHotKeys(std::function<void(int id)> pressed) {
    // qGuiApp is null without a QGuiApplication, and nativeInterface returns null when the
    // platform is not X11.
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) return std::make_unique<UnavailableHotKeys>();
    return std::make_unique<X11HotKeys>(x11->connection(), std::move(pressed));
}

}  // namespace cv::hub
