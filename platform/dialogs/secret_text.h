#pragma once
// Secrets typed into line edits (passwords, PINs): edits that keep no copy
// of their own beyond what Qt needs to show them, and the typed text moved
// into a locked field without a copy on the heap.
//
// What stays out of our reach: Qt keeps the edit's text while the user
// types, and the short-lived strings of reading it, in ordinary memory.
#include <QStringView>
#include <span>

class QLineEdit;

namespace cv::dialogs {

// Writes the text into the field as UTF-8, NUL-terminated and cut at a
// character boundary to at most size - 1 bytes, every byte behind it zero,
// without a copy of its own on the heap.
void CopyToField(QStringView text, std::span<char> field);

// Makes an edit fit for a secret: its text shown as dots, no context menu,
// no undo or redo history (each edit drops it), no copy, cut or drag of its
// text.
void ProtectSecretEdit(QLineEdit* edit);

// Overwrites the text the edit holds with zeros, where Qt shares its buffer
// with a reader, and empties the edit.
void WipeSecretEdit(QLineEdit* edit);

}  // namespace cv::dialogs
