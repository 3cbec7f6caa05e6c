// The built-in computations, one function per row of the built-in table, and
// the process-wide random generator they share.
#pragma once

#include <cstdint>

#include "uValues.h"

namespace quillet {

// Argument conversions of the built-ins (half to even; the value model's failures).
long double ArgFloat(const Variant& v);
int32_t ArgInt32(const Variant& v);
int64_t ArgInt64(const Variant& v);

// Stores a float result as a Double. A non-finite value is a fault only when
// the arguments were finite (overflow for an infinity, invalid operation for
// a NaN): a client's own infinity or NaN passes through.
void StoreFloat(Variant& result, long double value, bool argumentsFinite);

// x^e as the "^" operator computes it (extended precision, repeated squaring
// for integral exponents); raises the floating-point faults.
double Power(long double base, long double exponent);
long double IntPower(long double base, int64_t exponent);

// The process-wide random generator: one 32-bit seed, advanced atomically.
void SetRandomSeed(uint32_t seed);
uint32_t RandomSeed();
uint32_t NextRandomSeed();          // advances and returns the new seed
double RandomFloat();               // s / 2^32
int32_t RandomInt(uint32_t bound);  // high 32 bits of s * bound

namespace buildin {
#define QUILLET_BUILDIN(name) void name(const Variant* args, int32_t count, Variant& result);
QUILLET_BUILDIN(Abs) QUILLET_BUILDIN(Exp) QUILLET_BUILDIN(Round) QUILLET_BUILDIN(RoundTo)
QUILLET_BUILDIN(SimpleRoundTo) QUILLET_BUILDIN(Sqr) QUILLET_BUILDIN(Sqrt) QUILLET_BUILDIN(Cube)
QUILLET_BUILDIN(Root) QUILLET_BUILDIN(Ceil) QUILLET_BUILDIN(Floor) QUILLET_BUILDIN(Frac)
QUILLET_BUILDIN(Int) QUILLET_BUILDIN(Poly) QUILLET_BUILDIN(LdExp) QUILLET_BUILDIN(MulDiv)
QUILLET_BUILDIN(Trunc) QUILLET_BUILDIN(GCD) QUILLET_BUILDIN(LCM) QUILLET_BUILDIN(IntPow)
QUILLET_BUILDIN(Pow) QUILLET_BUILDIN(Ln) QUILLET_BUILDIN(LnXP1) QUILLET_BUILDIN(Log10)
QUILLET_BUILDIN(Log2) QUILLET_BUILDIN(LogN) QUILLET_BUILDIN(Max) QUILLET_BUILDIN(Min)
QUILLET_BUILDIN(RandG) QUILLET_BUILDIN(Mean) QUILLET_BUILDIN(Sum) QUILLET_BUILDIN(SumInt)
QUILLET_BUILDIN(SumOfSquares) QUILLET_BUILDIN(Norm) QUILLET_BUILDIN(Random) QUILLET_BUILDIN(RandFrom)
QUILLET_BUILDIN(RandRange) QUILLET_BUILDIN(Sin) QUILLET_BUILDIN(Cos) QUILLET_BUILDIN(Tan)
QUILLET_BUILDIN(ArcSin) QUILLET_BUILDIN(ArcCos) QUILLET_BUILDIN(ArcTan) QUILLET_BUILDIN(ArcTan2)
QUILLET_BUILDIN(Cotan) QUILLET_BUILDIN(Secant) QUILLET_BUILDIN(Cosecant) QUILLET_BUILDIN(Hypot)
QUILLET_BUILDIN(Cosh) QUILLET_BUILDIN(Sinh) QUILLET_BUILDIN(Tanh) QUILLET_BUILDIN(CotH)
QUILLET_BUILDIN(SecH) QUILLET_BUILDIN(CscH) QUILLET_BUILDIN(ArcCot) QUILLET_BUILDIN(ArcSec)
QUILLET_BUILDIN(ArcCsc) QUILLET_BUILDIN(ArcCosh) QUILLET_BUILDIN(ArcSinh) QUILLET_BUILDIN(ArcTanh)
QUILLET_BUILDIN(ArcCotH) QUILLET_BUILDIN(ArcSecH) QUILLET_BUILDIN(ArcCscH) QUILLET_BUILDIN(RadToDeg)
QUILLET_BUILDIN(RadToGrad) QUILLET_BUILDIN(RadToCycle) QUILLET_BUILDIN(DegToRad) QUILLET_BUILDIN(DegToGrad)
QUILLET_BUILDIN(DegToCycle) QUILLET_BUILDIN(GradToRad) QUILLET_BUILDIN(GradToDeg) QUILLET_BUILDIN(GradToCycle)
QUILLET_BUILDIN(CycleToRad) QUILLET_BUILDIN(CycleToDeg) QUILLET_BUILDIN(CycleToGrad) QUILLET_BUILDIN(DDB)
QUILLET_BUILDIN(FVAL) QUILLET_BUILDIN(IPAYMT) QUILLET_BUILDIN(IRATE) QUILLET_BUILDIN(IRR)
QUILLET_BUILDIN(NPER) QUILLET_BUILDIN(NPV) QUILLET_BUILDIN(PAYMT) QUILLET_BUILDIN(PPAYMT)
QUILLET_BUILDIN(PVAL) QUILLET_BUILDIN(SLN) QUILLET_BUILDIN(SYD)
#undef QUILLET_BUILDIN

// Double-only forms of the commonest rows (see TBuildInDirect).
namespace direct {
double Abs(double x) noexcept;
double Exp(double x) noexcept;
double Sqrt(double x) noexcept;
double Sin(double x) noexcept;
double Cos(double x) noexcept;
double Tan(double x) noexcept;
double ArcTan(double x) noexcept;
double Ln(double x) noexcept;
double Max(const double* args, int32_t count) noexcept;
double Min(const double* args, int32_t count) noexcept;
}  // namespace direct
}  // namespace buildin

}  // namespace quillet
