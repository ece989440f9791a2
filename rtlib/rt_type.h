#pragma once
// The variant value of the RT library: a 64-bit integer, a double, a text or a
// byte block, with conversions and in-place arithmetic. The event script
// engine keeps every literal, variable and stack slot as one of these.
//
// Every failed conversion or operation throws RTException (code
// RTError::Exception, object "RTType") and leaves the value unchanged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtlib/rt_error.h"

class RTType {
public:
    // Numbers are part of the packed and letter forms; 1 is not used.
    enum class type : int32_t { Empty = 0, Int = 2, Double = 3, String = 4, BLOB = 5 };

    RTType();  // Int 0
    RTType(int value);
    RTType(int64_t value);
    RTType(double value);
    RTType(const char* text);                                         // String; a null text is taken as empty
    explicit RTType(type t);                                          // that type with value 0 and no data
    RTType(const char* typeName, const char* valueText, int unused);  // Init
    // Packed record as Copy writes it (with 8 value bytes); throws when the
    // record is truncated or names no type.
    RTType(const uint8_t* packed, size_t size);
    RTType(const RTType& other);
    RTType(RTType&& other) noexcept;
    ~RTType();

    RTType& operator=(const RTType& other);
    RTType& operator=(RTType&& other) noexcept;
    RTType& operator=(int value) { return operator=(static_cast<int64_t>(value)); }
    RTType& operator=(int64_t value);     // SetInt
    RTType& operator=(double value);      // SetDouble
    RTType& operator=(const char* text);  // Set (text)

    // Access.
    type GetType() const { return type_; }
    type Type() const { return type_; }
    bool IsEmpty() const { return type_ == type::Empty; }
    bool IsBad() const { return IsEmpty(); }
    // The text of a String, "BADBADBAD!" for any other type.
    const char* StringValue() const;
    const uint8_t* BlobPtr() const { return data_.get(); }
    uint32_t BlobLen() const { return value_.length; }
    explicit operator int64_t() const;
    explicit operator double() const;

    // Conversions.
    int64_t Int() const;
    double Double() const;
    std::string ToString() const;
    static const char* TypeAsString(type t);
    const char* TypeAsString() const { return TypeAsString(type_); }

    // Changes of value, keeping the type unless said otherwise.
    void SetInt(int64_t value);
    void SetDouble(double value);
    void Set(const char* text);
    void Set(int value) { Set(static_cast<int64_t>(value)); }
    void Set(int64_t value);
    void Set(double value);
    void Set(const RTType& source);
    // Replaces the data block of a String or BLOB (nothing without a block).
    // A String keeps a terminating zero after the bytes.
    void Set(const uint8_t* bytes, uint32_t count);
    // Converts to the named type (compared ignoring case) through its text.
    void SetType(const char* typeName);
    // Int, Double or String from a text; any other name gives Empty.
    void Init(const char* typeName, const char* valueText, int unused = 0);

    // In-place arithmetic; the left operand keeps its type.
    RTType& operator+=(const RTType& right);
    RTType& operator-=(const RTType& right);
    RTType& operator*=(const RTType& right);
    RTType& operator/=(const RTType& right);
    RTType& operator%=(const RTType& right);

    bool operator==(const RTType& other) const;
    bool operator!=(const RTType& other) const { return !(*this == other); }

    // Packed form: the type byte, then for a String or BLOB the 32-bit length
    // and the data, otherwise the first valueBytes (at most 8) value bytes.
    // Returns the bytes written; SizeOf() is the size with all 8 value bytes.
    size_t Copy(uint8_t* buffer, size_t valueBytes = 8) const;
    size_t SizeOf() const;
    // Letter form: each nibble as 'A' + nibble, low nibble first.
    std::string HexSave() const;
    void HexInit(const char* text);  // throws on a malformed text

    // One shared Empty value.
    static const RTType& Bad();

private:
    bool HasData() const { return data_ != nullptr; }
    bool HasDataType() const { return type_ == type::String || type_ == type::BLOB; }
    void Swap(RTType& other) noexcept;
    // Replaces the data with a copy of the bytes (String: terminated).
    void AssignData(const uint8_t* bytes, uint32_t count);
    [[noreturn]] static void Fail(const char* what);
    // Applies an operator to an Int or Double left operand; other types fail.
    template <typename IntOp, typename DoubleOp>
    RTType& Arithmetic(const RTType& right, const char* failure, IntOp intOp, DoubleOp doubleOp);

    union Value {
        int64_t i;
        double d;
        uint32_t length;  // String and BLOB: bytes of data
        uint8_t bytes[8];
    } value_;
    std::unique_ptr<uint8_t[]> data_;  // String: text with its terminator
    type type_;
};
