/*
 * Converts values between the engine's Variant and automation's VARIANT, and text between UTF-16
 * and the 8-bit system code page. ToVariant maps by engine type and recurses through
 * ArrayToVariant for arrays; FromVariant checks references, takes a dereferenced copy and maps
 * that copy's type. Text passed to EngineText must survive a round trip through the code page,
 * while FromVariant keeps strings wide. Unsupported input throws EComError and memory shortage
 * std::bad_alloc, so callers at a COM boundary must catch both.
 */
#include "uValueCrossing.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include "uFailure.h"
#include "uOwners.h"
#include "uPlatform.h"

namespace quillet::server {

namespace {

// The values pass through C varargs, so each must have exactly the type its format names; callers
// therefore convert to unsigned. Text beyond 111 characters is cut off. It never returns, which
// lets switch defaults end in it.
template <typename... Values>
[[noreturn]] void Refuse(const char* format, Values... values) {
    char text[112];
    std::snprintf(text, sizeof text, format, values...);
    throw EComError(E_UNEXPECTED, text);
}

[[noreturn]] void Refuse(VARTYPE vt) { Refuse("Variant type 0x%04X cannot be used as an expression value", unsigned{vt}); }

// The flag is tested first because byref shares storage with the plain payloads: a VT_I4 of 0 is
// no null reference.
bool IsNullReference(const VARIANT& v) noexcept { return (v.vt & VT_BYREF) && !v.byref; }

// Exact when the 8-bit form reads back as the same text: what the code page cannot
// hold comes back as its default character or a look-alike.
bool IsExact(std::u16string_view text, const std::string& ansi) { return platform::AnsiToWide(ansi) == text; }

// The first code point of text that does not survive the code page, for the message.
char32_t FirstInexact(std::u16string_view text) {
    // A surrogate pair is tested as one unit, since neither half converts alone. For D83D DE00 the
    // result is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    for (size_t i = 0; i < text.size();) {
        const bool pair = i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
                          text[i + 1] <= 0xDFFF;
        const std::u16string_view point = text.substr(i, pair ? 2 : 1);
        if (!IsExact(point, platform::WideToAnsi(point)))
            return pair ? 0x10000 + ((char32_t{point[0]} - 0xD800) << 10) + (char32_t{point[1]} - 0xDC00) : point[0];
        i += point.size();
    }
    // Reached when each code point survives by itself though the whole text did not; the message
    // then names the first character.
    return text.empty() ? 0 : text[0];
}

BSTR NewBstr(const wchar_t* text, size_t length) {
    // A BSTR stores its length in bytes as 32 bits. At the limit of 2147483647 characters that is
    // 4294967294 bytes, which still fits, and the cast to UINT loses nothing.
    if (length > UINT_MAX / 2) throw std::bad_alloc();
    BSTR b = SysAllocStringLen(text, static_cast<UINT>(length));
    if (!b) throw std::bad_alloc();
    return b;
}

void ArrayToVariant(const TVariantArray& items, VARIANT& out) {
    if (items.size() > LONG_MAX) throw std::bad_alloc();
    SAFEARRAYBOUND bound{static_cast<ULONG>(items.size()), 0};
    // The new elements start out zeroed, that is VT_EMPTY, which is the state ToVariant requires
    // of its target.
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (!array) throw std::bad_alloc();
    VARIANT* data = nullptr;
    HRESULT hr = SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    if (FAILED(hr)) {
        SafeArrayDestroy(array);
        CheckResult(hr, "Accessing an argument array");
    }
    try {
        // An element that is itself an array comes back through ArrayToVariant and becomes a
        // nested array of VARIANTs.
        for (size_t i = 0; i < items.size(); ++i) ToVariant(items[i], data[i]);
    } catch (...) {
        // The access lock has to go first: SafeArrayDestroy refuses a locked array, which would
        // then leak.
        SafeArrayUnaccessData(array);
        SafeArrayDestroy(array);  // clears the elements already written
        throw;
    }
    SafeArrayUnaccessData(array);
    // Written only once all elements are converted, so a failure leaves out empty. From here out
    // owns the array, and VariantClear frees it.
    out.vt = VT_ARRAY | VT_VARIANT;
    out.parray = array;
}

}  // namespace

std::string EngineText(std::u16string_view text) {
    // ASCII is the same in every ANSI code page: most names and expressions need no call.
    if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; }))
        return std::string(text.begin(), text.end());
    // Comes after the ASCII shortcut, so plain ASCII text of greater length is not refused here.
    if (text.size() > INT_MAX) throw std::bad_alloc();
    std::string ansi = platform::WideToAnsi(text);
    if (!IsExact(text, ansi))
        Refuse("The character U+%04X cannot be represented in the system code page %u",
               static_cast<unsigned>(FirstInexact(text)), GetACP());
    return ansi;
}

std::string FromBstr(BSTR text) {
    // By automation convention a null BSTR is the empty string. SysStringLen below takes the
    // stored length, so embedded zero characters are kept.
    if (!text) return std::string();
    return EngineText(std::u16string_view(reinterpret_cast<const char16_t*>(text), SysStringLen(text)));
}

// The caller owns the returned string and must free it or hand it on, as ToVariant does by storing
// it in out.
BSTR ToBstr(std::string_view text) {
    std::u16string wide = platform::AnsiToWide(text);
    return NewBstr(reinterpret_cast<const wchar_t*>(wide.data()), wide.size());
}

void ToVariant(const Variant& value, VARIANT& out) {
    const uint16_t vt = value.VType();
    if (value.IsArray()) return ArrayToVariant(value.ArrayValue(), out);
    auto setI4 = [&out](int32_t v) {
        out.vt = VT_I4;
        out.lVal = v;
    };
    auto setR8 = [&out](double v) {
        out.vt = VT_R8;
        out.dblVal = v;
    };
    switch (vt) {
        case varEmpty: out.vt = VT_EMPTY; return;
        case varNull: out.vt = VT_NULL; return;
        case varSmallint: out.vt = VT_I2; out.iVal = value.SmallintValue(); return;
        case varInteger: return setI4(value.IntegerValue());
        case varSingle: out.vt = VT_R4; out.fltVal = value.SingleValue(); return;
        case varDouble: return setR8(value.DoubleValue());
        // Copied as the raw integer, which CY scales by 10000, so 1.5 travels as 15000 without
        // rounding.
        case varCurrency: out.vt = VT_CY; out.cyVal.int64 = value.Int64Value(); return;
        case varDate: out.vt = VT_DATE; out.date = value.DoubleValue(); return;
        case varError: out.vt = VT_ERROR; out.scode = value.ErrorValue(); return;
        case varBoolean: out.vt = VT_BOOL; out.boolVal = ToVariantBool(value.BooleanValue()); return;
        case varShortInt: return setI4(value.ShortIntValue());
        case varByte: return setI4(value.ByteValue());
        case varWord: return setI4(value.WordValue());
        // 2147483647 still goes out as VT_I4; 2147483648 becomes VT_R8, which holds every 32-bit
        // value exactly.
        case varLongWord: {
            uint32_t v = value.LongWordValue();
            return v <= static_cast<uint32_t>(INT32_MAX) ? setI4(static_cast<int32_t>(v)) : setR8(static_cast<double>(v));
        }
        // Outside the 32-bit range the double is exact only up to 2^53: 9007199254740993 goes out
        // as 9007199254740992.
        case varInt64: {
            int64_t v = value.Int64Value();
            return v >= INT32_MIN && v <= INT32_MAX ? setI4(static_cast<int32_t>(v)) : setR8(static_cast<double>(v));
        }
        case varOleStr: {
            const std::u16string& s = value.OleStrValue();
            // The string is allocated before the type is set: if that throws, out is still
            // VT_EMPTY and no cleanup follows a bad pointer.
            out.bstrVal = NewBstr(reinterpret_cast<const wchar_t*>(s.data()), s.size());
            out.vt = VT_BSTR;
            return;
        }
        case varString: out.bstrVal = ToBstr(value.StringValue()); out.vt = VT_BSTR; return;
        case varDecimal: {
            const TDecimal& d = value.DecimalValue();
            out.decVal.scale = d.scale;
            out.decVal.sign = d.sign;
            out.decVal.Hi32 = d.hi32;
            out.decVal.Lo64 = d.lo64;
            out.vt = VT_DECIMAL;  // written after the payload: vt shares storage with DECIMAL's reserved word
            return;
        }
        default: Refuse(vt);  // objects never enter the engine, so none come out
    }
}

void CheckReferences(const VARIANT& in) {
    // The first test also guards the second, which reads through pvarVal and needs it non-null.
    // For a reference to a VARIANT that holds a null reference, the message gives the inner type.
    const VARIANT* reference = IsNullReference(in) ? &in
                               : in.vt == (VT_BYREF | VT_VARIANT) && IsNullReference(*in.pvarVal) ? in.pvarVal
                                                                                                  : nullptr;
    if (reference) Refuse("Variant of type 0x%04X is a reference to nothing", unsigned{reference->vt});
}

Variant FromVariant(const VARIANT& in) {
    CheckReferences(in);
    // After a successful copy the type has no VT_BYREF flag, so the switch needs only the plain
    // types. The copy is local, so text is taken over into a string of its own before it goes.
    TVariant copy;
    // Follows one level of reference; a reference to a reference fails here.
    CheckResult(VariantCopyInd(copy.Get(), const_cast<VARIANT*>(&in)), "Reading a variant argument");
    const VARIANT& v = *copy.Get();
    switch (v.vt) {
        case VT_EMPTY: return Variant();
        case VT_NULL: return Variant::Null();
        case VT_I2: return Variant::Smallint(v.iVal);
        case VT_I4: return Variant(static_cast<int32_t>(v.lVal));
        case VT_INT: return Variant(static_cast<int32_t>(v.intVal));
        case VT_R4: return Variant::Single(v.fltVal);
        case VT_R8: return Variant(v.dblVal);
        case VT_CY: return Variant::CurrencyRaw(v.cyVal.int64);
        case VT_DATE: return Variant::Date(v.date);
        case VT_BSTR: {
            const char16_t* s = reinterpret_cast<const char16_t*>(v.bstrVal);
            return Variant(s ? std::u16string(s, SysStringLen(v.bstrVal)) : std::u16string());
        }
        case VT_BOOL: return Variant(v.boolVal != VARIANT_FALSE);
        case VT_DECIMAL: {
            TDecimal d;
            d.scale = v.decVal.scale;
            d.sign = v.decVal.sign;
            d.hi32 = v.decVal.Hi32;
            d.lo64 = v.decVal.Lo64;
            return Variant::Decimal(d);
        }
        // Small and unsigned kinds are kept on the way in but not on the way out: a VT_UI1 of 200
        // enters as a Byte and ToVariant returns it as VT_I4.
        case VT_I1: return Variant::ShortInt(static_cast<int8_t>(v.cVal));
        case VT_UI1: return Variant::Byte(v.bVal);
        case VT_UI2: return Variant::Word(v.uiVal);
        case VT_UI4: return Variant::LongWord(v.ulVal);
        case VT_UINT: return Variant::LongWord(v.uintVal);
        case VT_I8: return Variant(static_cast<int64_t>(v.llVal));
        case VT_UI8:
            // The engine's 64-bit integer is signed: 9223372036854775807 passes, while
            // 9223372036854775808 would turn negative and is refused.
            if (v.ullVal > static_cast<ULONGLONG>(INT64_MAX)) Refuse(v.vt);
            return Variant(static_cast<int64_t>(v.ullVal));
        // Arrays and VT_ERROR end here although ToVariant can hand both out. VT_ERROR is also how
        // automation passes an omitted optional argument, so one that reaches this point is
        // refused.
        default: Refuse(v.vt);
    }
}

}  // namespace quillet::server
