// The financial built-ins: time value of money (FVAL, PVAL, PAYMT, IPAYMT,
// PPAYMT, NPER, IRATE), cash-flow measures (NPV, IRR) and depreciation (DDB,
// SLN, SYD). Computed in extended precision. The signs are those of cash
// flows: money received is positive, money paid out negative.
#include <cmath>
#include <cstdint>
#include <utility>

#include "uBuildIns.h"

namespace quillet {

namespace {

// Below this rate (1 + r)^n - 1 cancels in (C - 1)/r, so the annuity factor
// is taken from expm1 and lnXP1 instead.
constexpr long double kSmallRate = 6.1e-5L;
// Beyond this compound factor the general formulas lose every digit of the
// smaller terms; PAYMT and PVAL switch to their limits, FVAL gives up.
constexpr long double kCompoundLimit = 1e16L;
constexpr int kMaxIterations = 15;

[[noreturn]] void Fail(const char* what) { throw EArgumentError(what); }

// Reads the arguments of one call and remembers whether they were all
// finite: a non-finite result is a fault only when it was born here.
class TArgs {
public:
    explicit TArgs(const Variant* args) : args_(args) {}

    long double Float(int32_t i) {
        long double x = ArgFloat(args_[i]);
        finite_ = finite_ && std::isfinite(x);
        return x;
    }
    int32_t Int(int32_t i) const { return ArgInt32(args_[i]); }
    // Every rate a function takes must be greater than -1.
    long double Rate(int32_t i) {
        long double r = Float(i);
        if (!(r > -1)) Fail("the rate must be greater than -1");
        return r;
    }
    // 0 (end of period) when the argument equals 0 under "=", else 1 (start).
    int PaymentTime(int32_t i) const { return VarCompare(args_[i], Variant(int32_t{0})) == 0 ? 0 : 1; }

    void Put(Variant& result, long double value) const { StoreFloat(result, value, finite_); }

private:
    const Variant* args_;
    bool finite_ = true;
};

long double Divide(long double a, long double b) {
    if (b == 0) ThrowMathError(a == 0 ? TMathFault::InvalidOp : TMathFault::ZeroDivide);
    return a / b;
}

long double Log(long double x) {
    if (x == 0) ThrowMathError(TMathFault::ZeroDivide);
    if (x < 0) ThrowMathError(TMathFault::InvalidOp);
    return std::log(x);
}

bool Converged(long double delta, long double estimate) {
    return std::fabs(delta) < 1e-15L + 1e-12L * std::fabs(estimate);
}

long double Compound(long double r, int64_t k) { return IntPower(1 + r, k); }

// The annuity factor A (the value at the end of n periods of a payment of 1
// per period) and the compound factor C = (1 + r)^n.
struct TAnnuity {
    long double A;
    long double C;
};

TAnnuity Annuity(long double r, int32_t n, int pt) {
    if (r == 0) return {static_cast<long double>(n), 1.0L};
    TAnnuity a;
    if (std::fabs(r) < kSmallRate) {
        long double growth = n * std::log1p(r);
        a.C = std::exp(growth);
        a.A = std::expm1(growth) / r;
    } else {
        a.C = Compound(r, n);
        a.A = (a.C - 1) / r;
    }
    if (pt == 1) a.A *= 1 + r;
    return a;
}

// The payment that takes pv to fv in n periods.
long double Payment(int pt, long double r, int32_t n, long double pv, long double fv) {
    TAnnuity a = Annuity(r, n, pt);
    if (a.C > kCompoundLimit) return -pv * r / (pt * r + 1);
    return Divide(-pv * a.C - fv, a.A);
}

// IPAYMT and PPAYMT: a period number within 1 ... n.
void RequirePeriod(int32_t per, int32_t n) {
    if (per < 1 || n < per) Fail("the period must lie between 1 and the number of periods");
}

}  // namespace

namespace buildin {

void FVAL(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    int pt = a.PaymentTime(0);
    long double r = a.Rate(1);
    int32_t n = a.Int(2);
    long double pmt = a.Float(3), pv = a.Float(4);
    TAnnuity an = Annuity(r, n, pt);
    if (an.C > kCompoundLimit) Fail("the compound factor is too large");
    a.Put(result, -pmt * an.A - pv * an.C);
}

// Beyond the compound limit the general formula tends to -pmt * (1 + pt * r)/r
// (the future value no longer counts), mirroring PAYMT's limit.
void PVAL(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    int pt = a.PaymentTime(0);
    long double r = a.Rate(1);
    int32_t n = a.Int(2);
    long double pmt = a.Float(3), fv = a.Float(4);
    TAnnuity an = Annuity(r, n, pt);
    if (an.C > kCompoundLimit)
        a.Put(result, -pmt * (1 + pt * r) / r);
    else
        a.Put(result, Divide(-pmt * an.A - fv, an.C));
}

void PAYMT(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    int pt = a.PaymentTime(0);
    long double r = a.Rate(1);
    int32_t n = a.Int(2);
    long double pv = a.Float(3), fv = a.Float(4);
    a.Put(result, Payment(pt, r, n, pv, fv));
}

// The arguments of IPAYMT and PPAYMT: (pt, r, per, n, pv, fv).
struct TPeriodArgs {
    TArgs a;
    int pt;
    long double r;
    int32_t per, n;
    long double pv, fv;

    explicit TPeriodArgs(const Variant* args)
        : a(args), pt(a.PaymentTime(0)), r(a.Rate(1)), per(a.Int(2)), n(a.Int(3)), pv(a.Float(4)), fv(a.Float(5)) {
        RequirePeriod(per, n);
    }
    // A payment made at the start of the first period carries no interest:
    // it is all principal.
    bool FirstPaidAtStart() const { return pt == 1 && per == 1; }
    long double Compounded() const { return Compound(r, per - 1); }
};

void IPAYMT(const Variant* args, int32_t, Variant& result) {
    TPeriodArgs p(args);
    if (p.FirstPaidAtStart()) {
        result.SetDouble(0.0);
        return;
    }
    long double cp = p.Compounded();
    TAnnuity an = Annuity(p.r, p.n, p.pt);
    p.a.Put(result, Divide((cp - 1) * p.fv - (an.C - cp) * p.pv, an.A));
}

void PPAYMT(const Variant* args, int32_t, Variant& result) {
    TPeriodArgs p(args);
    if (p.FirstPaidAtStart()) {
        p.a.Put(result, Payment(p.pt, p.r, p.n, p.pv, p.fv));
        return;
    }
    TAnnuity an = Annuity(p.r, p.n, p.pt);
    p.a.Put(result, Divide((-p.fv - p.pv) * p.Compounded(), an.A));
}

// lnXP1 keeps the general formula accurate for every rate but 0, whose
// limit is -(pv + fv)/T.
void NPER(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    int pt = a.PaymentTime(0);
    long double r = a.Rate(1);
    long double pmt = a.Float(2), pv = a.Float(3), fv = a.Float(4);
    if (pt == 1) pmt *= 1 + r;
    long double t = pv * r + pmt;
    if (t == 0) Fail("the payment never reduces the balance");
    if (r == 0) {
        a.Put(result, -(pv + fv) / t);
        return;
    }
    long double q = -(pv + fv) * r / t;
    if (!(q > -1)) Fail("the balance can never be reached");
    a.Put(result, Divide(std::log1p(q), std::log1p(r)));
}

// Horner's rule in the discount factor, from the last cash flow; at the start
// of the period the first flow is not discounted.
void NPV(const Variant* args, int32_t count, Variant& result) {
    TArgs a(args);
    int pt = a.PaymentTime(0);
    long double r = a.Rate(1);
    long double discount = 1 / (1 + r);
    long double s = 0;
    for (int32_t i = count - 1; i >= 2; --i) s = a.Float(i) + discount * s;
    a.Put(result, pt == 1 ? s : discount * s);
}

// Newton's method on ln(-N) - ln(P), where N and P are the present values of
// the negative and of the other flows at the discount factor x = exp(R).
void IRR(const Variant* args, int32_t count, Variant& result) {
    TArgs a(args);
    long double guess = a.Float(0);
    const Variant* flows = args + 1;
    int32_t m = count - 1;
    for (int32_t i = 0; i < m; ++i) a.Float(i + 1);  // convert (and check) every flow once
    auto flow = [flows](int32_t i) { return static_cast<long double>(VarToDouble(flows[i])); };

    // Flows that open with money paid out (the running sums stay negative up
    // to the last negative flow) start from R = 0; the others from the guess.
    int32_t lastNegative = -1;
    for (int32_t i = m - 1; i >= 0; --i) {
        if (flow(i) < 0) {
            lastNegative = i;
            break;
        }
    }
    bool fromZero = lastNegative >= 0;
    long double running = 0;
    for (int32_t i = 0; fromZero && i <= lastNegative; ++i) {
        running += flow(i);
        if (running >= 0) fromZero = false;
    }
    long double r = 0;
    if (!fromZero) {
        if (!(guess > -1)) Fail("the guess must be greater than -1");
        r = -std::log1p(guess);
    }

    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        long double x = std::exp(r), power = 1;
        long double neg = 0, pos = 0, negSlope = 0, posSlope = 0;
        for (int32_t i = 0; i < m; ++i, power *= x) {
            long double c = flow(i), term = c * power;
            if (c < 0) {
                neg += term;
                negSlope += i * term;
            } else {
                pos += term;
                posSlope += i * term;
            }
        }
        if (neg >= pos) Fail("the cash flows have no rate of return");
        if (neg >= 0 || pos <= 0) {
            result.SetDouble(-1.0);
            return;
        }
        long double delta = Divide(Log(-neg / pos), negSlope / neg - posSlope / pos);
        r -= delta;
        if (Converged(delta, r)) {
            a.Put(result, std::expm1(-r));
            return;
        }
    }
    Fail("the rate of return did not converge");
}

// Newton's method on a logarithmic rate R. The equation is rearranged
// (y0 < 0 <= y1, with flip when the time-reversed form has the usable signs)
// so that V = p * S + y1 * T must meet -y0, where S = sum E^k (k = 1 ... n - 1) and
// T = E^n with E = exp(R).
void IRATE(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    int pt = a.PaymentTime(0);
    int32_t n = a.Int(1);
    long double pmt = a.Float(2), pv = a.Float(3), fv = a.Float(4);
    if (n <= 0) Fail("the number of periods must be positive");
    long double y0 = pt == 0 ? pv : pv + pmt;
    long double y1 = pt == 0 ? fv + pmt : fv;
    long double p = pmt;
    bool flip = false;
    if (y0 * pmt > 0) {
        std::swap(y0, y1);
        flip = true;
    }
    if (y0 > 0) {
        y0 = -y0;
        p = -p;
        y1 = -y1;
    }
    if (y0 == 0 || y1 < 0) Fail("the payments cannot reach the value at any rate");

    long double r = 0;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        long double t = std::exp(n * r);
        if (t + 1 == t) {
            // Too large to go on: the rate is the limit of the equation.
            long double g = -p / y0;
            a.Put(result, flip ? std::expm1(-std::log1p(g)) : g);
            return;
        }
        long double e = std::exp(r), d = std::expm1(r);
        long double s, slope;
        if (d == 0) {
            // The limits at E = 1 of S and of its derivative.
            s = n - 1;
            slope = static_cast<long double>(n) * (n - 1) / 2;
        } else {
            s = e * std::expm1((n - 1) * r) / d;
            slope = (n * t - e - s * e) / d;
        }
        long double v = p * s + y1 * t;
        long double delta = Divide(Log(v / -y0) * v, p * slope + n * y1 * t);
        r -= delta;
        if (Converged(delta, r)) {
            a.Put(result, std::expm1(flip ? r : -r));
            return;
        }
    }
    Fail("the interest rate did not converge");
}

// ---- depreciation ----

void DDB(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    long double cost = a.Float(0), salvage = a.Float(1);
    int32_t life = a.Int(2), per = a.Int(3);
    long double d = 0;
    if (per < 1 || per > life || life < 1 || salvage >= cost) {
        d = 0;
    } else if (life <= 2) {
        d = per == 1 ? cost - salvage : 0;
    } else {
        long double f = 2.0L / life;
        long double book = cost * IntPower(1 - f, per - 1);
        d = f * book;
        if (d > book - salvage) d = book - salvage;
        if (d < 0) d = 0;
    }
    a.Put(result, d);
}

void SLN(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    long double cost = a.Float(0), salvage = a.Float(1);
    int32_t life = a.Int(2);
    if (life < 1) Fail("the life must be at least one period");
    a.Put(result, (cost - salvage) / life);
}

// The digit weights are exact integers; 64 bits keep long lives from wrapping.
void SYD(const Variant* args, int32_t, Variant& result) {
    TArgs a(args);
    long double cost = a.Float(0), salvage = a.Float(1);
    int32_t life = a.Int(2), per = a.Int(3);
    if (per < 1 || per > life || salvage >= cost) {
        a.Put(result, 0);
        return;
    }
    int64_t weight = 2 * (int64_t{life} - per + 1);
    int64_t total = int64_t{life} * (int64_t{life} + 1);
    a.Put(result, (cost - salvage) * weight / total);
}

}  // namespace buildin

}  // namespace quillet
