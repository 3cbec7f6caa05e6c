// The core mathematics of the built-ins: arithmetic, rounding, powers,
// logarithms, trigonometry, hyperbolic functions and angle conversions.
// Arguments and intermediates are extended precision, results are stored as a
// Double (or the integer kind of the table), and a fault surfaces as an
// exception, never as a silent infinity or NaN.
#include "uBuildIns.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace quillet {

long double ArgFloat(const Variant& v) { return VarToExtended(v); }
int32_t ArgInt32(const Variant& v) { return VarToInt32(v); }
int64_t ArgInt64(const Variant& v) { return VarToInt64(v); }

void StoreFloat(Variant& result, long double value, bool argumentsFinite) {
    double d = static_cast<double>(value);
    if (argumentsFinite) CheckedFloat(d);
    result.SetDouble(d);
}

namespace {

constexpr long double kPi = 3.14159265358979323846264338327950288L;
constexpr long double kTwo63 = 9223372036854775808.0L;

// Stores the result of a computation with these arguments.
template <class... Args>
void PutFloat(Variant& result, long double value, Args... arguments) {
    StoreFloat(result, value, (std::isfinite(static_cast<long double>(arguments)) && ...));
}

// The shape of most rows: one float argument, one float result.
template <class F>
void Unary(const Variant* args, Variant& result, F f) {
    long double x = ArgFloat(args[0]);
    PutFloat(result, f(x), x);
}

// The logarithms' domain: zero divides by zero, a negative argument is invalid.
long double CheckLogArgument(long double x) {
    if (x == 0) ThrowMathError(TMathFault::ZeroDivide);
    if (x < 0) ThrowMathError(TMathFault::InvalidOp);
    return x;
}

long double Reciprocal(long double x) {
    if (x == 0) ThrowMathError(TMathFault::ZeroDivide);
    return 1.0L / x;
}


// Truncation towards zero as a 64-bit integer: beyond that range the
// invalid-operation fault, as the value model's own conversions.
int64_t TruncToInt64(long double x) {
    long double t = std::trunc(x);
    if (std::isnan(t) || t >= kTwo63 || t < -kTwo63) ThrowMathError(TMathFault::InvalidOp);
    return static_cast<int64_t>(t);
}

// Ceil and Floor keep their Integer kind: a value beyond 32 bits fails as the
// 32-bit conversion does, rather than wrapping to a wrong number.
void PutInt32(Variant& result, int64_t value, uint16_t fromKind) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        ThrowOverflowError(fromKind, varInteger);
    result.SetInteger(static_cast<int32_t>(value));
}

// 10^d for RoundTo and SimpleRoundTo, held as a Double; the digit count is the
// low byte of its 32-bit conversion, read as signed.
double DecimalFactor(const Variant& digits) {
    auto d = static_cast<int8_t>(static_cast<uint32_t>(ArgInt32(digits)) & 0xFFu);
    return static_cast<double>(IntPower(10.0L, d));
}

uint32_t Euclid(uint32_t p, uint32_t q) {
    while (q != 0) {
        uint32_t r = p % q;
        p = q;
        q = r;
    }
    return p;
}

// ---- trigonometry ----

// Arguments are reduced here rather than by the library: the x87 reduction
// behind some libraries keeps only 66 bits of pi and loses every digit of
// Sin(1e15). The reduced angle is then a double plus a small tail, so the
// double functions (several times faster than the extended ones) serve, with
// a first-order correction for the tail.

// The first 192 bits of 2/pi, most significant word first.
constexpr uint32_t kTwoOverPi[6] = {0xA2F9836Eu, 0x4E441529u, 0xFC2757D1u, 0xF534DDC0u, 0xDB629599u, 0x3C439041u};

// x = m * 2^e with a 64-bit integer m, for finite x > 0. The x87 extended
// format holds exactly that; other formats take the slower library route.
void Decompose(long double x, uint64_t& m, int& e) {
    if constexpr (std::numeric_limits<long double>::digits == 64 && sizeof(long double) >= 10) {
        unsigned char bytes[sizeof(long double)];
        std::memcpy(bytes, &x, sizeof x);
        std::memcpy(&m, bytes, sizeof m);
        uint16_t signAndExponent;
        std::memcpy(&signAndExponent, bytes + 8, sizeof signAndExponent);
        e = (signAndExponent & 0x7FFF) - 16383 - 63;
    } else {
        int exponent;
        long double fraction = std::frexp(x, &exponent);
        m = static_cast<uint64_t>(std::ldexp(fraction, 64));
        e = exponent - 64;
    }
}

struct TReduced {
    int quadrant;   // x = quadrant * pi/2 + r, modulo 2 pi
    long double r;  // |r| <= pi/4
};

// For pi/4 < x < 2^63: with x = m * 2^e, e <= -1, so every bit of 2/pi counts
// and the product m * (2/pi) is formed exactly in 256-bit integer arithmetic;
// the bits beyond the 192-bit window weigh under 2^-128 of a quadrant.
TReduced ReduceQuadrant(long double x) {
    uint64_t m;
    int e;
    Decompose(x, m, e);
    const uint32_t a[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    uint32_t p[8] = {};  // m * window, least significant word first
    for (int i = 0; i < 2; ++i) {
        uint64_t carry = 0;
        for (int j = 0; j < 6; ++j) {
            uint64_t t = uint64_t{a[i]} * kTwoOverPi[5 - j] + p[i + j] + carry;
            p[i + j] = static_cast<uint32_t>(t);
            carry = t >> 32;
        }
        p[i + 6] = static_cast<uint32_t>(carry);
    }
    // The product is x * 2/pi scaled by 2^point.
    const int point = 192 - e;
    auto word = [&p](int i) -> uint64_t { return i >= 0 && i < 8 ? p[i] : 0; };
    auto bits32 = [&word](int pos) {
        uint64_t two = word(pos >> 5) | word((pos >> 5) + 1) << 32;
        return static_cast<uint32_t>(two >> (pos & 31));
    };
    TReduced red;
    red.quadrant = static_cast<int>(bits32(point) & 3u);
    uint64_t hi = uint64_t{bits32(point - 32)} << 32 | bits32(point - 64);
    uint64_t lo = uint64_t{bits32(point - 96)} << 32 | bits32(point - 128);
    long double sign = 1;
    if (hi >> 63) {  // half a quadrant or more belongs to the next one
        red.quadrant = (red.quadrant + 1) & 3;
        lo = 0 - lo;
        hi = ~hi + (lo == 0 ? 1 : 0);
        sign = -1;
    }
    long double t = static_cast<long double>(hi) * 0x1p-64L + static_cast<long double>(lo) * 0x1p-128L;
    red.r = sign * t * (kPi / 2);
    return red;
}

// sin, cos and tan of |r| <= pi/4 given as head + tail (|tail| <= ulp(head)/2):
// f(head + tail) = f(head) + tail * f'(head), with f' needed to a few bits only.
struct TAngle {
    double head;
    long double tail;
    explicit TAngle(long double r) : head(static_cast<double>(r)), tail(r - head) {}
    long double Sin() const { return std::sin(head) + tail * (1 - 0.5L * head * head); }
    long double Cos() const { return std::cos(head) - tail * head; }
    long double Tan() const {
        long double t = TanOfHead();
        return t + tail * (1 + t * t);
    }

private:
    long double TanOfHead() const {
#if defined(__GLIBC__)
        return std::tan(head);
#else
        // MinGW takes the double tan from the system's C runtime, whose 32- and
        // 64-bit builds round differently (and often not to nearest); its own
        // extended tan is the x87 instruction, the same in both.
        return std::tan(static_cast<long double>(head));
#endif
    }
};

// The GNU C library reduces exactly and rounds within an ulp: its double
// routines serve every argument that is a Double, much faster than the
// reduction below, which stays for other libraries and wider arguments.
inline bool LibraryServes([[maybe_unused]] long double x) {
#if defined(__GLIBC__)
    return static_cast<double>(x) == x;
#else
    return false;
#endif
}
// The same test for a Double, without the round trip through the extended
// format: a Double is itself unless it is a NaN.
inline bool LibraryServes([[maybe_unused]] double x) {
#if defined(__GLIBC__)
    return x == x;
#else
    return false;
#endif
}

enum class TCircular { Sin, Cos, Tan };

// The library's function of that kind, in the argument's own precision.
template <typename T>
T LibraryCircular(TCircular f, T x) {
    return f == TCircular::Sin ? std::sin(x) : f == TCircular::Cos ? std::cos(x) : std::tan(x);
}

// f of x from the reduction of |x| (its quadrant and |r| <= pi/4); of(g, r)
// gives g of r. The quadrant swaps sine and cosine and sets the sign.
template <typename TOf>
long double FromQuadrant(TCircular f, long double x, const TReduced& red, TOf of) {
    switch (f) {
        case TCircular::Sin: {
            long double v = red.quadrant & 1 ? of(TCircular::Cos, red.r) : of(TCircular::Sin, red.r);
            if (red.quadrant & 2) v = -v;
            return x < 0 ? -v : v;
        }
        case TCircular::Cos: {
            const long double v = red.quadrant & 1 ? of(TCircular::Sin, red.r) : of(TCircular::Cos, red.r);
            return (red.quadrant + 1) & 2 ? -v : v;
        }
        default: {
            const long double v = red.quadrant & 1 ? -1 / of(TCircular::Tan, red.r) : of(TCircular::Tan, red.r);
            return x < 0 ? -v : v;
        }
    }
}

// At or beyond 2^63 the angle has no meaningful remainder: sine and cosine
// are 0, and the tangent would be 0/0 by that rule: invalid operation.
long double CircularOf(TCircular f, long double x) {
    if (std::isnan(x)) return x;
    long double a = std::fabs(x);
    if (a >= kTwo63) {
        if (f == TCircular::Tan) ThrowMathError(TMathFault::InvalidOp);
        return 0;
    }
    if (LibraryServes(x)) return LibraryCircular(f, static_cast<double>(x));
    const auto ofAngle = [](TCircular g, long double r) {
        const TAngle angle(r);
        return g == TCircular::Sin ? angle.Sin() : g == TCircular::Cos ? angle.Cos() : angle.Tan();
    };
    if (a <= kPi / 4) return ofAngle(f, x);
    return FromQuadrant(f, x, ReduceQuadrant(a), ofAngle);
}

long double SinOf(long double x) { return CircularOf(TCircular::Sin, x); }
long double CosOf(long double x) { return CircularOf(TCircular::Cos, x); }
long double TanOf(long double x) { return CircularOf(TCircular::Tan, x); }

// The circular functions in extended precision, for the reciprocal ones: the
// reciprocal of a value already rounded to a Double carries that rounding
// into the result (up to 1.4 ulp). Beyond 2^63 and for a NaN the rules of
// CircularOf hold.
long double ExtendedCircular(TCircular f, long double x) {
    const long double a = std::fabs(x);
    if (std::isnan(x) || a >= kTwo63) return CircularOf(f, x);
#if defined(__GLIBC__)
    // The library's extended functions reduce exactly.
    return LibraryCircular(f, x);
#else
    // Elsewhere they are the x87 instructions, whose reduction keeps only 66
    // bits of pi: the angle is reduced here first.
    const TReduced red = a > kPi / 4 ? ReduceQuadrant(a) : TReduced{0, a};
    return FromQuadrant(f, x, red, LibraryCircular<long double>);
#endif
}

// 1 - x^2 as (1 - x)(1 + x): exact where x^2 would cancel against 1.
long double OneMinusSquare(long double x) { return (1 - x) * (1 + x); }
long double SquareMinusOne(long double x) { return (x - 1) * (x + 1); }

long double ArcSinOf(long double x) {
    if (std::fabs(x) > 1) ThrowMathError(TMathFault::InvalidOp);
    return std::atan2(x, std::sqrt(OneMinusSquare(x)));
}

long double ArcCosOf(long double x) {
    if (std::fabs(x) > 1) ThrowMathError(TMathFault::InvalidOp);
    return std::atan2(std::sqrt(OneMinusSquare(x)), x);
}

// ---- hyperbolic functions: the fuzzy zero and equality of their rules ----

constexpr long double kFuzz = 1e-16L;

bool IsZero(long double x) { return std::fabs(x) <= kFuzz; }

bool IsEqual(long double x, long double v) {
    return std::fabs(x - v) <= std::max(std::min(std::fabs(x), std::fabs(v)) * kFuzz, kFuzz);
}

// +/-infinity at the poles of ArcTanh and ArcCotH, stored as it is.
bool PutPole(Variant& result, long double x) {
    if (IsEqual(x, 1)) {
        result.SetDouble(std::numeric_limits<double>::infinity());
        return true;
    }
    if (IsEqual(x, -1)) {
        result.SetDouble(-std::numeric_limits<double>::infinity());
        return true;
    }
    return false;
}

// ---- angle conversions: every unit as a factor to and from radians ----

enum TAngleUnit { auRadian, auDegree, auGrad, auCycle };

struct TAngleFactors {
    long double toRadian;
    long double fromRadian;
};

constexpr TAngleFactors kAngleUnits[] = {
    {1.0L, 1.0L},
    {kPi / 180, 180 / kPi},
    {kPi / 200, 200 / kPi},
    {2 * kPi, 1 / (2 * kPi)},
};

void ConvertAngle(const Variant* args, Variant& result, TAngleUnit from, TAngleUnit to) {
    long double x = ArgFloat(args[0]);
    PutFloat(result, x * kAngleUnits[from].toRadian * kAngleUnits[to].fromRadian, x);
}

long double AbsOf(long double x) { return std::fabs(x); }

// The double library is several times faster than the extended one; an
// extended argument's tail (a Currency or a 64-bit integer) enters to first order.
long double ExpOf(long double x) {
    if (!std::isfinite(x)) return std::exp(x);
    auto head = static_cast<double>(x);
    return std::exp(head) * (1 + (x - head));
}

long double SqrtOf(long double x) {
    if (x < 0) ThrowMathError(TMathFault::InvalidOp);
    return std::sqrt(x);
}

long double ArcTanOf(long double x) { return std::atan(x); }

long double LnOf(long double x) {
    if (!std::isfinite(CheckLogArgument(x))) return std::log(x);
    auto head = static_cast<double>(x);
    return std::log(head) + (x - head) / head;
}

// A row's Double-only form: the same function, rounded the same way; a
// fault gives a NaN, which makes the Double lane hand over.
template <long double (*F)(long double)>
double DirectUnary(double x) noexcept {
    try {
        return static_cast<double>(F(x));
    } catch (...) {
        return std::numeric_limits<double>::quiet_NaN();
    }
}

}  // namespace

namespace buildin {

namespace direct {
double Abs(double x) noexcept { return DirectUnary<AbsOf>(x); }
double Exp(double x) noexcept { return DirectUnary<ExpOf>(x); }
double Sqrt(double x) noexcept { return DirectUnary<SqrtOf>(x); }
double Sin(double x) noexcept {
    if (LibraryServes(x) && std::fabs(x) < 0x1p63) return std::sin(x);
    return DirectUnary<SinOf>(x);
}
double Cos(double x) noexcept {
    if (LibraryServes(x) && std::fabs(x) < 0x1p63) return std::cos(x);
    return DirectUnary<CosOf>(x);
}
double Tan(double x) noexcept {
    if (LibraryServes(x) && std::fabs(x) < 0x1p63) return std::tan(x);
    return DirectUnary<TanOf>(x);
}
double ArcTan(double x) noexcept { return DirectUnary<ArcTanOf>(x); }
double Ln(double x) noexcept { return DirectUnary<LnOf>(x); }
}  // namespace direct

// ---- arithmetic, rounding and power ----

void Abs(const Variant* args, int32_t, Variant& result) { Unary(args, result, AbsOf); }

// The double library is several times faster than the extended one; an
// extended argument's tail (a Currency or a 64-bit integer) enters to first order.
void Exp(const Variant* args, int32_t, Variant& result) { Unary(args, result, ExpOf); }

void Round(const Variant* args, int32_t, Variant& result) { result.SetInt64(ArgInt64(args[0])); }

void RoundTo(const Variant* args, int32_t, Variant& result) {
    long double x = VarToDouble(args[0]);
    long double f = DecimalFactor(args[1]);
    PutFloat(result, RoundHalfEven(x / f) * f, x);
}

void SimpleRoundTo(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    long double f = DecimalFactor(args[1]);
    PutFloat(result, std::floor(x / f + 0.5L) * f, x);
}

void Sqr(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return x * x; });
}

void Sqrt(const Variant* args, int32_t, Variant& result) { Unary(args, result, SqrtOf); }

// x * x as a Double, then times the argument by the "*" rules, so that a
// Currency argument gives a Currency cube.
void Cube(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    Variant square;
    PutFloat(square, x * x, x);
    result = VarBinaryOp(TVarOp::Multiply, square, args[0]);
}

// The exponent is 1 / y by the "/" rules (a zero y divides by zero), so
// Root(16, 0.5) meets the integral exponent 2.
void Root(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    Variant exponent = VarBinaryOp(TVarOp::Divide, Variant::Byte(1), args[1]);
    result.SetDouble(Power(x, ArgFloat(exponent)));
}

void Ceil(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    int64_t t = TruncToInt64(x);
    PutInt32(result, x - static_cast<long double>(t) > 0 ? t + 1 : t, args[0].VType());
}

void Floor(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    int64_t t = TruncToInt64(x);
    PutInt32(result, x - static_cast<long double>(t) < 0 ? t - 1 : t, args[0].VType());
}

void Frac(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return x - std::trunc(x); });
}

void Int(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return std::trunc(x); });
}

void Poly(const Variant* args, int32_t count, Variant& result) {
    long double x = ArgFloat(args[0]);
    bool finite = std::isfinite(x);
    long double sum = 0;
    for (int32_t i = count - 1; i >= 1; --i) {
        long double c = VarToDouble(args[i]);
        finite = finite && std::isfinite(c);
        sum = sum * x + c;
    }
    StoreFloat(result, sum, finite);
}

void LdExp(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    int32_t n = ArgInt32(args[1]);
    PutFloat(result, std::ldexp(x, n), x);
}

void MulDiv(const Variant* args, int32_t, Variant& result) {
    int64_t product = int64_t{ArgInt32(args[0])} * ArgInt32(args[1]);
    int32_t k = ArgInt32(args[2]);
    result.SetDouble(k == 0 ? -1.0 : static_cast<double>(static_cast<long double>(product) / k));
}

void Trunc(const Variant* args, int32_t, Variant& result) { result.SetInt64(TruncToInt64(ArgFloat(args[0]))); }

// The low 32 bits of the 64-bit conversions, as unsigned numbers: GCD(-4, 6)
// works on 4294967292 and 6.
void GCD(const Variant* args, int32_t, Variant& result) {
    auto p = static_cast<uint32_t>(static_cast<uint64_t>(ArgInt64(args[0])));
    auto q = static_cast<uint32_t>(static_cast<uint64_t>(ArgInt64(args[1])));
    result = Variant::LongWord(Euclid(p, q));
}

void LCM(const Variant* args, int32_t, Variant& result) {
    int32_t i = ArgInt32(args[0]), j = ArgInt32(args[1]);
    // Absolute values in 32 bits: |-2^31| stays 2^31 as an unsigned number.
    auto abs32 = [](int32_t v) { return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v); };
    uint32_t g = Euclid(abs32(i), abs32(j));
    if (g == 0) ThrowMathError(TMathFault::IntDivZero);
    // The divisor is read as signed, as a 32-bit division would (2^31 is -2^31).
    int64_t quotient = int64_t{i} / int64_t{static_cast<int32_t>(g)};
    result.SetInt64(quotient * j);
}

void IntPow(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    int32_t n = ArgInt32(args[1]);
    PutFloat(result, IntPower(x, n), x);
}

void Pow(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    result.SetDouble(Power(x, ArgFloat(args[1])));
}

// ---- logarithms ----

void Ln(const Variant* args, int32_t, Variant& result) { Unary(args, result, LnOf); }

void LnXP1(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) {
        CheckLogArgument(1 + x);
        return std::log1p(x);
    });
}

void Log10(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return std::log10(CheckLogArgument(x)); });
}

void Log2(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return std::log2(CheckLogArgument(x)); });
}

// The base comes first.
void LogN(const Variant* args, int32_t, Variant& result) {
    long double b = ArgFloat(args[0]), x = ArgFloat(args[1]);
    long double numerator = std::log2(CheckLogArgument(x));
    long double denominator = std::log2(CheckLogArgument(b));
    if (denominator == 0) ThrowMathError(numerator == 0 ? TMathFault::InvalidOp : TMathFault::ZeroDivide);
    PutFloat(result, numerator / denominator, b, x);
}

// ---- trigonometry ----

void Sin(const Variant* args, int32_t, Variant& result) { Unary(args, result, SinOf); }
void Cos(const Variant* args, int32_t, Variant& result) { Unary(args, result, CosOf); }
void Tan(const Variant* args, int32_t, Variant& result) { Unary(args, result, TanOf); }
void ArcSin(const Variant* args, int32_t, Variant& result) { Unary(args, result, ArcSinOf); }
void ArcCos(const Variant* args, int32_t, Variant& result) { Unary(args, result, ArcCosOf); }

void ArcTan(const Variant* args, int32_t, Variant& result) { Unary(args, result, ArcTanOf); }

// The y coordinate comes first.
void ArcTan2(const Variant* args, int32_t, Variant& result) {
    long double y = ArgFloat(args[0]), x = ArgFloat(args[1]);
    PutFloat(result, std::atan2(y, x), y, x);
}

void Cotan(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return Reciprocal(ExtendedCircular(TCircular::Tan, x)); });
}

void Secant(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return Reciprocal(ExtendedCircular(TCircular::Cos, x)); });
}

void Cosecant(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return Reciprocal(ExtendedCircular(TCircular::Sin, x)); });
}

// M * sqrt(1 + (m/M)^2): no intermediate square can overflow.
void Hypot(const Variant* args, int32_t, Variant& result) {
    long double x = std::fabs(ArgFloat(args[0])), y = std::fabs(ArgFloat(args[1]));
    if (std::isnan(x) || std::isnan(y)) {
        PutFloat(result, x + y, x, y);
        return;
    }
    long double big = std::max(x, y), small = std::min(x, y);
    long double h = big;
    if (small != 0) {
        long double q = small / big;
        h = big * std::sqrt(1 + q * q);
    }
    PutFloat(result, h, x, y);
}

// ---- hyperbolic functions ----
// The library's extended functions stand for the textbook formulas, which
// cancel near their zeros (Sinh(1e-8), ArcTanh(1e-10), ArcCosh(1 + 1e-12)).

void Cosh(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return IsZero(x) ? 1.0L : std::cosh(x); });
}

void Sinh(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return IsZero(x) ? 0.0L : std::sinh(x); });
}

void Tanh(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return IsZero(x) ? 0.0L : std::tanh(x); });
}

void CotH(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) {
        if (IsZero(x)) ThrowMathError(TMathFault::ZeroDivide);
        return 1 / std::tanh(x);
    });
}

void SecH(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return IsZero(x) ? 1.0L : 1 / std::cosh(x); });
}

void CscH(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) {
        if (IsZero(x)) ThrowMathError(TMathFault::ZeroDivide);
        return 1 / std::sinh(x);
    });
}

void ArcCot(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return IsZero(x) ? kPi / 2 : std::atan(1 / x); });
}

// ArcCos(1/x) and ArcSin(1/x), rewritten on sqrt(x^2 - 1) so that no rounded
// 1/x meets the steep slope of ArcCos near 1.
void ArcSec(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    if (IsZero(x)) {
        result.SetDouble(std::numeric_limits<double>::infinity());
        return;
    }
    if (std::fabs(x) < 1) ThrowMathError(TMathFault::InvalidOp);
    PutFloat(result, std::atan2(std::sqrt(SquareMinusOne(x)), std::copysign(1.0L, x)), x);
}

void ArcCsc(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    if (IsZero(x)) {
        result.SetDouble(std::numeric_limits<double>::infinity());
        return;
    }
    if (std::fabs(x) < 1) ThrowMathError(TMathFault::InvalidOp);
    PutFloat(result, std::atan2(std::copysign(1.0L, x), std::sqrt(SquareMinusOne(x))), x);
}

// Below 1 the formula's (x - 1)/(x + 1) divides by zero at -1 and takes an
// invalid root or logarithm elsewhere.
void ArcCosh(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) {
        if (x == -1) ThrowMathError(TMathFault::ZeroDivide);
        if (x < 1) ThrowMathError(TMathFault::InvalidOp);
        // lnXP1((x - 1) + sqrt((x - 1)(x + 1))): x - 1 is exact, so this stays
        // accurate near 1, where some libraries' acosh lose half the digits.
        return std::log1p((x - 1) + std::sqrt(SquareMinusOne(x)));
    });
}

void ArcSinh(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return std::asinh(x); });
}

void ArcTanh(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    if (PutPole(result, x)) return;
    if (std::fabs(x) > 1) ThrowMathError(TMathFault::InvalidOp);
    PutFloat(result, std::atanh(x), x);
}

// ln((x + 1)/(x - 1))/2 = +/-ln(1 + 2/(|x| - 1))/2: |x| - 1 is exact, so no
// cancellation near the poles.
void ArcCotH(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    if (PutPole(result, x)) return;
    long double a = std::fabs(x);
    if (a < 1) ThrowMathError(TMathFault::InvalidOp);
    PutFloat(result, std::copysign(std::log1p(2 / (a - 1)) / 2, x), x);
}

// ln((sqrt(1 - x^2) + 1)/x) = lnXP1(((1 - x) + sqrt((1 - x)(1 + x)))/x), exact near 1.
void ArcSecH(const Variant* args, int32_t, Variant& result) {
    long double x = ArgFloat(args[0]);
    if (IsZero(x)) {
        result.SetDouble(std::numeric_limits<double>::infinity());
        return;
    }
    if (IsEqual(x, 1)) {
        result.SetDouble(0.0);
        return;
    }
    if (x < 0 || x > 1) ThrowMathError(TMathFault::InvalidOp);
    PutFloat(result, std::log1p(((1 - x) + std::sqrt(OneMinusSquare(x))) / x), x);
}

void ArcCscH(const Variant* args, int32_t, Variant& result) {
    Unary(args, result, [](long double x) { return std::asinh(Reciprocal(x)); });
}

// ---- angle conversions: a composite one goes through radians ----

#define QUILLET_ANGLE(name, from, to) \
    void name(const Variant* args, int32_t, Variant& result) { ConvertAngle(args, result, from, to); }
QUILLET_ANGLE(RadToDeg, auRadian, auDegree)
QUILLET_ANGLE(RadToGrad, auRadian, auGrad)
QUILLET_ANGLE(RadToCycle, auRadian, auCycle)
QUILLET_ANGLE(DegToRad, auDegree, auRadian)
QUILLET_ANGLE(DegToGrad, auDegree, auGrad)
QUILLET_ANGLE(DegToCycle, auDegree, auCycle)
QUILLET_ANGLE(GradToRad, auGrad, auRadian)
QUILLET_ANGLE(GradToDeg, auGrad, auDegree)
QUILLET_ANGLE(GradToCycle, auGrad, auCycle)
QUILLET_ANGLE(CycleToRad, auCycle, auRadian)
QUILLET_ANGLE(CycleToDeg, auCycle, auDegree)
QUILLET_ANGLE(CycleToGrad, auCycle, auGrad)
#undef QUILLET_ANGLE

}  // namespace buildin

}  // namespace quillet
