#pragma once
// Formatting of the driver's log lines. Messages use printf conversions plus
// the kernel's wide ones: %S a wide string, %C a wide character. Arguments are
// captured with their types, so a wrong format prints oddly but never reads
// past its arguments.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace cvdrv {

namespace detail {
template <class T, bool = std::is_enum_v<T>>
struct IntegerOf {
    using type = T;
};
template <class T>
struct IntegerOf<T, true> {
    using type = std::underlying_type_t<T>;
};
}  // namespace detail

class LogArg {
public:
    enum class Kind { Integer, Pointer, Narrow, Wide };

    template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T> LogArg(T value)
        : kind_(Kind::Integer) {
        using U = std::make_unsigned_t<typename detail::IntegerOf<T>::type>;
        unsigned_ = static_cast<U>(value);
        signed_ = std::is_signed_v<T> ? static_cast<int64_t>(value) : static_cast<int64_t>(unsigned_);
    }
    LogArg(const char* text) : kind_(Kind::Narrow), narrow_(text ? text : "(null)") {}
    LogArg(std::string_view text) : kind_(Kind::Narrow), narrow_(text) {}
    LogArg(const std::string& text) : kind_(Kind::Narrow), narrow_(text) {}
    LogArg(const char16_t* text) : kind_(Kind::Wide), wide_(text ? text : u"(null)") {}
    LogArg(std::u16string_view text) : kind_(Kind::Wide), wide_(text) {}
    LogArg(const std::u16string& text) : kind_(Kind::Wide), wide_(text) {}
    // A LogArg only views its text: it must not outlive a temporary string.
    LogArg(std::string&&) = delete;
    LogArg(std::u16string&&) = delete;
    LogArg(const void* pointer) : kind_(Kind::Pointer), unsigned_(reinterpret_cast<uintptr_t>(pointer)) {}

    Kind kind() const { return kind_; }
    int64_t asSigned() const { return signed_; }
    uint64_t asUnsigned() const { return unsigned_; }
    std::string_view narrow() const { return narrow_; }
    std::u16string_view wide() const { return wide_; }

private:
    Kind kind_;
    int64_t signed_ = 0;
    uint64_t unsigned_ = 0;
    std::string_view narrow_;
    std::u16string_view wide_;
};

// printf-style formatting over captured arguments.
std::string FormatLogMessage(std::string_view format, std::span<const LogArg> args);

struct LogClock {
    unsigned hours, minutes, seconds, milliseconds;
};

// "[hh:mm:ss.mmm TID=%4X file:line]\t  message", with the file's base name and
// a final line feed turned into carriage return and line feed; cut to `limit` bytes.
std::string FormatLogLine(const LogClock& clock, uint64_t threadId, std::string_view sourceFile, unsigned line,
                          std::string_view message, size_t limit);

}  // namespace cvdrv
