/*
 * Implements the arithmetic, comparison, conversion and text forms of a tagged value type, plus
 * the stack, queue and code items built on it. A binary operation sorts both operands into
 * classes, looks the pair up in a rule table, and hands the original operands to that rule's
 * function, which converts them itself through the VarTo functions. Comparison uses the same
 * table, so the two agree on how mixed kinds meet. Currency travels as an integer count of
 * ten-thousandths, and fractions going to integers or Currency are rounded half to even. Failures
 * leave as exceptions: kind and conversion errors as EVariantError, numeric faults through
 * ThrowMathError.
 */
#include "uValues.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "uPlatform.h"

namespace quillet {

// ======================================================================
// Variant storage
// ======================================================================

Variant::Variant(std::string v) : vt_(varString) { u_.ptr = new std::string(std::move(v)); }
// The payload is one owning pointer to a heap object. ReleaseHeap picks the type to delete from
// vt_, so the tag set here and the type allocated must agree.
Variant::Variant(std::u16string v) : vt_(varOleStr) { u_.ptr = new std::u16string(std::move(v)); }
// An array's tag is the varArray flag combined with its element kind. It therefore matches no
// plain kind and is handled by the default branches of CopyHeap and ReleaseHeap.
Variant::Variant(TVariantArray v) : vt_(varArray | varVariant) { u_.ptr = new TVariantArray(std::move(v)); }

// Any kind other than varDispatch is stored as varUnknown, so the tag stays one of the two that
// the heap functions treat as a TObjectRef.
Variant Variant::Object(TVarType kind, TObjectRef ref) {
    Variant r;
    r.vt_ = kind == varDispatch ? varDispatch : varUnknown;
    r.u_.ptr = new TObjectRef(std::move(ref));
    return r;
}

Variant Variant::Decimal(const TDecimal& d) {
    Variant r;
    r.vt_ = varDecimal;
    r.u_.ptr = new TDecimal(d);
    return r;
}

// Must be called just for kinds whose payload is on the heap: the default branch takes whatever is
// left to be an array and would misread a plain number.
void Variant::CopyHeap(const Variant& other) {
    // Called on an Empty target; allocates first so a failure leaves it Empty.
    void* p = nullptr;
    switch (other.vt_) {
        case varOleStr: p = new std::u16string(other.OleStrValue()); break;
        case varDispatch:
        case varUnknown: p = new TObjectRef(other.ObjectValue()); break;
        case varDecimal: p = new TDecimal(other.DecimalValue()); break;
        case varString: p = new std::string(other.StringValue()); break;
        default: p = new TVariantArray(other.ArrayValue()); break;
    }
    // The tag is written once the allocation has succeeded, so vt_ does not claim a heap payload
    // that is not there.
    vt_ = other.vt_;
    u_.ptr = p;
}

// The pointer is untyped, so each branch casts back to the allocated type to run the right
// destructor. Like CopyHeap, it expects a heap kind, because default deletes an array.
void Variant::ReleaseHeap() noexcept {
    switch (vt_) {
        case varOleStr: delete static_cast<std::u16string*>(u_.ptr); break;
        case varDispatch:
        case varUnknown: delete static_cast<TObjectRef*>(u_.ptr); break;
        case varDecimal: delete static_cast<TDecimal*>(u_.ptr); break;
        case varString: delete static_cast<std::string*>(u_.ptr); break;
        default: delete static_cast<TVariantArray*>(u_.ptr); break;
    }
    // Going back to Empty with a zeroed payload leaves no tag that still claims the freed memory.
    vt_ = varEmpty;
    u_.i64 = 0;
}

// ======================================================================
// Kind names and the value type's errors
// ======================================================================

const char* VarTypeName(uint16_t vt) {
    // The array test comes first because the flag is combined with an element kind, and the sum
    // equals none of the cases below.
    if (vt & varArray) return "Array";
    switch (vt) {
        case varEmpty: return "Empty";
        case varNull: return "Null";
        case varSmallint: return "Smallint";
        case varInteger: return "Integer";
        case varSingle: return "Single";
        case varDouble: return "Double";
        case varCurrency: return "Currency";
        case varDate: return "Date";
        case varOleStr: return "OleStr";
        case varDispatch: return "Dispatch";
        case varError: return "Error";
        case varBoolean: return "Boolean";
        case varVariant: return "Variant";
        case varUnknown: return "Unknown";
        case varDecimal: return "Decimal";
        case varShortInt: return "ShortInt";
        case varByte: return "Byte";
        case varWord: return "Word";
        case varLongWord: return "LongWord";
        case varInt64: return "Int64";
        case varString: return "String";
        default: return "Unknown";
    }
}

void ThrowInvalidVariantOp() { throw EVariantError("Invalid variant operation"); }

void ThrowConvertError(uint16_t from, uint16_t to) {
    throw EVariantError(std::string("Could not convert variant of type (") + VarTypeName(from) +
                        ") into type (" + VarTypeName(to) + ")");
}

// Arithmetic overflow is reported here too, with the same kind on both sides, as when a Currency
// sum leaves its range.
void ThrowOverflowError(uint16_t from, uint16_t to) {
    throw EVariantError(std::string("Overflow while converting variant of type (") + VarTypeName(from) +
                        ") into type (" + VarTypeName(to) + ")");
}

// ======================================================================
// Conversions
// ======================================================================

namespace {

// 2^63, one past the largest int64_t. Being a power of two it is exact in a binary long double of
// any width, so range checks use >= against it; the largest int64_t itself would round up where
// long double has 53 bits.
constexpr long double kTwo63 = 9223372036854775808.0L;

// The kind must be varString or varOleStr, since anything but varString is read as wide text. The
// target kind serves just for the error message when the text is not a number.
double TextToDouble(const Variant& v, uint16_t to) {
    std::string text = v.VType() == varString ? v.StringValue() : platform::WideToAnsi(v.OleStrValue());
    auto number = platform::ReadNumber(text);
    if (!number) ThrowConvertError(v.VType(), to);
    return *number;
}

// The magnitude is the 96-bit integer hi32 * 2^64 + lo64, divided by ten scale times, with the
// sign in bit 0x80. For example lo64 = 12345, scale = 2, sign = 0x80 gives -123.45. The divisions
// round, so the result can be slightly off the exact decimal.
long double DecimalToExtended(const TDecimal& d) {
    long double m = static_cast<long double>(d.hi32) * 18446744073709551616.0L + static_cast<long double>(d.lo64);
    for (int i = 0; i < d.scale; ++i) m /= 10;
    return (d.sign & 0x80) ? -m : m;
}


// 128-bit helpers for exact currency products and quotients (no __int128 on
// 32-bit targets).
struct TU128 {
    // Together they stand for hi * 2^64 + lo.
    uint64_t hi = 0, lo = 0;
};

// Schoolbook multiplication on 32-bit halves, giving the full 128-bit product. With a = b = 2^32
// both high halves are 1, so p11 = 1 and the result is hi = 1, lo = 0.
TU128 Mul64(uint64_t a, uint64_t b) {
    uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    // Three terms below 2^32 cannot overflow 64 bits; whatever lies above bit 31 of the sum is the
    // carry that goes into hi.
    uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    TU128 r;
    r.lo = (p00 & 0xFFFFFFFFu) | (mid << 32);
    r.hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return r;
}

// Divides n by d (d != 0), rounding half to even; false when the quotient
// does not fit 64 bits.
bool DivRound128(TU128 n, uint64_t d, uint64_t& q) {
    // Binary long division: the bits of n are brought down from the top into rem, and d is
    // subtracted whenever it fits, which sets that quotient bit.
    uint64_t rem = 0;
    TU128 quot;
    for (int i = 127; i >= 0; --i) {
        uint64_t bit = i >= 64 ? (n.hi >> (i - 64)) & 1 : (n.lo >> i) & 1;
        // The shift below drops the top bit of rem. When that bit was set, the real remainder is
        // at least 2^64 and so larger than d; the subtraction then wraps around to the correct
        // value.
        bool carry = (rem >> 63) != 0;
        rem = (rem << 1) | bit;
        if (carry || rem >= d) {
            rem -= d;
            if (i >= 64)
                quot.hi |= uint64_t(1) << (i - 64);
            else
                quot.lo |= uint64_t(1) << i;
        }
    }
    if (quot.hi != 0) return false;
    q = quot.lo;
    // Compare 2*rem with d without overflow.
    uint64_t half = d - rem;  // rem < d
    // half is what rem lacks to reach d, so rem > half means more than half of d is left over. 5 /
    // 2 gives q = 2, rem = 1, half = 1: a tie with q even, so it stays 2. 7 / 2 gives q = 3 with
    // the same tie, and odd q goes up to 4.
    if (rem > half || (rem == half && (q & 1))) {
        // Rounding up the largest value would wrap to 0, so it counts as not fitting.
        if (q == std::numeric_limits<uint64_t>::max()) return false;
        ++q;
    }
    return true;
}

// sign * (|a| * |b|) / d rounded, as a currency raw value.
int64_t MulDivCurrency(int64_t a, int64_t b, int64_t d) {
    // The sign is worked out separately so that the 128-bit steps deal with magnitudes alone;
    // rounding to even is symmetric, so this does not shift ties.
    bool negative = (a < 0) != (b < 0);
    if (d < 0) negative = !negative;
    // Negating in unsigned arithmetic is defined for the smallest int64_t as well, whose magnitude
    // 2^63 has no signed form.
    auto mag = [](int64_t x) { return x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x); };
    uint64_t q;
    // d must not be zero; the Currency division checks that before calling. For 1.5 * 2.25 the raw
    // values give 15000 * 22500 / 10000 = 33750, which is 3.375.
    if (!DivRound128(Mul64(mag(a), mag(b)), mag(d), q)) ThrowOverflowError(varCurrency, varCurrency);
    if (negative) {
        // A negative result may have magnitude 2^63, one more than a positive one, so the two
        // signs have different limits.
        if (q > uint64_t(1) << 63) ThrowOverflowError(varCurrency, varCurrency);
        return static_cast<int64_t>(uint64_t(0) - q);
    }
    if (q > uint64_t(std::numeric_limits<int64_t>::max())) ThrowOverflowError(varCurrency, varCurrency);
    return static_cast<int64_t>(q);
}

}  // namespace

// Flooring makes diff lie from 0 up to 1 for negative input too, so one comparison serves both
// signs. 2.5 has floor 2, even, and gives 2; -2.5 has floor -3, odd, and gives -2.
long double RoundHalfEven(long double x) {
    long double fl = std::floor(x);
    long double diff = x - fl;
    if (diff > 0.5L) return fl + 1;
    if (diff < 0.5L) return fl;
    return std::fmod(fl, 2.0L) == 0 ? fl : fl + 1;
}

// NaN and values outside the range are refused before the cast, because converting them to an
// integer is undefined. The fault is InvalidOp, not a variant conversion error.
int64_t RoundToInt64(long double x) {
    if (std::isnan(x) || x >= kTwo63 || x < -kTwo63) ThrowMathError(TMathFault::InvalidOp);
    long double r = RoundHalfEven(x);
    // Rounding can step onto the limit: with a 64-bit mantissa, 2^63 - 0.5 passes the first check,
    // ties with an odd floor and becomes 2^63.
    if (r >= kTwo63) ThrowMathError(TMathFault::InvalidOp);
    return static_cast<int64_t>(r);
}

// Two kinds of failure are possible: beyond 64 bits or NaN raises InvalidOp inside RoundToInt64,
// while a value that fits 64 bits but not 32 raises the overflow error naming the source kind.
int32_t RoundToInt32(long double x, uint16_t from) {
    int64_t r = RoundToInt64(x);
    if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
        ThrowOverflowError(from, varInteger);
    return static_cast<int32_t>(r);
}

namespace {
// An amount already scaled by 10,000, rounded half to even to a raw Currency.
int64_t ScaledToCurrencyRaw(long double scaled, uint16_t from) {
    // Unlike RoundToInt64, a NaN or out-of-range amount here is a variant overflow error that
    // names the source kind.
    if (std::isnan(scaled) || scaled >= kTwo63 || scaled < -kTwo63) ThrowOverflowError(from, varCurrency);
    long double r = RoundHalfEven(scaled);
    if (r >= kTwo63) ThrowOverflowError(from, varCurrency);
    return static_cast<int64_t>(r);
}
}  // namespace

// Takes an unscaled amount and scales it itself: 1.23456 becomes 12345.6 and rounds to raw 12346,
// that is 1.2346. Amounts already multiplied by 10,000 belong in ScaledToCurrencyRaw, or they
// would be scaled twice.
int64_t DoubleToCurrencyRaw(long double x, uint16_t from) {
    long double scaled = x * 10000.0L;
    if (std::isnan(scaled) || scaled >= kTwo63 || scaled < -kTwo63) ThrowOverflowError(from, varCurrency);
    long double r = RoundHalfEven(scaled);
    if (r >= kTwo63) ThrowOverflowError(from, varCurrency);
    return static_cast<int64_t>(r);
}

// Fractions are rounded half to even rather than cut off, so a Double 3.5 gives 4 and 2.5 gives 2.
// Null, objects, arrays and other kinds without a case raise a conversion error.
int64_t VarToInt64(const Variant& v) {
    switch (v.VType()) {
        case varEmpty: return 0;
        case varSmallint: return v.SmallintValue();
        case varInteger: return v.IntegerValue();
        case varShortInt: return v.ShortIntValue();
        case varByte: return v.ByteValue();
        case varWord: return v.WordValue();
        case varLongWord: return v.LongWordValue();
        case varInt64: return v.Int64Value();
        // True counts as -1, a value with all bits set, so a bitwise operation on it behaves like
        // a logical one. The other numeric conversions keep the same value.
        case varBoolean: return v.BooleanValue() ? -1 : 0;
        case varSingle: return RoundToInt64(v.SingleValue());
        case varDouble:
        case varDate: return RoundToInt64(v.DoubleValue());
        case varCurrency: return RoundToInt64(static_cast<long double>(v.Int64Value()) / 10000.0L);
        case varOleStr:
        case varString: return RoundToInt64(TextToDouble(v, varInt64));
        case varDecimal: return RoundToInt64(DecimalToExtended(v.DecimalValue()));
        default: ThrowConvertError(v.VType(), varInt64);
    }
}

// Same rules as VarToInt64, with a range check for each source that can exceed 32 bits. The narrow
// integer kinds and Word fit and need none.
int32_t VarToInt32(const Variant& v) {
    switch (v.VType()) {
        case varEmpty: return 0;
        case varSmallint: return v.SmallintValue();
        case varInteger: return v.IntegerValue();
        case varShortInt: return v.ShortIntValue();
        case varByte: return v.ByteValue();
        case varWord: return v.WordValue();
        case varBoolean: return v.BooleanValue() ? -1 : 0;
        case varLongWord:
            // The limit is cast to unsigned so that the comparison stays within one type.
            if (v.LongWordValue() > uint32_t(std::numeric_limits<int32_t>::max()))
                ThrowOverflowError(varLongWord, varInteger);
            return static_cast<int32_t>(v.LongWordValue());
        case varInt64: {
            int64_t x = v.Int64Value();
            if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max())
                ThrowOverflowError(varInt64, varInteger);
            return static_cast<int32_t>(x);
        }
        case varSingle: return RoundToInt32(v.SingleValue(), varSingle);
        case varDouble:
        case varDate: return RoundToInt32(v.DoubleValue(), v.VType());
        case varCurrency: return RoundToInt32(static_cast<long double>(v.Int64Value()) / 10000.0L, varCurrency);
        case varOleStr:
        case varString: return RoundToInt32(TextToDouble(v, varInteger), v.VType());
        case varDecimal: return RoundToInt32(DecimalToExtended(v.DecimalValue()), varDecimal);
        default: ThrowConvertError(v.VType(), varInteger);
    }
}

// Handles separately the kinds that can hold more precision than a double, or are computed in long
// double; the rest go through VarToDouble and gain nothing from the wider type.
long double VarToExtended(const Variant& v) {
    switch (v.VType()) {
        case varDouble:
        case varDate: return v.DoubleValue();
        case varCurrency: return static_cast<long double>(v.Int64Value()) / 10000.0L;
        case varInt64: return static_cast<long double>(v.Int64Value());
        case varDecimal: return DecimalToExtended(v.DecimalValue());
        default: return VarToDouble(v);
    }
}

// The integer kinds up to 32 bits convert exactly. Int64 values above 2^53 in magnitude may round
// to the nearest double, which also affects mixed Int64 and Double arithmetic.
double VarToDouble(const Variant& v) {
    switch (v.VType()) {
        case varEmpty: return 0.0;
        case varSmallint: return v.SmallintValue();
        case varInteger: return v.IntegerValue();
        case varShortInt: return v.ShortIntValue();
        case varByte: return v.ByteValue();
        case varWord: return v.WordValue();
        case varLongWord: return v.LongWordValue();
        case varInt64: return static_cast<double>(v.Int64Value());
        case varBoolean: return v.BooleanValue() ? -1.0 : 0.0;
        case varSingle: return v.SingleValue();
        case varDouble:
        case varDate: return v.DoubleValue();
        case varCurrency: return static_cast<double>(static_cast<long double>(v.Int64Value()) / 10000.0L);
        case varOleStr:
        case varString: return TextToDouble(v, varDouble);
        case varDecimal: return static_cast<double>(DecimalToExtended(v.DecimalValue()));
        default: ThrowConvertError(v.VType(), varDouble);
    }
}

// The result is the amount times 10,000. Integer kinds are scaled in integer arithmetic and stay
// exact; real, text and Decimal sources go through long double and are rounded to four decimals.
int64_t VarToCurrencyRaw(const Variant& v) {
    // Largest whole amount whose scaled form still fits: 922337203685477. Testing against it
    // before multiplying keeps the product from overflowing.
    constexpr int64_t kMaxWhole = std::numeric_limits<int64_t>::max() / 10000;
    auto fromInteger = [&](int64_t x) {
        if (x > kMaxWhole || x < -kMaxWhole) ThrowOverflowError(v.VType(), varCurrency);
        return x * 10000;
    };
    switch (v.VType()) {
        case varCurrency: return v.Int64Value();
        case varEmpty:
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64:
        // VarToInt64 supplies 0 for Empty and -1 for True, so True becomes raw -10000.
        case varBoolean: return fromInteger(VarToInt64(v));
        case varSingle: return DoubleToCurrencyRaw(v.SingleValue(), varSingle);
        case varDouble:
        case varDate: return DoubleToCurrencyRaw(v.DoubleValue(), v.VType());
        case varOleStr:
        case varString: return DoubleToCurrencyRaw(TextToDouble(v, varCurrency), v.VType());
        case varDecimal: return DoubleToCurrencyRaw(DecimalToExtended(v.DecimalValue()), varDecimal);
        default: ThrowConvertError(v.VType(), varCurrency);
    }
}

// Numbers are tested against zero without rounding, so 0.3 is true even though it would convert to
// the integer 0.
bool VarToBoolean(const Variant& v) {
    switch (v.VType()) {
        case varBoolean: return v.BooleanValue();
        case varEmpty: return false;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64: return VarToInt64(v) != 0;
        // The raw count is enough here, as scaling does not change whether a value is zero; the
        // smallest amount, raw 1, is true.
        case varCurrency: return v.Int64Value() != 0;
        case varSingle:
        case varDouble:
        case varDate:
        case varDecimal: return VarToExtended(v) != 0;
        case varOleStr:
        case varString: {
            std::string text = v.VType() == varString ? v.StringValue() : platform::WideToAnsi(v.OleStrValue());
            // The two words are tried before the numeric reading, so "0" is false and "2.5" is
            // true, while text that is neither word nor number raises a conversion error.
            if (platform::SameText(text, "True")) return true;
            if (platform::SameText(text, "False")) return false;
            auto number = platform::ReadNumber(text);
            if (!number) ThrowConvertError(v.VType(), varBoolean);
            return *number != 0;
        }
        default: ThrowConvertError(v.VType(), varBoolean);
    }
}

namespace {

// Civil date of a day count (day 0 = 1899-12-30) for the text form of Date.
std::string FormatDate(double days) {
    // Values that are not finite or lie too far out for a sensible calendar date are written as
    // plain numbers. This also keeps the casts to integer below in range.
    if (!std::isfinite(days) || std::fabs(days) > 3e6) return FormatFloat(days, platform::DecimalSeparator());
    // As in automation dates, the whole part counts days (before day 0 too)
    // and the fraction, whatever the sign, is the time of that day.
    long double whole = std::trunc(static_cast<long double>(days));
    // For -1.25 the whole part is -1 and the fraction 0.25, or 21600 seconds, which gives
    // 1899-12-29 06:00:00.
    long long seconds = std::llround(std::fabs(static_cast<long double>(days) - whole) * 86400.0L);
    // Counting from 1 March puts the leap day at the end of the year, so the month arithmetic
    // below needs no leap-year case.
    long long z = static_cast<long long>(whole) - 25569 + 719468;  // days since 0000-03-01
    // Rounding to whole seconds can reach a full day: 0.999999 gives 86400 seconds, which has to
    // become midnight of the next day and not hour 24.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++z;
    }
    // An era is 400 years, or 146097 days. Integer division truncates toward zero, so a negative z
    // is shifted first to round down: z = -1 gives era -1 and doe = 146096.
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    // Takes the leap days out of the day of era before dividing by 365, which gives a year of era
    // from 0 to 399. For day 0, z = 693899, era = 4, doe = 109511 and yoe = 299, so y starts as
    // 1899.
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = yoe + era * 400;
    // Day of the March-based year, with 0 for 1 March; day 0 gives 304.
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // March-based month, 0 for March to 11 for February. Five months in a row from March hold 153
    // days, which the formula spreads out: 304 gives 9, and the next line then gives day 30, so
    // the date is 1899-12-30.
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    // January and February end the March-based year but belong to the next calendar year.
    if (m <= 2) ++y;
    char buf[128];
    if (seconds == 0)
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", y, m, d);
    else
        std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld", y, m, d, seconds / 3600,
                      seconds / 60 % 60, seconds % 60);
    return buf;
}

}  // namespace

// Null has no text form here and raises a conversion error, while Empty gives an empty string.
// Currency is formatted from its raw integer without loss; Decimal goes through double and so
// keeps at most 15 significant digits.
std::string VarToString(const Variant& v) {
    char sep = platform::DecimalSeparator();
    switch (v.VType()) {
        case varEmpty: return std::string();
        case varString: return v.StringValue();
        case varOleStr: return platform::WideToAnsi(v.OleStrValue());
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte:
        case varWord:
        case varLongWord:
        case varInt64: return std::to_string(VarToInt64(v));
        case varSingle: return FormatFloat(v.SingleValue(), sep);
        case varDouble: return FormatFloat(v.DoubleValue(), sep);
        case varCurrency: return FormatCurrency(v.Int64Value(), sep);
        case varDate: return FormatDate(v.DoubleValue());
        case varBoolean: return v.BooleanValue() ? "True" : "False";
        case varDecimal: return FormatFloat(static_cast<double>(DecimalToExtended(v.DecimalValue())), sep);
        default: ThrowConvertError(v.VType(), varString);
    }
}

std::u16string VarToOleStr(const Variant& v) {
    // Wide text is returned directly because a trip through the narrow encoding could lose
    // characters.
    if (v.VType() == varOleStr) return v.OleStrValue();
    return platform::AnsiToWide(VarToString(v));
}

std::string FormatFloat(double value, char sep) {
    if (std::isnan(value)) return "NAN";
    if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
    // Catches negative zero as well, which would otherwise be written with a minus sign.
    if (value == 0) return "0";
    // 15 significant digits, correctly rounded, locale-independent. Built in
    // place, without temporaries: tables of results format one per row.
    char buf[64];
    // Scientific form with 14 decimals puts one digit before the point and 14 after it, so the
    // layout is fixed and the digits can be picked out by position.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = s[0] == '-';
    if (negative) s.remove_prefix(1);
    size_t epos = s.find('e');
    char digitBuf[16];
    size_t count = 0;
    // s[0] is the leading digit and s[1] the point, so the loop starts at 2. Trailing zeros are
    // then dropped, but the first digit stays.
    digitBuf[count++] = s[0];
    for (size_t i = 2; i < epos; ++i) digitBuf[count++] = s[i];
    while (count > 1 && digitBuf[count - 1] == '0') --count;
    const std::string_view digits(digitBuf, count);
    // The exponent as to_chars writes it: a sign, then at least two digits.
    int exponent10 = 0;
    // Starts past the 'e' and its sign because from_chars does not accept a plus; the sign is
    // applied on the next line.
    std::from_chars(s.data() + epos + 2, s.data() + s.size(), exponent10);
    if (s[epos + 1] == '-') exponent10 = -exponent10;
    int e = exponent10 + 1;  // 10^(e-1) <= |v| < 10^e
    char text[48];  // at most a sign, "0.", 3 zeros and 15 digits, or 15 digits and "E-324"
    size_t n = 0;
    auto put = [&](std::string_view part) {
        part.copy(text + n, part.size());
        n += part.size();
    };
    auto zeros = [&](size_t k) {
        std::fill_n(text + n, k, '0');
        n += k;
    };
    if (negative) text[n++] = '-';
    // Plain notation covers up to 15 digits before the separator and up to three zeros after it.
    // 0.0001234 has e = -3 and is written out in full; 0.00001234 has e = -4 and becomes 1.234E-5.
    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            text[n++] = '0';
            text[n++] = sep;
            zeros(static_cast<size_t>(-e));
            put(digits);
        } else if (digits.size() <= static_cast<size_t>(e)) {
            // The digits end before the separator would come, so zeros fill the gap: 1500 has
            // digits "15" and e = 4, which adds two zeros.
            put(digits);
            zeros(static_cast<size_t>(e) - digits.size());
        } else {
            // The separator falls inside the digits: 12.5 has digits "125" and e = 2, so "12" and
            // "5" go on either side.
            put(digits.substr(0, static_cast<size_t>(e)));
            text[n++] = sep;
            put(digits.substr(static_cast<size_t>(e)));
        }
    } else {
        text[n++] = digits[0];
        if (digits.size() > 1) {
            text[n++] = sep;
            put(digits.substr(1));
        }
        text[n++] = 'E';
        if (e - 1 < 0) text[n++] = '-';
        // The sign is already written, so the magnitude is added without a plus or padding: 1e20
        // becomes 1E20.
        n = static_cast<size_t>(std::to_chars(text + n, text + sizeof text, std::abs(e - 1)).ptr - text);
    }
    return std::string(text, n);
}

// Works on the integer itself, so no digit is lost to floating point. The sign comes from raw and
// not from the whole part, so raw -5000 prints as -0.5.
std::string FormatCurrency(int64_t raw, char sep) {
    uint64_t mag = raw < 0 ? uint64_t(0) - uint64_t(raw) : uint64_t(raw);
    std::string out = raw < 0 ? "-" : "";
    out += std::to_string(mag / 10000);
    uint64_t frac = mag % 10000;
    if (frac != 0) {
        char buf[8];
        // Padding to four digits keeps the leading zeros of the fraction: raw 10500 leaves 500,
        // written "0500" and trimmed to "05", giving 1.05.
        std::snprintf(buf, sizeof buf, "%04u", static_cast<unsigned>(frac));
        std::string f(buf);
        while (f.back() == '0') f.pop_back();
        out += sep;
        out += f;
    }
    return out;
}

// ======================================================================
// Binary operations
// ======================================================================

namespace {

// The order is the index order of kRule. vcUnsupported must stay last, outside the nine rows and
// columns.
enum TVarClass : uint8_t { vcEmpty, vcNull, vcInteger, vcReal, vcCurrency, vcText, vcBoolean, vcDate, vcInt64, vcUnsupported };

// Kinds without a class of their own, among them Decimal, objects and arrays, cannot take part in
// binary operations or comparisons, even where a conversion function accepts them. Word and
// LongWord join Int64, so their sums come out as Int64.
TVarClass ClassOf(uint16_t vt) {
    switch (vt) {
        case varEmpty: return vcEmpty;
        case varNull: return vcNull;
        case varSmallint:
        case varInteger:
        case varShortInt:
        case varByte: return vcInteger;
        case varSingle:
        case varDouble: return vcReal;
        case varCurrency: return vcCurrency;
        case varOleStr:
        case varString: return vcText;
        case varBoolean: return vcBoolean;
        case varDate: return vcDate;
        case varWord:
        case varLongWord:
        case varInt64: return vcInt64;
        default: return vcUnsupported;
    }
}

// The rule chosen by (left class, right class); rows and columns in the
// order of TVarClass up to vcInt64.
constexpr TVarClass E = vcEmpty, N = vcNull, I = vcInteger, R = vcReal, C = vcCurrency, T = vcText, B = vcBoolean,
                    D = vcDate, L = vcInt64;
// The entry selects a rule function, not directly a result kind. Text with text gives the text
// rule, so adding joins them, but Integer with text gives the real rule, so 1 + "2" is the Double
// 3. Null wins against the other classes. The table is symmetric; keep both halves in step when
// changing an entry.
constexpr TVarClass kRule[9][9] = {
    /* empty    */ {E, N, I, R, C, T, B, D, L},
    /* null     */ {N, N, N, N, N, N, N, N, N},
    /* integer  */ {I, N, I, R, C, R, I, D, L},
    /* real     */ {R, N, R, R, C, R, R, D, R},
    /* currency */ {C, N, C, C, C, C, C, D, C},
    /* text     */ {T, N, R, R, C, T, B, D, R},
    /* boolean  */ {B, N, I, R, C, B, B, D, L},
    /* date     */ {D, N, D, D, D, D, D, D, D},
    /* int64    */ {L, N, L, R, C, R, L, D, L},
};

TVarClass RuleOf(const Variant& l, const Variant& r) {
    TVarClass a = ClassOf(l.VType()), b = ClassOf(r.VType());
    // This test must come before the lookup, since vcUnsupported would index past the table.
    if (a == vcUnsupported || b == vcUnsupported) ThrowInvalidVariantOp();
    return kRule[a][b];
}

// Turns IEEE results into math faults, but just when the operation itself produced them: an
// infinity or NaN that came in as an operand may pass through.
double FloatOp(TVarOp op, double x, double y) {
    double r;
    switch (op) {
        case TVarOp::Add: r = x + y; break;
        case TVarOp::Subtract: r = x - y; break;
        case TVarOp::Multiply: r = x * y; break;
        default: {
            r = x / y;
            // A finite division that gives infinity either had a zero divisor or overflowed. 0 / 0
            // gives NaN instead and is caught below as InvalidOp.
            if (std::isinf(r) && std::isfinite(x) && std::isfinite(y))
                ThrowMathError(y == 0 ? TMathFault::ZeroDivide : TMathFault::Overflow);
            break;
        }
    }
    if (!std::isfinite(r)) {
        if (std::isnan(r)) {
            // NaN from operands that were not NaN means an undefined operation, such as infinity
            // minus infinity.
            if (!std::isnan(x) && !std::isnan(y)) ThrowMathError(TMathFault::InvalidOp);
        } else if (std::isfinite(x) && std::isfinite(y)) {
            ThrowMathError(TMathFault::Overflow);
        }
    }
    return r;
}

Variant RealRule(TVarOp op, const Variant& l, const Variant& r) {
    return Variant(FloatOp(op, VarToDouble(l), VarToDouble(r)));
}

Variant IntegerRule(TVarOp op, const Variant& l, const Variant& r);

// The original operands come along beside the converted integers so that the fallback can work
// from their unrounded values.
Variant Int32Op(TVarOp op, int32_t a, int32_t b, const Variant& l, const Variant& r) {
    int32_t out;
    if (TryInt32Op(op, a, b, out)) return Variant(out);
    switch (op) {
        case TVarOp::Add:
        case TVarOp::Subtract:
        // 2147483647 + 1 therefore gives the Double 2147483648. Int64Rule differs here: it wraps.
        case TVarOp::Multiply: return Variant(FloatOp(op, a, b));  // 32-bit overflow: done again as a Double
        case TVarOp::IntDivide:
        case TVarOp::Modulus:
            // A failed integer division with a nonzero divisor is reported as overflow.
            if (b == 0) ThrowMathError(TMathFault::IntDivZero);
            ThrowMathError(TMathFault::IntOverflow);
        default: return RealRule(op, l, r);
    }
}

Variant IntegerRule(TVarOp op, const Variant& l, const Variant& r) {
    // Division with "/" leaves the integers, so 6 / 4 is 1.5.
    if (op == TVarOp::Divide) return RealRule(op, l, r);
    // Other rules also send their integer and bitwise operations here, so real or text operands
    // are first rounded to 32 bits and raise an error if they do not fit.
    return Int32Op(op, VarToInt32(l), VarToInt32(r), l, r);
}

int64_t Shift64(int64_t a, int64_t b, bool left) {
    // The low byte of b, read as signed, is the count, so 256 shifts by 0. Counts of 64 and up
    // return 0 early because C++ leaves such shifts undefined.
    int count = static_cast<int8_t>(b & 0xFF);
    if (count < 0)
        count &= 31;
    else if (count >= 64)
        return 0;
    // Shifting as unsigned makes the right shift logical: zeros come in at the top, so -1 shifted
    // right by 1 is the largest int64_t.
    uint64_t u = static_cast<uint64_t>(a);
    return static_cast<int64_t>(left ? u << count : u >> count);
}

Variant Int64Rule(TVarOp op, const Variant& l, const Variant& r) {
    if (op == TVarOp::Divide) return RealRule(op, l, r);
    int64_t a = VarToInt64(l), b = VarToInt64(r);
    // Signed overflow is undefined in C++; unsigned copies make add, subtract and multiply wrap
    // modulo 2^64 without raising an error.
    uint64_t ua = static_cast<uint64_t>(a), ub = static_cast<uint64_t>(b);
    switch (op) {
        case TVarOp::Add: return Variant(static_cast<int64_t>(ua + ub));
        case TVarOp::Subtract: return Variant(static_cast<int64_t>(ua - ub));
        case TVarOp::Multiply: return Variant(static_cast<int64_t>(ua * ub));
        case TVarOp::IntDivide:
            if (b == 0) ThrowMathError(TMathFault::IntDivZero);
            // The smallest int64_t divided by -1 has no result in range and the plain division
            // would be undefined. Unsigned negation wraps it back to itself and is right for other
            // values.
            if (b == -1) return Variant(static_cast<int64_t>(uint64_t(0) - ua));
            return Variant(a / b);
        case TVarOp::Modulus:
            if (b == 0) ThrowMathError(TMathFault::IntDivZero);
            // The remainder by -1 is 0 for any value, and computing it for the smallest int64_t
            // would be undefined.
            if (b == -1) return Variant(int64_t(0));
            return Variant(a % b);
        case TVarOp::ShiftLeft: return Variant(Shift64(a, b, true));
        case TVarOp::ShiftRight: return Variant(Shift64(a, b, false));
        case TVarOp::And: return Variant(a & b);
        case TVarOp::Or: return Variant(a | b);
        case TVarOp::Xor: return Variant(a ^ b);
        default: return Variant();
    }
}

// The table picks this rule just when at least one side is Currency, so where lc and rc are not
// both true, exactly one of them is.
Variant CurrencyRule(TVarOp op, const Variant& l, const Variant& r) {
    bool lc = l.VType() == varCurrency, rc = r.VType() == varCurrency;
    switch (op) {
        case TVarOp::Add:
        case TVarOp::Subtract: {
            // Raw values share the scale of 10,000, so they add and subtract directly; the other
            // operand is rounded to four decimals first.
            int64_t a = VarToCurrencyRaw(l), b = VarToCurrencyRaw(r), out;
            bool overflow =
                op == TVarOp::Add ? __builtin_add_overflow(a, b, &out) : __builtin_sub_overflow(a, b, &out);
            if (overflow) ThrowOverflowError(varCurrency, varCurrency);
            return Variant::CurrencyRaw(out);
        }
        case TVarOp::Multiply:
            // Two amounts multiply through a 128-bit integer, so nothing but the final rounding is
            // lost.
            if (lc && rc) return Variant::CurrencyRaw(MulDivCurrency(l.Int64Value(), r.Int64Value(), 10000));
            {
                const Variant& c = lc ? l : r;
                const Variant& other = lc ? r : l;
                // The raw amount already carries the scale, so the product is a raw value too:
                // 1.0001 * 0.5 is 10001 * 0.5 = 5000.5, a tie that goes to the even 5000, that is
                // 0.5.
                long double d = VarToDouble(other);
                // Scaled directly: dividing by 10,000 and scaling back loses the ties.
                return Variant::CurrencyRaw(ScaledToCurrencyRaw(d * static_cast<long double>(c.Int64Value()), varDouble));
            }
        case TVarOp::Divide:
            if (lc && rc) {
                // Checked here because DivRound128 needs a nonzero divisor; 0 / 0 counts as an
                // invalid operation, as in FloatOp.
                if (r.Int64Value() == 0) ThrowMathError(l.Int64Value() == 0 ? TMathFault::InvalidOp : TMathFault::ZeroDivide);
                // The two scales cancel in a division, so the factor 10,000 puts one back: 1 / 3
                // is 10000 * 10000 / 30000, rounded to 3333, or 0.3333.
                return Variant::CurrencyRaw(MulDivCurrency(l.Int64Value(), 10000, r.Int64Value()));
            }
            if (lc) {
                long double d = VarToDouble(r);
                if (d == 0) ThrowMathError(l.Int64Value() == 0 ? TMathFault::InvalidOp : TMathFault::ZeroDivide);
                return Variant::CurrencyRaw(ScaledToCurrencyRaw(static_cast<long double>(l.Int64Value()) / d, varDouble));
            }
            {
                // Another kind divided by Currency gives a Double. Both sides are raw, so the
                // scale cancels: 1 / 0.25 is 10000 / 2500 = 4. A zero divisor is caught in
                // FloatOp.
                int64_t a = VarToCurrencyRaw(l);
                return Variant(FloatOp(TVarOp::Divide, static_cast<double>(a), static_cast<double>(r.Int64Value())));
            }
        // Integer division, remainder, shifts and bitwise operations round the amounts to 32-bit
        // integers first.
        default: return IntegerRule(op, l, r);
    }
}

Variant TextRule(TVarOp op, const Variant& l, const Variant& r) {
    switch (op) {
        case TVarOp::Add:
            // The left operand decides the width: a String on the left gives a String, and
            // anything else, Empty included, gives wide text.
            if (l.VType() == varString) return Variant(l.StringValue() + VarToString(r));
            return Variant(VarToOleStr(l) + VarToOleStr(r));
        case TVarOp::Subtract:
        case TVarOp::Multiply:
        // Other arithmetic reads the text as numbers, so "3" - "1" is the Double 2 and unreadable
        // text raises a conversion error.
        case TVarOp::Divide: return RealRule(op, l, r);
        default: return IntegerRule(op, l, r);
    }
}

Variant BooleanRule(TVarOp op, const Variant& l, const Variant& r) {
    switch (op) {
        // The right side is not converted when the left is False, so text there that is no boolean
        // raises no error; Or does the same when the left is True. Xor converts both.
        case TVarOp::And: return Variant(VarToBoolean(l) && VarToBoolean(r));
        case TVarOp::Or: return Variant(VarToBoolean(l) || VarToBoolean(r));
        case TVarOp::Xor: return Variant(VarToBoolean(l) != VarToBoolean(r));
        case TVarOp::Add:
        case TVarOp::Subtract:
        case TVarOp::Multiply:
        // True enters as -1, so True + True is the Double -2.
        case TVarOp::Divide: return RealRule(op, l, r);
        default: return IntegerRule(op, l, r);
    }
}

Variant DateRule(TVarOp op, const Variant& l, const Variant& r) {
    switch (op) {
        case TVarOp::Add: return Variant::Date(FloatOp(op, VarToDouble(l), VarToDouble(r)));
        case TVarOp::Subtract: {
            double d = FloatOp(op, VarToDouble(l), VarToDouble(r));
            // The distance between two dates is a plain number of days; with a date on one side
            // alone the result is again a date.
            if (l.VType() == varDate && r.VType() == varDate) return Variant(d);
            return Variant::Date(d);
        }
        case TVarOp::Multiply:
        case TVarOp::Divide: return RealRule(op, l, r);
        default: return IntegerRule(op, l, r);
    }
}

// Three-valued logic for And and Or: the result is Null unless the known operand settles it. At
// least one side is Null here, so when the left is not, the right must be.
Variant NullRule(TVarOp op, const Variant& l, const Variant& r) {
    bool lnull = l.VType() == varNull, rnull = r.VType() == varNull;
    if (op == TVarOp::And) {
        if (lnull) {
            if (rnull || VarToBoolean(r)) return Variant::Null();
            // The deciding operand is returned as it is, keeping its kind: Null And the Integer 0
            // gives the Integer 0, not a Boolean.
            return r;
        }
        if (VarToBoolean(l)) return Variant::Null();
        return l;
    }
    if (op == TVarOp::Or) {
        if (lnull) {
            if (!rnull && VarToBoolean(r)) return r;
            return Variant::Null();
        }
        if (VarToBoolean(l)) return l;
        return Variant::Null();
    }
    return Variant::Null();
}

}  // namespace

Variant VarBinaryOp(TVarOp op, const Variant& l, const Variant& r) {
    switch (RuleOf(l, r)) {
        case vcEmpty:
            // Two Empty operands count as zeros for the divisions, which fail; other operations
            // leave Empty.
            if (op == TVarOp::Divide) ThrowMathError(TMathFault::ZeroDivide);
            if (op == TVarOp::IntDivide || op == TVarOp::Modulus) ThrowMathError(TMathFault::IntDivZero);
            return Variant();
        case vcNull: return NullRule(op, l, r);
        case vcInteger: return IntegerRule(op, l, r);
        case vcReal:
            // Relies on the enumerator order of TVarOp: the real arithmetic operations must stay
            // at or before Divide, with integer and bitwise ones after it.
            if (op <= TVarOp::Divide) return RealRule(op, l, r);
            return IntegerRule(op, l, r);
        case vcCurrency: return CurrencyRule(op, l, r);
        case vcText: return TextRule(op, l, r);
        case vcBoolean: return BooleanRule(op, l, r);
        case vcDate: return DateRule(op, l, r);
        case vcInt64: return Int64Rule(op, l, r);
        default: ThrowInvalidVariantOp();
    }
}

namespace {
template <typename T>
int Order(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}
}  // namespace

// Returns -1, 0 or 1. Operands are converted by the class rule, so a pair can raise a conversion
// error just as in arithmetic.
int VarCompare(const Variant& l, const Variant& r) {
    switch (RuleOf(l, r)) {
        case vcEmpty: return 0;
        case vcNull: {
            bool lnull = l.VType() == varNull, rnull = r.VType() == varNull;
            if (lnull && rnull) return 0;
            // Null equals Null and sorts before other values, instead of making the comparison
            // itself Null.
            return lnull ? -1 : 1;
        }
        case vcInteger: return Order(VarToInt32(l), VarToInt32(r));
        case vcInt64: return Order(VarToInt64(l), VarToInt64(r));
        case vcReal:
        case vcDate: return Order(VarToDouble(l), VarToDouble(r));
        // The other side is rounded to four decimals before comparing, so 1.00004 equals the
        // Currency 1.
        case vcCurrency: return Order(VarToCurrencyRaw(l), VarToCurrencyRaw(r));
        // Compared as 0 and 1, not as the numeric -1 of True, so False sorts before True.
        case vcBoolean: return Order(static_cast<int>(VarToBoolean(l)), static_cast<int>(VarToBoolean(r)));
        case vcText:
            // One wide operand makes the comparison wide, so that wide text is not squeezed into
            // the narrow encoding. Both branches compare code units and are case-sensitive.
            if (l.VType() == varOleStr || r.VType() == varOleStr) {
                std::u16string a = VarToOleStr(l), b = VarToOleStr(r);
                int c = a.compare(b);
                return c < 0 ? -1 : (c > 0 ? 1 : 0);
            } else {
                std::string a = VarToString(l), b = VarToString(r);
                int c = a.compare(b);  // char_traits<char> compares as unsigned bytes
                return c < 0 ? -1 : (c > 0 ? 1 : 0);
            }
        default: ThrowInvalidVariantOp();
    }
}

// Signed integer kinds keep their kind and wrap at their smallest value, so Smallint -32768 stays
// -32768. Unsigned kinds move to a signed kind wide enough for the result.
Variant VarNegate(const Variant& v) {
    switch (v.VType()) {
        case varEmpty: return Variant::Smallint(0);
        case varNull: return Variant::Null();
        // The subtraction starts from an unsigned copy and is cut back to 16 bits, which gives the
        // wrapped value for the smallest input too.
        case varSmallint: return Variant::Smallint(static_cast<int16_t>(uint16_t(0) - uint16_t(v.SmallintValue())));
        case varInteger: return Variant(static_cast<int32_t>(uint32_t(0) - uint32_t(v.IntegerValue())));
        case varShortInt: return Variant::ShortInt(static_cast<int8_t>(uint8_t(0) - uint8_t(v.ShortIntValue())));
        case varByte: return Variant::Smallint(static_cast<int16_t>(-int(v.ByteValue())));
        case varWord: return Variant(static_cast<int32_t>(-int32_t(v.WordValue())));
        case varLongWord:
            // Up to 2147483647 the negative fits an Integer; larger values need an Int64.
            if (v.LongWordValue() < 0x80000000u) return Variant(-static_cast<int32_t>(v.LongWordValue()));
            return Variant(-static_cast<int64_t>(v.LongWordValue()));
        case varInt64: return Variant(static_cast<int64_t>(uint64_t(0) - uint64_t(v.Int64Value())));
        case varSingle: return Variant::Single(-v.SingleValue());
        case varDouble: return Variant(-v.DoubleValue());
        case varDate: return Variant::Date(-v.DoubleValue());
        case varCurrency:
            // The smallest raw value has no positive counterpart. Currency raises an error here
            // where the integer kinds wrap.
            if (v.Int64Value() == std::numeric_limits<int64_t>::min()) ThrowOverflowError(varCurrency, varCurrency);
            return Variant::CurrencyRaw(-v.Int64Value());
        case varOleStr:
        case varString: return Variant(-VarToDouble(v));
        default: ThrowInvalidVariantOp();
    }
}

namespace {
// Text that reads as a 32-bit integer: blanks, optional sign, digits, blanks.
bool TextAsInteger(const std::string& text, int32_t& out) {
    std::string_view s = platform::TrimNumberBlanks(text);
    // from_chars accepts a leading minus but not a plus.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    auto res = std::from_chars(s.data(), s.data() + s.size(), out);
    // The digits must run to the end of the text and fit 32 bits, so "12x" and "3000000000" both
    // fail.
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}
}  // namespace

// Integers get a bitwise complement in their own kind, so Byte 5 gives Byte 250; Boolean gets a
// logical one. Empty acts as 0 and gives -1.
Variant VarNot(const Variant& v) {
    switch (v.VType()) {
        case varEmpty: return Variant::ShortInt(-1);
        case varNull: return Variant::Null();
        case varBoolean: return Variant(!v.BooleanValue());
        case varSmallint: return Variant::Smallint(static_cast<int16_t>(~v.SmallintValue()));
        case varInteger: return Variant(~v.IntegerValue());
        case varShortInt: return Variant::ShortInt(static_cast<int8_t>(~v.ShortIntValue()));
        case varByte: return Variant::Byte(static_cast<uint8_t>(~v.ByteValue()));
        case varWord: return Variant::Word(static_cast<uint16_t>(~v.WordValue()));
        case varLongWord: return Variant::LongWord(~v.LongWordValue());
        case varInt64: return Variant(~v.Int64Value());
        case varSingle:
        case varDouble:
        case varCurrency:
        case varDate: {
            // Rounds to an integer first: 2.5 becomes 2 and its complement is -3. The result is an
            // Integer when it fits and an Int64 otherwise.
            int64_t x = ~VarToInt64(v);
            if (x >= std::numeric_limits<int32_t>::min() && x <= std::numeric_limits<int32_t>::max())
                return Variant(static_cast<int32_t>(x));
            return Variant(x);
        }
        case varOleStr:
        case varString: {
            std::string text = VarToString(v);
            int32_t i;
            // Integer text is complemented, so "5" gives -6. Other text is read as a boolean, so
            // "True" gives False, and so does "2.5", being a nonzero number.
            if (TextAsInteger(text, i)) return Variant(~i);
            return Variant(!VarToBoolean(v));
        }
        default: ThrowInvalidVariantOp();
    }
}

// ======================================================================
// Containers
// ======================================================================

void TStackBase::Pop(Variant& value) {
    // tail_ is one past the top item, so the caller must make sure the stack is not empty; SafePop
    // makes that check. The slot keeps its old value until a later Push overwrites it.
    value = items_[static_cast<size_t>(tail_ - 1)];
    --tail_;
}

void TStackBase::Peek(Variant& value) { value = items_[static_cast<size_t>(tail_ - 1)]; }

void TStackBase::Push(const Variant& value) {
    // Grows by five slots at a time. Items below tail_ are live; slots above it are spare.
    if (tail_ == Capacity()) items_.resize(static_cast<size_t>(tail_) + 5);
    items_[static_cast<size_t>(tail_)] = value;
    ++tail_;
}

// Resets the positions and leaves the storage in place for reuse, so old values, with any heap
// data they own, stay until overwritten or the container goes away.
void TStackBase::Clear() {
    head_ = 0;
    tail_ = 0;
}

// An empty stack is no error here: the caller gets an Empty value and must be able to live with
// that.
void TStackBase::SafePop(Variant& value) {
    if (IsEmpty())
        value.Clear();
    else
        Pop(value);
}

void TStackBase::SafePeek(Variant& value) {
    if (IsEmpty())
        value.Clear();
    else
        Peek(value);
}

void TExpQueue::Peek(Variant& value) {
    // Live items run from head_ up to, but not including, tail_. Unlike the stack's Peek, this one
    // checks for emptiness itself, and Pop relies on that.
    if (head_ >= tail_) throw EListError("Overfollow");
    value = items_[static_cast<size_t>(head_)];
}

void TExpQueue::Pop(Variant& value) {
    Peek(value);
    ++head_;
    // Once the last item is taken, both positions return to the start and the slots are reused
    // without moving anything.
    if (head_ >= tail_) {
        Clear();
    } else if (head_ > 100) {
        // Move the live items down only now and then, not after every item.
        int32_t live = tail_ - head_;
        // Going upward is correct although the ranges may overlap, because the target index is
        // below the source index.
        for (int32_t i = 0; i < live; ++i) items_[static_cast<size_t>(i)] = std::move(items_[static_cast<size_t>(head_ + i)]);
        tail_ -= head_;
        head_ = 0;
    }
}

void TExpQueue::CopyFrom(const TExpQueue& source) {
    // The live range is copied to a separate vector first, so a failed copy leaves this queue as
    // it was and copying from itself works. Items already popped from the source are left behind.
    std::vector<Variant> items(source.items_.begin() + source.head_, source.items_.begin() + source.tail_);
    items_ = std::move(items);
    head_ = 0;
    tail_ = static_cast<int32_t>(items_.size());
}

// ======================================================================
// Program items
// ======================================================================

const std::array<std::string_view, 33> kTokenTexts{
    "Function", "Number", "@",  "," ,  "NOT", "%",  "^",  "*",  "DIV",         "/",            "MOD",
    "AND",      "SHR",    "SHL", "+",  "-",   "OR", "XOR", "=", ">=",          "<=",           "<>",
    ">",        "<",      "(",   ")",  "Pi",  "E",  "MaxInt", "True", "False", "EndOfPeriod", "StartOfPeriod"};

// Row 0 holds the spellings of true and row 1 those of false, with matching forms in the same
// column.
const std::array<std::array<std::string_view, 3>, 2> kBooleanTexts{{{"True", ".T.", ".Y."}, {"False", ".F.", ".N."}}};

// A code travels as a String of one character, so it can sit in the same containers as ordinary
// values; ItemCode reads it back.
Variant CodeItem(uint8_t code) { return Variant(std::string(1, static_cast<char>(code))); }

// Returns 0 for an item that is not a code: another kind, a length other than one, or a byte below
// tcFunction.
uint8_t ItemCode(const Variant& item) noexcept {
    if (item.VType() != varString) return 0;
    const std::string& s = item.StringValue();
    if (s.size() != 1) return 0;
    // The cast to unsigned matters where char is signed: codes of 128 and above would otherwise
    // turn negative and convert wrongly.
    uint8_t code = static_cast<uint8_t>(s[0]);
    return code >= tcFunction ? code : 0;
}

}  // namespace quillet
