// The list statistics and the random built-ins, with the one random
// generator that every engine of the process shares.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "uBuildIns.h"

namespace quillet {

namespace {

// The seed every draw advances. A compare-exchange loop makes each draw one
// indivisible step when engines on several threads draw at once.
std::atomic<uint32_t> g_randomSeed{0};

constexpr uint32_t kSeedMultiplier = 134775813u;

// Every list element is converted on its own; nothing is flattened.
struct TListSums {
    long double sum = 0;
    long double sumOfSquares = 0;
    bool finite = true;
};

// Sums in extended precision; the order of the additions is free.
TListSums SumList(const Variant* args, int32_t count) {
    TListSums s;
    for (int32_t i = 0; i < count; ++i) {
        long double x = VarToDouble(args[i]);
        s.finite = s.finite && std::isfinite(x);
        s.sum += x;
        s.sumOfSquares += x * x;
    }
    return s;
}

// The first value wins ties: a later value replaces the current one only
// when `better` says it is strictly better.
template <class Better>
double PickFromList(const Variant* args, int32_t count, Better better) {
    double pick = VarToDouble(args[0]);
    for (int32_t i = 1; i < count; ++i) {
        double x = VarToDouble(args[i]);
        if (better(x, pick)) pick = x;
    }
    return pick;
}

}  // namespace

// ---- the random generator ----

void SetRandomSeed(uint32_t seed) { g_randomSeed.store(seed); }

uint32_t RandomSeed() { return g_randomSeed.load(); }

uint32_t NextRandomSeed() {
    uint32_t seed = g_randomSeed.load(std::memory_order_relaxed);
    uint32_t next;
    do {
        next = seed * kSeedMultiplier + 1u;
    } while (!g_randomSeed.compare_exchange_weak(seed, next, std::memory_order_relaxed));
    return next;
}

double RandomFloat() { return static_cast<double>(NextRandomSeed()) / 4294967296.0; }

// The high half of s * bound: in [0, bound) for bounds up to 2^31, read as signed.
int32_t RandomInt(uint32_t bound) {
    uint64_t product = uint64_t{NextRandomSeed()} * bound;
    return static_cast<int32_t>(static_cast<uint32_t>(product >> 32));
}

namespace buildin {

// ---- statistics ----

void Max(const Variant* args, int32_t count, Variant& result) {
    result.SetDouble(PickFromList(args, count, [](double x, double pick) { return x > pick; }));
}

void Min(const Variant* args, int32_t count, Variant& result) {
    result.SetDouble(PickFromList(args, count, [](double x, double pick) { return x < pick; }));
}

namespace direct {
double Max(const double* args, int32_t count) noexcept {
    double pick = args[0];
    for (int32_t i = 1; i < count; ++i)
        if (args[i] > pick) pick = args[i];
    return pick;
}

double Min(const double* args, int32_t count) noexcept {
    double pick = args[0];
    for (int32_t i = 1; i < count; ++i)
        if (args[i] < pick) pick = args[i];
    return pick;
}
}  // namespace direct

void Mean(const Variant* args, int32_t count, Variant& result) {
    TListSums s = SumList(args, count);
    StoreFloat(result, s.sum / count, s.finite);
}

void Sum(const Variant* args, int32_t count, Variant& result) {
    TListSums s = SumList(args, count);
    StoreFloat(result, s.sum, s.finite);
}

void SumOfSquares(const Variant* args, int32_t count, Variant& result) {
    TListSums s = SumList(args, count);
    StoreFloat(result, s.sumOfSquares, s.finite);
}

void Norm(const Variant* args, int32_t count, Variant& result) {
    TListSums s = SumList(args, count);
    StoreFloat(result, std::sqrt(s.sumOfSquares), s.finite);
}

// Exact 32-bit sum: the first intermediate sum that leaves the range fails.
void SumInt(const Variant* args, int32_t count, Variant& result) {
    int32_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (__builtin_add_overflow(sum, ArgInt32(args[i]), &sum)) ThrowMathError(TMathFault::IntOverflow);
    }
    result.SetInteger(sum);
}

// ---- random numbers ----

// The polar method: u and v in (-1, 1), drawn in that order, until they
// fall inside the unit circle; only u enters the result. (The generator
// never yields two consecutive seeds of 2^31, so s is never 0.)
void RandG(const Variant* args, int32_t, Variant& result) {
    long double mean = ArgFloat(args[0]), sd = ArgFloat(args[1]);
    long double u, s;
    do {
        u = 2.0L * RandomFloat() - 1;
        long double v = 2.0L * RandomFloat() - 1;
        s = u * u + v * v;
    } while (s >= 1);
    StoreFloat(result, mean + sd * u * std::sqrt(-2 * std::log(s) / s), std::isfinite(mean) && std::isfinite(sd));
}

void Random(const Variant* args, int32_t count, Variant& result) {
    if (count == 0) {
        result.SetDouble(RandomFloat());
        return;
    }
    result.SetInteger(RandomInt(static_cast<uint32_t>(ArgInt32(args[0]))));
}

void RandFrom(const Variant* args, int32_t count, Variant& result) {
    result = args[RandomInt(static_cast<uint32_t>(count))];
}

// min(a, b) plus a draw with bound |b - a|. The draw's high half is taken as
// unsigned so that spans beyond 2^31 stay inside [min, max) too.
void RandRange(const Variant* args, int32_t, Variant& result) {
    int64_t a = ArgInt32(args[0]), b = ArgInt32(args[1]);
    auto span = static_cast<uint32_t>(a < b ? b - a : a - b);
    auto draw = static_cast<uint32_t>(RandomInt(span));
    result.SetInteger(static_cast<int32_t>((a < b ? a : b) + draw));
}

}  // namespace buildin

}  // namespace quillet
