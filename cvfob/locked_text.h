#pragma once
// Text typed into a PIN edit, moved into a locked field.
#include <QStringView>
#include <span>

namespace cvfob {

// Writes the text into the field as UTF-8, NUL-terminated and cut at a
// character boundary to at most size - 1 bytes, every byte behind it zero,
// without a copy of its own on the heap.
void CopyToField(QStringView text, std::span<char> field);

}  // namespace cvfob
