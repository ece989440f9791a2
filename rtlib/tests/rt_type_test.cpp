/*
 * Tests RTType, a value that is Int, Double, String, BLOB or Empty, through construction, parsing
 * by type name, conversions, arithmetic and comparison operators, setters, and two serial forms:
 * packed bytes via SizeOf, Copy and the byte constructor, and a letter text via HexSave and
 * HexInit. Every refusal is checked with ExpectConversionFailure, which requires an RTException
 * with code Exception, object "RTType" and the given source text. Blob builds BLOB values through
 * the packed-bytes constructor. Several tests also check that a failed operation leaves the value
 * as it was.
 */
#include "rtlib/rt_type.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using T = RTType::type;

// Runs an operation that must throw the conversion exception with the text.
template <typename Fn>
void ExpectConversionFailure(Fn fn, const char* text) {
    try {
        fn();
        // Reached only when the operation returned normally instead of throwing.
        ADD_FAILURE() << "no exception, expected " << text;
    } catch (const RTException& e) {
        EXPECT_EQ(e.Code(), RTError::Exception);
        EXPECT_STREQ(e.Object(), "RTType");
        EXPECT_STREQ(e.Source(), text);
    }
}

// A packed BLOB record: a first byte 5, the length in the next byte followed by three zeros, then
// the bytes; the length is cast to a byte, so it holds at most 255.
RTType Blob(std::vector<uint8_t> bytes) {
    std::vector<uint8_t> packed{5, static_cast<uint8_t>(bytes.size()), 0, 0, 0};
    packed.insert(packed.end(), bytes.begin(), bytes.end());
    return RTType(packed.data(), packed.size());
}

}  // namespace

TEST(RTType, ConstructsEachType) {
    // The default value is Int 0.
    EXPECT_EQ(RTType().Type(), T::Int);
    EXPECT_EQ(static_cast<int64_t>(RTType()), 0);
    EXPECT_EQ(static_cast<int64_t>(RTType(-5)), -5);
    EXPECT_EQ(RTType(2.5).Type(), T::Double);
    const RTType text("hello");
    EXPECT_EQ(text.Type(), T::String);
    EXPECT_STREQ(text.StringValue(), "hello");
    // The String "hello" reports 6 bytes because the terminator is counted.
    EXPECT_EQ(text.BlobLen(), 6u);  // the terminator counts
    EXPECT_STREQ(RTType(static_cast<const char*>(nullptr)).StringValue(), "");
    // StringValue on a non-string returns a fixed marker text instead of converting.
    EXPECT_STREQ(RTType(7).StringValue(), "BADBADBAD!");
    // The Empty type and Bad() both answer true to IsBad and IsEmpty.
    EXPECT_TRUE(RTType(T::Empty).IsBad());
    EXPECT_TRUE(RTType::Bad().IsEmpty());
    EXPECT_STREQ(RTType(T::BLOB).TypeAsString(), "BLOB");
    // The type value 1 has no name.
    EXPECT_STREQ(RTType::TypeAsString(static_cast<T>(1)), "Unknown");
}

TEST(RTType, InitParsesByTypeNameIgnoringCase) {
    // Type names match ignoring case; the Int parse skips leading spaces and stops at the first
    // non-digit, so "  -12abc" gives -12; BLOB and unknown names give Empty.
    EXPECT_EQ(static_cast<int64_t>(RTType("iNT", "  -12abc", 0)), -12);
    EXPECT_DOUBLE_EQ(static_cast<double>(RTType("double", "2.5e1", 0)), 25.0);
    EXPECT_STREQ(RTType("STRING", "x", 0).StringValue(), "x");
    EXPECT_TRUE(RTType("BLOB", "x", 0).IsEmpty());
    EXPECT_TRUE(RTType("bogus", "1", 0).IsEmpty());
}

TEST(RTType, ConvertsToDoubleAndInt) {
    EXPECT_DOUBLE_EQ(RTType(1.25).Double(), 1.25);
    EXPECT_DOUBLE_EQ(RTType(7).Double(), 7.0);
    EXPECT_DOUBLE_EQ(RTType("2.5x").Double(), 2.5);
    // Double to Int truncates toward zero, so -2.9 gives -2; the largest int64 text parses
    // exactly.
    EXPECT_EQ(RTType(-2.9).Int(), -2);
    EXPECT_EQ(RTType("9223372036854775807").Int(), INT64_MAX);
    // BLOB, Empty, values beyond int64 and NaN are refused, each with the target type in the text.
    ExpectConversionFailure([] { (void)Blob({1}).Double(); }, "Illegal conversion to double");
    ExpectConversionFailure([] { (void)RTType(T::Empty).Int(); }, "Illegal conversion to longlong");
    ExpectConversionFailure([] { (void)RTType(1e30).Int(); }, "Illegal conversion to longlong");
    ExpectConversionFailure([] { (void)RTType(std::nan("")).Int(); }, "Illegal conversion to longlong");
}

TEST(RTType, ToStringPrintsTheWhole64BitValue) {
    // 2^32 + 5 prints as 4294967301, so the upper 32 bits are printed; doubles use six decimals.
    EXPECT_EQ(RTType((int64_t{1} << 32) + 5).ToString(), "4294967301");
    EXPECT_EQ(RTType(INT64_MIN).ToString(), "-9223372036854775808");
    EXPECT_EQ(RTType(2.5).ToString(), "2.500000");
    EXPECT_EQ(RTType(T::Empty).ToString(), "");
    // A BLOB, even an empty one, cannot become text.
    ExpectConversionFailure([] { (void)Blob({}).ToString(); }, "Illegal conversion to string");
}

// += keeps the left type: a String appends the right's text, an Int parses "4" and adds, a Double
// adds the Int.
TEST(RTType, AddsAcrossTypesKeepingTheLeftType) {
    RTType s("ab");
    s += RTType(3);
    EXPECT_STREQ(s.StringValue(), "ab3");
    RTType i(3);
    i += RTType("4");
    EXPECT_EQ(i.Type(), T::Int);
    EXPECT_EQ(static_cast<int64_t>(i), 7);
    RTType d(1.5);
    d += RTType(2);
    EXPECT_DOUBLE_EQ(static_cast<double>(d), 3.5);
    RTType wrap(INT64_MAX);
    wrap += RTType(1);
    // INT64_MAX plus 1 wraps to INT64_MIN instead of being refused.
    EXPECT_EQ(static_cast<int64_t>(wrap), INT64_MIN);
}

// Each case must throw the given text and leave the left operand unchanged.
TEST(RTType, OperatorsRefuseWhatTheyCannotDo) {
    struct Case {
        RTType left;
        RTType right;
        int op;  // 0 +=, 1 -=, 2 *=, 3 /=, 4 %=
        const char* text;
    };
    const std::vector<Case> cases = {
        {RTType(5), Blob({1}), 1, "Illegal conversion to longlong"},
        {RTType("a"), RTType(1), 1, "Illegal conversion in -="},
        {RTType("a"), RTType(1), 2, "Illegal conversion in *="},
        {RTType("a"), RTType(1), 3, "Illegal conversion in /="},
        {RTType("a"), RTType(1), 4, "Illegal conversion in %="},
        {RTType(T::Empty), RTType(1), 0, "Illegal conversion in +="},
        {Blob({1}), RTType(1), 0, "Illegal conversion in +="},
        {RTType(5), RTType(0), 3, "Division by zero in /="},
        {RTType(5), RTType(0), 4, "Division by zero in %="},
        {RTType(INT64_MIN), RTType(-1), 3, "Overflow in /="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh copy per case, so the check below compares against the untouched original.
        RTType left = c.left;
        ExpectConversionFailure(
            [&] {
                switch (c.op) {
                    case 0: left += c.right; break;
                    case 1: left -= c.right; break;
                    case 2: left *= c.right; break;
                    case 3: left /= c.right; break;
                    default: left %= c.right; break;
                }
            },
            c.text);
        // A refused operator must leave the left operand as it was.
        EXPECT_TRUE(left == c.left) << "the value changed";
    }
}

// Integer division and remainder truncate toward zero: -7 / 2 is -3 and -7 % 2 is -1; INT64_MIN %
// -1 gives 0, while the same /= is refused; 7.5 % 2 gives 1.5.
TEST(RTType, DividesAndTakesRemaindersLikeC) {
    RTType q(-7);
    q /= RTType(2);
    EXPECT_EQ(static_cast<int64_t>(q), -3);
    RTType r(-7);
    r %= RTType(2);
    EXPECT_EQ(static_cast<int64_t>(r), -1);
    RTType m(INT64_MIN);
    m %= RTType(-1);
    EXPECT_EQ(static_cast<int64_t>(m), 0);
    RTType f(7.5);
    f %= RTType(2);
    EXPECT_DOUBLE_EQ(static_cast<double>(f), 1.5);
    RTType p(6);
    p *= RTType(2.9);  // the right operand is truncated to the left's type
    // 6 times 2.9 truncated to 2 gives 12, not 17.4.
    EXPECT_EQ(static_cast<int64_t>(p), 12);
}

// Empty refuses SetInt but accepts SetDouble and becomes a Double.
TEST(RTType, SettersKeepTheTypeOrRefuseWithoutChange) {
    RTType e(T::Empty);
    ExpectConversionFailure([&] { e.SetInt(1); }, "Illegal conversion to longlong");
    e.SetDouble(1.5);
    EXPECT_EQ(e.Type(), T::Double);

    RTType i(1);
    // SetDouble on an Int keeps the Int and truncates -3.7 to -3.
    i.SetDouble(-3.7);
    EXPECT_EQ(static_cast<int64_t>(i), -3);
    i.Set("42");
    EXPECT_EQ(static_cast<int64_t>(i), 42);

    RTType s("keep");
    ExpectConversionFailure([&] { s.SetDouble(1.0); }, "Illegal conversion to double");
    EXPECT_STREQ(s.StringValue(), "keep");  // the text survives the refusal
    ExpectConversionFailure([&] { s.SetInt(1); }, "Illegal conversion to longlong");
    s.Set("new");
    EXPECT_STREQ(s.StringValue(), "new");

    RTType b = Blob({1, 2});
    // A BLOB refuses text and keeps its two bytes.
    ExpectConversionFailure([&] { b.Set("x"); }, "Illegal conversion from string");
    EXPECT_EQ(b.BlobLen(), 2u);
}

// Set from another value converts into the receiver's type: 9.9 becomes Int 9, Empty shows 5 as
// text, and a String receives the double's six-decimal text.
TEST(RTType, SetFromAnotherValue) {
    RTType i(1);
    i.Set(RTType(9.9));
    EXPECT_EQ(static_cast<int64_t>(i), 9);
    RTType e(T::Empty);
    e.Set(RTType(5));
    EXPECT_STREQ(e.StringValue(), "5");
    RTType s("x");
    s.Set(RTType(2.0));
    EXPECT_STREQ(s.StringValue(), "2.000000");
}

// Byte setting replaces a BLOB's bytes only when it already has a block; a String takes the bytes
// as text and adds a terminator.
TEST(RTType, SetBytesReplacesOnlyAnExistingBlock) {
    RTType b = Blob({9});
    const uint8_t bytes[] = {1, 2, 3};
    b.Set(bytes, 3);
    ASSERT_EQ(b.BlobLen(), 3u);
    EXPECT_EQ(b.BlobPtr()[2], 3);
    RTType none(T::BLOB);
    none.Set(bytes, 3);
    EXPECT_EQ(none.BlobPtr(), nullptr);
    RTType s("old");
    const uint8_t text[] = {'a', 'b'};
    s.Set(text, 2);
    EXPECT_STREQ(s.StringValue(), "ab");  // terminated even when the bytes are not
}

// SetType converts through text: Int 12 becomes "12", then Double 12.0.
TEST(RTType, SetTypeConvertsThroughText) {
    RTType v(12);
    v.SetType("string");
    EXPECT_STREQ(v.StringValue(), "12");
    v.SetType("DOUBLE");
    EXPECT_DOUBLE_EQ(static_cast<double>(v), 12.0);
    v.SetType("double");  // same type: unchanged
    EXPECT_EQ(v.Type(), T::Double);
}

TEST(RTType, ComparesTypeAndContent) {
    EXPECT_TRUE(RTType("a") == RTType("a"));
    EXPECT_TRUE(RTType("a") != RTType("b"));
    // Int 1 and Double 1.0 differ by type; 0.0 and -0.0 differ because doubles are compared bit
    // for bit.
    EXPECT_TRUE(RTType(1) != RTType(1.0));
    EXPECT_TRUE(RTType(0.0) != RTType(-0.0));  // bit for bit
    EXPECT_TRUE(Blob({1, 2}) == Blob({1, 2}));
}

TEST(RTType, CopiesAreDeep) {
    RTType a("text");
    RTType b = a;
    a.Set("changed");
    EXPECT_STREQ(b.StringValue(), "text");
    const RTType& self = b;  // self-assignment must keep the text
    b = self;
    EXPECT_STREQ(b.StringValue(), "text");
}

// Each value, including Empty, empty text and a BLOB without a block, must survive both serial
// forms unchanged.
TEST(RTType, PackedAndLetterFormsRoundTrip) {
    const std::vector<RTType> values = {RTType(T::Empty), RTType(-1),        RTType(1.0 / 3),    RTType(""),
                                        RTType("text"),   RTType(T::String), Blob({0, 0xFF, 7}), RTType(T::BLOB)};
    for (const RTType& v : values) {
        SCOPED_TRACE(v.TypeAsString());
        // SizeOf gives the exact size that Copy fills and reports.
        std::vector<uint8_t> packed(v.SizeOf());
        ASSERT_EQ(v.Copy(packed.data()), packed.size());
        EXPECT_TRUE(RTType(packed.data(), packed.size()) == v);
        RTType back;
        back.HexInit(v.HexSave().c_str());
        EXPECT_TRUE(back == v);
    }
}

TEST(RTType, LetterFormOfIntOne) {
    EXPECT_EQ(RTType(1).HexSave(),
              "CA"
              "BA" +
                  std::string(14, 'A'));
}

TEST(RTType, RefusesMalformedPackedAndLetterForms) {
    // Records that are empty, truncated or inconsistent with their own lengths must all throw.
    const std::vector<std::vector<uint8_t>> records = {
        {}, {1, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 1, 2}, {5, 9, 0, 0, 0, 1}, {4, 2, 0, 0, 0, 'a', 'b'}, {4, 1, 0}};
    for (const auto& r : records) {
        EXPECT_THROW(RTType(r.data(), r.size()), RTException);
    }
    // Bad letter texts are refused and the value keeps its 5, so HexInit changes nothing on
    // failure.
    for (const char* text : {"", "C", "CAZA", "CABAAAAAAAAAAAAAAAAA", "CABAAAAAAAAAAAAAAAAAAA"}) {
        RTType v(5);
        EXPECT_THROW(v.HexInit(text), RTException) << text;
        EXPECT_EQ(static_cast<int64_t>(v), 5);
    }
    uint8_t buffer[16];
    // A 9-byte limit is too small for Int 1, so Copy throws instead of writing.
    EXPECT_THROW(RTType(1).Copy(buffer, 9), RTException);
}
