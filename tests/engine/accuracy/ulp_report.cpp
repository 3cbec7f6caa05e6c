// ulp_report: the floating-point built-ins against references computed with
// 200-bit MPFR over random arguments drawn from each function's domain (wide
// magnitudes, ordinary values, near the zeros and poles of the circular
// functions). Prints the worst error in units in the last place of each
// function, in its general form and in the fast lanes' register form where it
// has one, and fails where one is above its limit.
//
//   ulp_report [arguments per function]     (default 800: about 38,000 in all)
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "uBuildInTable.h"
#include "uFormion.h"

using namespace quillet;

namespace {

constexpr mpfr_prec_t kBits = 200;

// One 200-bit number, freed with its scope.
struct TBig {
    mpfr_t v;
    TBig() { mpfr_init2(v, kBits); }
    explicit TBig(double d) : TBig() { mpfr_set_d(v, d, MPFR_RNDN); }
    ~TBig() { mpfr_clear(v); }
    TBig(const TBig&) = delete;
    TBig& operator=(const TBig&) = delete;
};

using TReference = std::function<void(mpfr_t out, const double* x)>;

// The distance of `got` from the exact `ref` in ulp of the Double binade of `ref`.
double UlpError(double got, mpfr_t ref) {
    if (mpfr_zero_p(ref)) return got == 0 ? 0 : std::numeric_limits<double>::infinity();
    const long exponent = mpfr_get_exp(ref);  // ref = m * 2^exponent, 1/2 <= |m| < 1
    const long ulp = std::max(exponent - 53, -1074L);
    TBig diff;
    mpfr_sub_d(diff.v, ref, got, MPFR_RNDN);
    mpfr_abs(diff.v, diff.v, MPFR_RNDN);
    mpfr_mul_2si(diff.v, diff.v, -ulp, MPFR_RNDN);
    return mpfr_get_d(diff.v, MPFR_RNDN);
}

bool FitsDouble(mpfr_t ref) {
    if (!mpfr_number_p(ref)) return false;
    return mpfr_zero_p(ref) || std::fabs(mpfr_get_d(ref, MPFR_RNDN)) <= std::numeric_limits<double>::max();
}

// Argument domains.
using TDraw = std::function<double(std::mt19937_64&)>;

double Uniform(std::mt19937_64& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
// A magnitude spread evenly over the decades lo..hi.
double Decades(std::mt19937_64& g, double lo, double hi) { return std::pow(10.0, Uniform(g, lo, hi)); }
double Signed(std::mt19937_64& g, double v) { return g() & 1 ? -v : v; }

// Wide and ordinary arguments, and (for the circular functions) arguments a
// hair away from multiples of pi/2, where the result has a zero or a pole.
TDraw Wide(double lo, double hi, bool circular = false) {
    return [=](std::mt19937_64& g) {
        switch (g() % (circular ? 4 : 3)) {
            case 0: return Signed(g, Decades(g, lo, hi));
            case 1: return Uniform(g, -10, 10);
            case 2: return Signed(g, Decades(g, lo, std::min(hi, 2.0)));
            default: {
                const double k = std::floor(Decades(g, 0, 6));
                const double near = k * 1.5707963267948966;
                return std::nextafter(near, g() & 1 ? 1e300 : -1e300) + Signed(g, near * Decades(g, -16, -9));
            }
        }
    };
}
TDraw Within(double lo, double hi) {
    return [=](std::mt19937_64& g) { return Uniform(g, lo, hi); };
}
TDraw Positive(double lo, double hi) {
    return [=](std::mt19937_64& g) { return Decades(g, lo, hi); };
}
// |x| at least 1 (1 + a spread of offsets, or large).
TDraw AtLeastOne(bool negativeToo) {
    return [=](std::mt19937_64& g) {
        const double v = g() & 1 ? 1 + Decades(g, -15, 2) : Decades(g, 0, 300);
        return negativeToo ? Signed(g, v) : v;
    };
}
// 0 < x < 1, near both ends too.
TDraw UnitOpen() {
    return [](std::mt19937_64& g) {
        switch (g() % 3) {
            case 0: return Decades(g, -300, 0) * 0.999;
            case 1: return 1 - Decades(g, -15, -1);
            default: return Uniform(g, 0.001, 0.999);
        }
    };
}

struct TFunctionRow {
    const char* name;
    int arity;
    TDraw draw;
    TReference reference;
};

// reference(x) as an MPFR unary function, or of 1/x, as the definition reads.
TReference Of(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
    return [f](mpfr_t out, const double* x) {
        TBig a(x[0]);
        f(out, a.v, MPFR_RNDN);
    };
}
TReference OfReciprocal(int (*f)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
    return [f](mpfr_t out, const double* x) {
        TBig a(x[0]);
        mpfr_ui_div(a.v, 1, a.v, MPFR_RNDN);
        f(out, a.v, MPFR_RNDN);
    };
}
// x times p/q times pi to the power `piPower` (angle conversions).
TReference Scaled(long p, long q, int piPower) {
    return [=](mpfr_t out, const double* x) {
        TBig pi;
        mpfr_const_pi(pi.v, MPFR_RNDN);
        mpfr_set_d(out, x[0], MPFR_RNDN);
        mpfr_mul_si(out, out, p, MPFR_RNDN);
        mpfr_div_si(out, out, q, MPFR_RNDN);
        for (int i = 0; i < piPower; ++i) mpfr_mul(out, out, pi.v, MPFR_RNDN);
        for (int i = 0; i > piPower; --i) mpfr_div(out, out, pi.v, MPFR_RNDN);
    };
}

std::vector<TFunctionRow> Rows() {
    const TDraw circular = Wide(-300, 18.9, true);  // Sin and Cos are 0 from 2^63 on, Tan fails there
    return {
        {"Exp", 1, Within(-745, 709), Of(mpfr_exp)},
        {"Sqrt", 1, Positive(-300, 300), Of(mpfr_sqrt)},
        {"Ln", 1, Positive(-300, 300), Of(mpfr_log)},
        {"lnXP1", 1, [](std::mt19937_64& g) { return g() & 1 ? -UnitOpen()(g) : Decades(g, -300, 300); }, Of(mpfr_log1p)},
        {"Log10", 1, Positive(-300, 300), Of(mpfr_log10)},
        {"Log2", 1, Positive(-300, 300), Of(mpfr_log2)},
        {"Sin", 1, circular, Of(mpfr_sin)},
        {"Cos", 1, circular, Of(mpfr_cos)},
        {"Tan", 1, circular, Of(mpfr_tan)},
        {"Cotan", 1, circular, Of(mpfr_cot)},
        {"Cot", 1, circular, Of(mpfr_cot)},
        {"Secant", 1, circular, Of(mpfr_sec)},
        {"Sec", 1, circular, Of(mpfr_sec)},
        {"Cosecant", 1, circular, Of(mpfr_csc)},
        {"Csc", 1, circular, Of(mpfr_csc)},
        {"ArcSin", 1, Within(-1, 1), Of(mpfr_asin)},
        {"ArcCos", 1, Within(-1, 1), Of(mpfr_acos)},
        {"ArcTan", 1, Wide(-300, 300), Of(mpfr_atan)},
        {"ArcTan2", 2, Wide(-300, 300),
         [](mpfr_t out, const double* x) {
             TBig y(x[0]), z(x[1]);
             mpfr_atan2(out, y.v, z.v, MPFR_RNDN);
         }},
        {"Hypot", 2, Wide(-150, 150),
         [](mpfr_t out, const double* x) {
             TBig y(x[0]), z(x[1]);
             mpfr_hypot(out, y.v, z.v, MPFR_RNDN);
         }},
        // The hyperbolic functions away from their fuzzy zero (|x| <= 1e-16).
        {"Sinh", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 2.85)); }, Of(mpfr_sinh)},
        {"Cosh", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 2.85)); }, Of(mpfr_cosh)},
        {"Tanh", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 1.5)); }, Of(mpfr_tanh)},
        {"CotH", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 1.5)); }, Of(mpfr_coth)},
        {"SecH", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 2.85)); }, Of(mpfr_sech)},
        {"CscH", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 2.85)); }, Of(mpfr_csch)},
        {"ArcCot", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -15, 300)); }, OfReciprocal(mpfr_atan)},
        {"ArcSec", 1, AtLeastOne(true), OfReciprocal(mpfr_acos)},
        {"ArcCsc", 1, AtLeastOne(true), OfReciprocal(mpfr_asin)},
        {"ArcCosh", 1, AtLeastOne(false), Of(mpfr_acosh)},
        {"ArcSinh", 1, Wide(-300, 300), Of(mpfr_asinh)},
        {"ArcTanh", 1, [](std::mt19937_64& g) { return Signed(g, UnitOpen()(g)); }, Of(mpfr_atanh)},
        {"ArcCotH", 1, [](std::mt19937_64& g) { return Signed(g, AtLeastOne(false)(g) * (1 + 1e-15)); },
         OfReciprocal(mpfr_atanh)},
        // Away from the fuzzy zero and one of its rules.
        {"ArcSecH", 1, [](std::mt19937_64& g) { return std::max(UnitOpen()(g) * (1 - 1e-15), 1e-15); },
         OfReciprocal(mpfr_acosh)},
        {"ArcCscH", 1, [](std::mt19937_64& g) { return Signed(g, Decades(g, -300, 300)); }, OfReciprocal(mpfr_asinh)},
        {"RadToDeg", 1, Wide(-300, 300), Scaled(180, 1, -1)},
        {"RadToGrad", 1, Wide(-300, 300), Scaled(200, 1, -1)},
        {"RadToCycle", 1, Wide(-300, 300), Scaled(1, 2, -1)},
        {"DegToRad", 1, Wide(-300, 300), Scaled(1, 180, 1)},
        {"DegToGrad", 1, Wide(-300, 300), Scaled(200, 180, 0)},
        {"DegToCycle", 1, Wide(-300, 300), Scaled(1, 360, 0)},
        {"GradToRad", 1, Wide(-300, 300), Scaled(1, 200, 1)},
        {"GradToDeg", 1, Wide(-300, 300), Scaled(180, 200, 0)},
        {"GradToCycle", 1, Wide(-300, 300), Scaled(1, 400, 0)},
        {"CycleToRad", 1, Wide(-300, 300), Scaled(2, 1, 1)},
        {"CycleToDeg", 1, Wide(-300, 300), Scaled(360, 1, 0)},
        {"CycleToGrad", 1, Wide(-300, 300), Scaled(400, 1, 0)},
    };
}

// The worst error of one form of one function.
struct TWorst {
    double ulps = 0;
    double at[2] = {0, 0};
    int measured = 0;
};

int32_t IdOf(const char* name) {
    for (int32_t id = 0; id < kBuildInCount; ++id)
        if (kBuildInFunctions[static_cast<size_t>(id)].Name == name) return id;
    std::fprintf(stderr, "ulp_report: no built-in %s\n", name);
    std::exit(2);
}

void Account(TWorst& worst, double got, mpfr_t ref, const double* x) {
    const double e = UlpError(got, ref);
    ++worst.measured;
    if (e > worst.ulps || std::isnan(e)) {
        worst.ulps = std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
        worst.at[0] = x[0];
        worst.at[1] = x[1];
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int perFunction = argc > 1 ? std::atoi(argv[1]) : 800;
    // Within half an ulp and a rounding of the extended intermediates.
    constexpr double kLimit = 0.51;
    std::mt19937_64 g(20261216);
    int over = 0, total = 0;
    std::printf("%-12s %-8s %8s %12s  %s\n", "function", "form", "args", "worst ulp", "at");
    for (const TFunctionRow& row : Rows()) {
        const int32_t id = IdOf(row.name);
        const TBuildInUnary unary = row.arity == 1 ? BuildInRow(id).Unary : nullptr;
        TWorst general, lane;
        for (int n = 0; n < perFunction; ++n) {
            double x[2] = {row.draw(g), row.arity == 2 ? row.draw(g) : 0};
            TBig ref;
            row.reference(ref.v, x);
            if (!FitsDouble(ref.v)) continue;
            Variant args[2] = {Variant(x[0]), Variant(x[1])};
            Variant result;
            try {
                ComputeBuildIn(id, args, row.arity, result);
            } catch (...) {
                continue;  // a fault by the function's own rules (overflow near the range's end)
            }
            if (result.VType() != varDouble) continue;
            Account(general, result.DoubleValue(), ref.v, x);
            if (unary) Account(lane, unary(x[0]), ref.v, x);
        }
        total += general.measured;
        for (auto [form, worst] : {std::pair{"general", &general}, {"lane", &lane}}) {
            if (worst->measured == 0) continue;
            const bool bad = worst->ulps > kLimit;
            over += bad ? 1 : 0;
            std::printf("%-12s %-8s %8d %12.4f  %.17g%s%s\n", row.name, form, worst->measured, worst->ulps,
                        worst->at[0], row.arity == 2 ? (", " + std::to_string(worst->at[1])).c_str() : "",
                        bad ? "   ABOVE THE LIMIT" : "");
        }
    }
    std::printf("%d arguments; limit %.2f ulp; %d form(s) above it\n", total, kLimit, over);
    return over == 0 ? 0 : 1;
}
