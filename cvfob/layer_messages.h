#pragma once
// The messages and questions the token access layer shows, as the English
// keys of its language file.
namespace cvfob {

// The caption of the layer's questions and warnings.
inline constexpr const char* kTokenSystemCaption = "Token System";

inline constexpr const char* kDeleteQuestion =
    "Do you really delete this key?\n\nIf you didn't make backup copies of it you can't mount to images encrypted by "
    "this key!";
inline constexpr const char* kRewriteQuestion =
    "Do you really rewrite this key?\n\nIf you didn't make backup copies of it you can't mount to images encrypted "
    "by this key!";
// Asked before a token without an object store is initialised on the way to
// another operation.
inline constexpr const char* kEraseQuestion =
    "The token is not initialized. Initializing it erases everything stored on the token.\n\nDo you want to "
    "initialize the token now?";

// A new PIN and its confirmation differ.
inline constexpr const char* kPinMismatch = "PIN and its configmation must match";

// What the Help button of the PIN change dialog explains.
inline constexpr const char* kPinChangeHelp =
    "Type the PIN the token has now, then the new PIN twice. From then on the token asks for the new PIN.";

// Every key above, for the checks of the language file.
inline constexpr const char* kMessageKeys[] = {kTokenSystemCaption, kDeleteQuestion, kRewriteQuestion,
                                               kEraseQuestion,      kPinMismatch,    kPinChangeHelp};

}  // namespace cvfob
