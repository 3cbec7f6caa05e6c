// Power as the "^" operator computes it; shared with the built-ins IntPow,
// Pow, Root and the financial compound factor.
#include <cmath>
#include <limits>

#include "uBuildIns.h"

namespace quillet {

long double IntPower(long double base, int64_t exponent) {
    if (exponent == 0) return 1.0L;
    bool negative = exponent < 0;
    uint64_t n = negative ? uint64_t(0) - uint64_t(exponent) : uint64_t(exponent);
    long double result = 1.0L;
    while (n != 0) {
        if (n & 1) result *= base;
        n >>= 1;
        if (n != 0) base *= base;
    }
    if (negative) {
        if (result == 0) ThrowMathError(TMathFault::ZeroDivide);
        result = 1.0L / result;
    }
    return result;
}

namespace {

// b^e for a positive base and an exponent that is not a 32-bit integer.
long double PowerByLogarithm(long double base, long double exponent) {
#if !defined(__GLIBC__)
    // MinGW's pow and powl square repeatedly for any integral exponent that fits
    // 32 bits, and so for -2^31, which arrives here: up to 2^31 roundings, in
    // double precision in the 64-bit library. The logarithm's extended precision
    // covers the product.
    if (std::trunc(exponent) == exponent && std::isfinite(base) && std::isfinite(exponent))
        return std::exp(exponent * std::log(base));
#endif
    // Operands that are Doubles take the double routine: as accurate once
    // rounded, and several times faster than the extended one.
    const double b = static_cast<double>(base), e = static_cast<double>(exponent);
    if (b == base && e == exponent) return std::pow(b, e);
    return std::pow(base, exponent);
}

}  // namespace

double Power(long double base, long double exponent) {
    long double r;
    if (exponent == 0) return 1.0;
    if (base == 0 && exponent > 0) return 0.0;
    if (std::trunc(exponent) == exponent && std::fabs(exponent) <= 2147483647.0L) {
        r = IntPower(base, static_cast<int64_t>(exponent));
    } else {
        if (std::isnan(base) || std::isnan(exponent)) return std::numeric_limits<double>::quiet_NaN();
        if (base < 0) ThrowMathError(TMathFault::InvalidOp);
        if (base == 0) ThrowMathError(TMathFault::ZeroDivide);
        r = PowerByLogarithm(base, exponent);
    }
    double d = static_cast<double>(r);
    if (std::isinf(d) && std::isfinite(base) && std::isfinite(exponent)) ThrowMathError(TMathFault::Overflow);
    if (std::isnan(d) && !std::isnan(base) && !std::isnan(exponent)) ThrowMathError(TMathFault::InvalidOp);
    return d;
}

}  // namespace quillet
