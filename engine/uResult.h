// The holder of the last evaluated value and its read-only views.
#pragma once

#include <cstdint>
#include <string>

#include "uValues.h"

namespace quillet {

// Digits of the 64-bit pattern of value in base 16 or 8: capital letters,
// no prefix or sign, at least minDigits digits.
std::string IntToRadix(int64_t value, unsigned base, int minDigits = 1);

class TResult {
public:
    const Variant& Value() const noexcept { return value_; }
    void SetValue(const Variant& v) { value_ = v; }
    void SetValue(Variant&& v) noexcept { value_ = std::move(v); }
    void SetDouble(double v) noexcept { value_.SetDouble(v); }
    void SetInteger(int32_t v) noexcept { value_.SetInteger(v); }
    bool IsNull() const noexcept { return value_.IsUnassigned(); }
    // For machine code that stores a Double result: the payload, to be
    // written only while the kind is already Double.
    const uint16_t* KindSlot() const noexcept { return value_.KindSlot(); }
    double* DoubleSlot() noexcept { return const_cast<double*>(value_.DoubleSlot()); }

    int32_t AsInteger() const {
        if (__builtin_expect(value_.VType() == varInteger, 1)) return value_.IntegerValue();
        return IsNull() ? 0 : VarToInt32(value_);
    }
    int64_t AsInt64() const { return IsNull() ? 0 : VarToInt64(value_); }
    double AsFloat() const {
        if (__builtin_expect(value_.VType() == varDouble, 1)) return value_.DoubleValue();
        if (value_.VType() == varInteger) return value_.IntegerValue();  // the Integer lane's results
        return IsNull() ? 0.0 : VarToDouble(value_);
    }
    int64_t AsCurrency() const { return IsNull() ? 0 : VarToCurrencyRaw(value_); }  // times 10,000
    bool AsBoolean() const { return IsNull() ? false : VarToBoolean(value_); }
    std::string AsString() const { return IsNull() ? std::string() : VarToString(value_); }
    std::string AsHexadecimal() const { return IntToRadix(AsInt64(), 16); }
    std::string AsOctal() const { return IntToRadix(AsInt64(), 8); }

private:
    Variant value_;
};

}  // namespace quillet
