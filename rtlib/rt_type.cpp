/*
 * Implements the variant value: numbers sit in the union, and a String or BLOB owns a heap block
 * whose size is kept in value_.length. Assignment, Set on text, Init and HexInit build a full
 * replacement and then Swap it in, so a throw leaves the old value intact. Conversions and
 * operators switch on type_ and throw through Fail for pairs they do not handle, and integer
 * arithmetic wraps instead of overflowing.
 */
#include "rtlib/rt_type.h"

#include <strings.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "rtlib/rt_number_text.h"

namespace {

// Double to 64-bit integer, truncating toward zero; the range check keeps the
// conversion defined (NaN and out-of-range values are refused).
bool TruncateToInt64(double d, int64_t& out) {
    // 2^63 is exact in a double, so the half-open range admits -2^63 but refuses 2^63, whose cast
    // would overflow; NaN fails every comparison and is refused as well.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    if (!(d >= -kLimit && d < kLimit)) return false;
    out = static_cast<int64_t>(d);
    return true;
}

// Wrapping 64-bit arithmetic (defined through unsigned arithmetic).
int64_t WrapAdd(int64_t a, int64_t b) {
    // INT64_MAX plus 1 wraps to INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t WrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace

void RTType::Fail(const char* what) { throw RTException(RTError::Exception, "RTType", what); }

RTType::RTType() : RTType(int64_t{0}) {}

RTType::RTType(int value) : RTType(static_cast<int64_t>(value)) {}

RTType::RTType(int64_t value) : type_(type::Int) { value_.i = value; }

RTType::RTType(double value) : type_(type::Double) { value_.d = value; }

RTType::RTType(const char* text) : type_(type::String) {
    value_.i = 0;
    const char* t = text ? text : "";
    // The count includes the terminator, so AssignData adds no byte, and an empty text still gets
    // a one-byte block.
    AssignData(reinterpret_cast<const uint8_t*>(t), static_cast<uint32_t>(std::strlen(t) + 1));
}

RTType::RTType(type t) : type_(t) { value_.i = 0; }

RTType::RTType(const char* typeName, const char* valueText, int unused) : RTType() {
    Init(typeName, valueText, unused);
}

RTType::RTType(const RTType& other) : type_(other.type_) {
    value_ = other.value_;
    // Only the used length is copied, so the copy keeps a String's terminator, and a value without
    // a block stays without one.
    if (other.HasData()) {
        data_.reset(new (std::nothrow) uint8_t[other.value_.length]);
        if (!data_) throw RTException(RTError::OutOfMemory, "RTType", "Out of memory");
        std::memcpy(data_.get(), other.data_.get(), other.value_.length);
    }
}

RTType::RTType(RTType&& other) noexcept : data_(std::move(other.data_)), type_(other.type_) {
    value_ = other.value_;
    other.value_.i = 0;
    other.type_ = type::Empty;
}

RTType::~RTType() = default;

void RTType::Swap(RTType& other) noexcept {
    std::swap(value_, other.value_);
    std::swap(data_, other.data_);
    std::swap(type_, other.type_);
}

RTType& RTType::operator=(const RTType& other) {
    if (this != &other) {
        // Copying into a temporary first means an allocation failure throws before this object
        // changes.
        RTType copy(other);
        Swap(copy);
    }
    return *this;
}

RTType& RTType::operator=(RTType&& other) noexcept {
    if (this != &other) {
        RTType taken(std::move(other));
        Swap(taken);
    }
    return *this;
}

RTType& RTType::operator=(int64_t value) {
    SetInt(value);
    return *this;
}

RTType& RTType::operator=(double value) {
    SetDouble(value);
    return *this;
}

RTType& RTType::operator=(const char* text) {
    Set(text);
    return *this;
}

void RTType::AssignData(const uint8_t* bytes, uint32_t count) {
    if (count > 0 && !bytes) Fail("Illegal data");
    // A String always ends with its terminator, whatever the caller gave.
    const bool terminate = type_ == type::String && (count == 0 || bytes[count - 1] != 0);
    // Adding a terminator to a count of UINT32_MAX would wrap length to 0.
    if (terminate && count == std::numeric_limits<uint32_t>::max()) Fail("Text too long");
    // For a String "ab" with count 2, length is 3 and the block is a, b, 0; with count 0 the block
    // is a single 0.
    const uint32_t length = count + (terminate ? 1 : 0);
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length]);
    if (!block) throw RTException(RTError::OutOfMemory, "RTType", "Out of memory");
    if (count > 0) std::memcpy(block.get(), bytes, count);
    if (terminate) block[count] = 0;
    // data_ is replaced only after the new block is filled, so a throw above keeps the old data.
    data_ = std::move(block);
    // Clearing all eight value bytes before storing the 32-bit length stops leftovers from an
    // earlier number from reaching operator==.
    value_.i = 0;
    value_.length = length;
}

const char* RTType::StringValue() const {
    if (type_ != type::String) return "BADBADBAD!";
    return HasData() ? reinterpret_cast<const char*>(data_.get()) : "";
}

RTType::operator int64_t() const { return type_ == type::Int ? value_.i : Int(); }

RTType::operator double() const { return type_ == type::Double ? value_.d : Double(); }

int64_t RTType::Int() const {
    switch (type_) {
        case type::Int: return value_.i;
        case type::Double: {
            int64_t out;
            // 3.9 gives 3 and -3.9 gives -3, while a Double outside the 64-bit range falls through
            // to Fail.
            if (!TruncateToInt64(value_.d, out)) break;
            return out;
        }
        case type::String: return rt::ParseInt64(StringValue());
        default: break;
    }
    Fail("Illegal conversion to longlong");
}

double RTType::Double() const {
    switch (type_) {
        case type::Int: return static_cast<double>(value_.i);
        case type::Double: return value_.d;
        case type::String: return rt::ParseDouble(StringValue());
        default: Fail("Illegal conversion to double");
    }
}

std::string RTType::ToString() const {
    switch (type_) {
        case type::Empty: return {};
        case type::Int: return std::to_string(value_.i);
        case type::Double: return rt::FormatFixed(value_.d);
        case type::String: return StringValue();
        default: Fail("Illegal conversion to string");
    }
}

const char* RTType::TypeAsString(type t) {
    switch (t) {
        case type::Empty: return "Empty";
        case type::Int: return "Int";
        case type::Double: return "Double";
        case type::String: return "String";
        case type::BLOB: return "BLOB";
    }
    return "Unknown";
}

void RTType::SetInt(int64_t value) {
    if (type_ == type::Int) {
        value_.i = value;
    } else if (type_ == type::Double) {
        value_.d = static_cast<double>(value);
    } else {
        // Unlike SetDouble, this refuses an Empty value as well as String and BLOB.
        Fail("Illegal conversion to longlong");
    }
}

void RTType::SetDouble(double value) {
    switch (type_) {
        case type::Empty:
            type_ = type::Double;
            value_.d = value;
            return;
        case type::Int: {
            int64_t truncated;
            if (!TruncateToInt64(value, truncated)) Fail("Illegal conversion to longlong");
            value_.i = truncated;
            return;
        }
        case type::Double: value_.d = value; return;
        default: Fail("Illegal conversion to double");
    }
}

void RTType::Set(const char* text) {
    const char* t = text ? text : "";
    switch (type_) {
        case type::Empty:
        case type::String: {
            // The new String is built before the swap, so an Empty value becomes a String, and the
            // old block is freed along with replacement.
            RTType replacement(t);
            Swap(replacement);
            return;
        }
        case type::Int: value_.i = rt::ParseInt64(t); return;
        case type::Double: value_.d = rt::ParseDouble(t); return;
        default: Fail("Illegal conversion from string");
    }
}

void RTType::Set(int64_t value) {
    if (type_ == type::Int) {
        value_.i = value;
    } else {
        SetInt(value);
    }
}

void RTType::Set(double value) {
    if (type_ == type::Double) {
        value_.d = value;
    } else {
        SetDouble(value);
    }
}

void RTType::Set(const RTType& source) {
    const auto numeric = [](type t) { return t == type::Int || t == type::Double; };
    if (type_ == source.type_) {
        *this = source;
    } else if (numeric(type_) && numeric(source.type_)) {
        // An Int target truncates a Double source through Int, which throws when the source is out
        // of range.
        if (type_ == type::Int) {
            value_.i = source.Int();
        } else {
            value_.d = source.Double();
        }
    } else {
        // Other pairs go through text: an Int target reads the String "42" as 42, an Empty target
        // given Int 5 becomes the String "5", and a BLOB source throws from ToString.
        Set(source.ToString().c_str());
    }
}

void RTType::Set(const uint8_t* bytes, uint32_t count) {
    // Numbers and a String made by RTType(type::String) have no block, so for them nothing
    // changes.
    if (HasData()) AssignData(bytes, count);
}

void RTType::SetType(const char* typeName) {
    // A matching name returns at once, so a Double is not reformatted through text.
    if (typeName && strcasecmp(typeName, TypeAsString()) == 0) return;
    // Converting Int 42 to "Double" reads its text "42" back as 42.0; a null or unknown name gives
    // Empty.
    const std::string text = ToString();
    Init(typeName, text.c_str());
}

void RTType::Init(const char* typeName, const char* valueText, int) {
    const char* text = valueText ? valueText : "";
    const auto is = [typeName](const char* name) { return typeName && strcasecmp(typeName, name) == 0; };
    RTType value{type::Empty};
    if (is("Int")) {
        value = RTType(rt::ParseInt64(text));
    } else if (is("Double")) {
        value = RTType(rt::ParseDouble(text));
    } else if (is("String")) {
        value = RTType(text);
    }
    // The new value is complete before the swap, so any throw before this point leaves the object
    // unchanged.
    Swap(value);
}

namespace {

// The right operand as the left's number type: taken directly when it has
// that type, otherwise converted (which may throw).
int64_t IntOperand(const RTType& right) {
    // Other types go through Int, so a Double right operand is truncated and a String one is
    // parsed.
    return right.Type() == RTType::type::Int ? static_cast<int64_t>(right) : right.Int();
}
double DoubleOperand(const RTType& right) {
    return right.Type() == RTType::type::Double ? static_cast<double>(right) : right.Double();
}

}  // namespace

template <typename IntOp, typename DoubleOp>
RTType& RTType::Arithmetic(const RTType& right, const char* failure, IntOp intOp, DoubleOp doubleOp) {
    // The left type picks the operation: Int 7 += Double 2.9 adds 2 and gives 9, while Double 2.5
    // += Int 1 gives 3.5.
    if (type_ == type::Int) {
        value_.i = intOp(value_.i, IntOperand(right));
    } else if (type_ == type::Double) {
        value_.d = doubleOp(value_.d, DoubleOperand(right));
    } else {
        Fail(failure);
    }
    return *this;
}

RTType& RTType::operator+=(const RTType& right) {
    if (type_ == type::String) {
        // String "a" += Int 5 gives "a5"; the joined text is built as a new String and swapped in.
        const std::string joined = StringValue() + right.ToString();
        RTType replacement(joined.c_str());
        Swap(replacement);
        return *this;
    }
    return Arithmetic(right, "Illegal conversion in +=", WrapAdd, [](double a, double b) { return a + b; });
}

RTType& RTType::operator-=(const RTType& right) {
    return Arithmetic(right, "Illegal conversion in -=", WrapSub, [](double a, double b) { return a - b; });
}

RTType& RTType::operator*=(const RTType& right) {
    return Arithmetic(right, "Illegal conversion in *=", WrapMul, [](double a, double b) { return a * b; });
}

RTType& RTType::operator/=(const RTType& right) {
    const auto divide = [](int64_t a, int64_t b) {
        if (b == 0) Fail("Division by zero in /=");
        // INT64_MIN / -1 has no 64-bit result; other integer quotients truncate toward zero, so -7
        // / 2 gives -3.
        if (a == std::numeric_limits<int64_t>::min() && b == -1) Fail("Overflow in /=");
        return a / b;
    };
    return Arithmetic(right, "Illegal conversion in /=", divide, [](double a, double b) { return a / b; });
}

RTType& RTType::operator%=(const RTType& right) {
    const auto remainder = [](int64_t a, int64_t b) -> int64_t {
        if (b == 0) Fail("Division by zero in %=");
        return b == -1 ? 0 : a % b;  // INT64_MIN % -1 would trap; the result is 0
    };
    // -7 % 3 gives -1, because the remainder takes the sign of the dividend; fmod does the same
    // for doubles.
    return Arithmetic(right, "Illegal conversion in %=", remainder, [](double a, double b) { return std::fmod(a, b); });
}

bool RTType::operator==(const RTType& other) const {
    if (type_ != other.type_) return false;
    if (HasData() && other.HasData()) {
        return value_.length == other.value_.length && std::memcmp(data_.get(), other.data_.get(), value_.length) == 0;
    }
    // A value with a block never equals one without, so RTType("") differs from
    // RTType(type::String); numbers compare their raw eight bytes, so Double 0.0 and -0.0 differ.
    return !HasData() && !other.HasData() && value_.i == other.value_.i;
}

const RTType& RTType::Bad() {
    static const RTType bad{type::Empty};
    return bad;
}
