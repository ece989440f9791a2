#pragma once
// HotKeyField: the key field of a hot-key group on the options page, a
// read-only line edit (promoted in the page's .ui) that captures the next
// key pressed and shows its name. It takes every key first (shortcut
// override), so no mnemonic or shortcut of the page fires while it has the
// focus. A key outside the named set, Backspace, Delete and the keypad's
// decimal key clear it: no hot key.
#include <QLineEdit>

#include <cstdint>

namespace cv::hub {

class HotKeyField : public QLineEdit {
    Q_OBJECT
public:
    explicit HotKeyField(QWidget* parent = nullptr);

    uint32_t virtualKey() const { return virtualKey_; }
    // Shows the key (a key outside the set is shown empty and kept as 0).
    void SetVirtualKey(uint32_t virtualKey);

protected:
    bool event(QEvent* event) override;

private:
    uint32_t virtualKey_ = 0;
};

}  // namespace cv::hub
