// The built-in computations, called through the table as the evaluator calls
// them. Expected values that are not obvious were computed outside this code,
// with 300-bit arithmetic, and are written here as the nearest doubles.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "test_support.h"
#include "uBuildInTable.h"
#include "uBuildIns.h"
#include "uErrors.h"
#include "uValues.h"

namespace {

using namespace quillet;

// Serves both as an argument and as an expected value. Infinite expectations work in the tables
// because UlpDistance first tests for equality, and an infinity equals itself, so the distance is
// 0.
constexpr double kInf = std::numeric_limits<double>::infinity();
// The Double nearest to pi. Halving a Double of this size is exact, so kPi / 2 is in turn the
// Double nearest to pi/2 and can stand in rows that allow no error.
constexpr double kPi = 3.141592653589793;

// A linear search that compares names exactly, case included, so the tables must spell a name as
// the function table does: lnXP1, not LnXP1. The index found is the id that ComputeBuildIn takes.
int32_t IdOf(std::string_view name) {
    for (int32_t id = 0; id < kBuildInCount; ++id)
        if (kBuildInFunctions[static_cast<size_t>(id)].Name == name) return id;
    // The failure is recorded but does not stop the test. The caller goes on with id 0, the first
    // row of the table, so later mismatches for the same name are only a consequence of this one.
    ADD_FAILURE() << "no built-in named " << name;
    return 0;
}

// A Currency is held as a count of ten-thousandths: 1.5 becomes the raw value 15000. llround is
// needed because a product such as 0.2 * 10000 need not come out as a whole Double, and a plain
// cast would cut it down.
Variant Currency(double amount) { return Variant::CurrencyRaw(std::llround(amount * 10000)); }

// How a call fails: the fault kinds the evaluator tells apart, the domain
// error of the financial functions, and the value model's conversion errors.
enum class TFailure { None, InvalidOp, ZeroDivide, Overflow, IntOverflow, IntDivZero, Argument, Conversion };

// The enumerator's value is the index, so the strings must stay in the order of TFailure:
// Conversion is 7 and picks the eighth string. A new enumerator needs its string at the same
// position, or the lookup reads past the array.
const char* FailureName(TFailure f) {
    static const char* const kNames[] = {"none",         "invalid operation", "division by zero", "overflow",
                                         "int overflow", "int div by zero",   "argument",         "conversion"};
    return kNames[static_cast<int>(f)];
}

// The result means something only while failure is None. After an exception it holds whatever the
// call left in it, so the checkers look at failure first.
struct TOutcome {
    Variant result;
    TFailure failure = TFailure::None;
};

// Turns the exceptions of a call into a value, so that one table can hold rows that fail in
// different ways. Exception types not caught here leave the function, and googletest reports them
// against the running test. An empty vector is a valid call with no arguments, as in Random().
TOutcome CallId(int32_t id, const std::vector<Variant>& args) {
    TOutcome out;
    try {
        ComputeBuildIn(id, args.data(), static_cast<int32_t>(args.size()), out.result);
    } catch (const EMathError& e) {
        switch (e.Fault()) {
            case TMathFault::InvalidOp: out.failure = TFailure::InvalidOp; break;
            case TMathFault::ZeroDivide: out.failure = TFailure::ZeroDivide; break;
            case TMathFault::Overflow: out.failure = TFailure::Overflow; break;
            case TMathFault::IntOverflow: out.failure = TFailure::IntOverflow; break;
            case TMathFault::IntDivZero: out.failure = TFailure::IntDivZero; break;
            // An unlisted fault leaves failure at None, which would read as success. The recorded
            // failure is what makes the test fail in that case.
            default: ADD_FAILURE() << "unexpected fault " << e.what();
        }
    } catch (const EArgumentError&) {
        out.failure = TFailure::Argument;
    } catch (const EVariantError&) {
        out.failure = TFailure::Conversion;
    }
    return out;
}

TOutcome Call(std::string_view name, const std::vector<Variant>& args) { return CallId(IdOf(name), args); }

// The short form for calls that must succeed and give a Double. The ASSERT macros return from a
// void function and cannot be used here, so a wrong outcome is recorded and the test runs on. The
// result kind is checked too: an Integer 4 where a Double 4.0 is due is an error.
double CallDouble(std::string_view name, const std::vector<Variant>& args) {
    TOutcome out = Call(name, args);
    EXPECT_EQ(out.failure, TFailure::None) << name << " failed: " << FailureName(out.failure);
    EXPECT_EQ(out.result.VType(), varDouble) << name;
    return out.result.DoubleValue();
}

// Distance in units in the last place between two doubles of the same sign.
int64_t UlpDistance(double a, double b) {
    // Equality comes first to cover two cases the bit patterns would get wrong or hide: +0 and -0
    // count as the same value, and an infinity matches itself. A test that cares about the sign of
    // a zero must therefore look at signbit itself.
    if (a == b) return 0;
    // NaN and values of opposite sign have no useful distance. The largest int64_t exceeds the
    // tolerances used here, so such a pair fails the comparison, even for two tiny values on
    // either side of zero.
    if (std::isnan(a) || std::isnan(b) || std::signbit(a) != std::signbit(b))
        return std::numeric_limits<int64_t>::max();
    int64_t ia, ib;
    // For Doubles of one sign, the bits read as an integer grow with the magnitude, and neighbours
    // differ by 1: 1.0 and 1.0000000000000002 give a distance of 1. Both integers have the same
    // sign, so the subtraction below cannot overflow. memcpy reads the bits without breaking the
    // aliasing rules.
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

// Rebuilds the call as text for failure messages, for example the name, then its arguments in
// brackets separated by commas. The loops have no per-row trace, so this text is what identifies
// the row that failed.
std::string Describe(std::string_view name, const std::vector<Variant>& args) {
    std::string s(name);
    s += '(';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) s += ", ";
        s += test::Describe(args[i]);
    }
    return s + ')';
}

class BuildInTest : public test::PinnedLocaleTest {};
// Every test that draws sets the process-wide seed first.
class BuildInRandomTest : public BuildInTest {};
class BuildInFinancialTest : public BuildInTest {};

// ---------------------------------------------------------------------------
// Values and kinds

struct TValueRow {
    const char* name;
    // The C++ type of a literal chooses the Variant's kind: 1 is an Integer, 1.0 a Double, "1.5" a
    // String. This matters to the result, since Cube of the Double 1.5 gives a Double and Cube of
    // Currency(1.5) gives a Currency.
    std::vector<Variant> args;
    // The kind the result must have. It also selects the accessor used to read the result, so a
    // row with a kind missing from the switch in CheckValueRows is reported as an error.
    uint16_t kind;
    // Held as a Double whatever the kind, so an integer expectation must be exactly representable:
    // 4611686018427387904.0 is 2^62 and is. For a Currency this is the amount, not the raw count.
    double value;
    int64_t ulps = 0;  // allowed distance for Double results
};

// Runs a table and reports bad rows without stopping, so one run shows all the mismatches. A row
// passes through three gates in order: the call succeeded, the kind is right, the value is right.
void CheckValueRows(const std::vector<TValueRow>& rows) {
    for (const TValueRow& row : rows) {
        std::string call = Describe(row.name, row.args);
        TOutcome out = Call(row.name, row.args);
        if (out.failure != TFailure::None) {
            ADD_FAILURE() << call << " failed: " << FailureName(out.failure);
            continue;
        }
        const Variant& r = out.result;
        EXPECT_EQ(r.VType(), row.kind) << call;
        // EXPECT_EQ above only records the mismatch. Without this line the switch would go on to
        // read the Variant through the accessor of a kind it does not hold.
        if (r.VType() != row.kind) continue;
        switch (row.kind) {
            case varDouble:
                // With the default of 0 the two values must be equal, though a zero of either sign
                // is accepted. Rows whose computation may round differently state their own
                // allowance, such as 2 for Root(27, 3).
                EXPECT_LE(UlpDistance(r.DoubleValue(), row.value), row.ulps)
                    << call << " = " << r.DoubleValue() << ", expected " << row.value;
                break;
            case varInteger: EXPECT_EQ(r.IntegerValue(), static_cast<int32_t>(row.value)) << call; break;
            case varInt64: EXPECT_EQ(r.Int64Value(), static_cast<int64_t>(row.value)) << call; break;
            case varLongWord: EXPECT_EQ(r.LongWordValue(), static_cast<uint32_t>(row.value)) << call; break;
            // Compares raw counts, which avoids any rounding in the check: an expected 3.375 is
            // turned into 33750 and set against the stored integer.
            case varCurrency: EXPECT_EQ(r.Int64Value(), std::llround(row.value * 10000)) << call; break;
            default: ADD_FAILURE() << call << ": unexpected kind in the table";
        }
    }
}

struct TFailureRow {
    const char* name;
    std::vector<Variant> args;
    TFailure failure;
};

// Compares only the class of failure and ignores the result. A call that unexpectedly succeeds
// shows up as "got none", because CallId leaves the failure at its initial value.
void CheckFailureRows(const std::vector<TFailureRow>& rows) {
    for (const TFailureRow& row : rows) {
        TOutcome out = Call(row.name, row.args);
        EXPECT_EQ(out.failure, row.failure) << Describe(row.name, row.args) << ": expected " << FailureName(row.failure)
                                            << ", got " << FailureName(out.failure);
    }
}

// Reference values for the accuracy check: within 2 ulp of the correctly
// rounded value, across each function's domain and near its cancellations.
struct TAccuracyRow {
    const char* name;
    // Plain Doubles, so a whole number such as 20.0 reaches the function as a Double and never as
    // an Integer. Arguments of other kinds belong in the TValueRow tables.
    std::vector<double> args;
    double expected;
};

// Many arguments sit where a textbook formula loses digits. ArcSinh(1e-10) as ln(x + sqrt(x*x +
// 1)) would first round 1 + 1e-10 and keep only about six digits. 355 lies 3.01e-5 above 113 pi,
// so Sin(355) depends on digits of pi beyond a Double's. 1.0000000000000002 and 0.9999999999999999
// are the Doubles next to 1. LogN takes its base first: LogN(2, 8) is 3.
const std::vector<TAccuracyRow> kAccuracy = {
    {"Sinh", {1e-08}, 1e-08},
    {"Sinh", {-1e-12}, -1e-12},
    {"Sinh", {2e-16}, 2e-16},
    {"Sinh", {1e-15}, 1e-15},
    {"Sinh", {0.5}, 0.5210953054937474},
    {"Sinh", {-0.5}, -0.5210953054937474},
    {"Sinh", {1.0}, 1.1752011936438014},
    {"Sinh", {3.0}, 10.017874927409903},
    {"Sinh", {20.0}, 242582597.70489514},
    {"Sinh", {700.0}, 5.0711602736750225e+303},
    {"Cosh", {1e-08}, 1.0},
    {"Cosh", {0.5}, 1.1276259652063807},
    {"Cosh", {1.0}, 1.5430806348152437},
    {"Cosh", {-3.0}, 10.067661995777765},
    {"Cosh", {20.0}, 242582597.70489514},
    {"Cosh", {700.0}, 5.0711602736750225e+303},
    {"Tanh", {1e-08}, 1e-08},
    {"Tanh", {1e-15}, 1e-15},
    {"Tanh", {0.5}, 0.46211715726000974},
    {"Tanh", {-3.0}, -0.9950547536867305},
    {"Tanh", {20.0}, 1.0},
    {"CotH", {1e-08}, 100000000.0},
    {"CotH", {0.5}, 2.163953413738653},
    {"CotH", {3.0}, 1.0049698233136892},
    {"CotH", {-2.0}, -1.0373147207275482},
    {"SecH", {0.5}, 0.8868188839700739},
    {"SecH", {3.0}, 0.0993279274194332},
    {"SecH", {700.0}, 1.971935308751954e-304},
    {"CscH", {1e-08}, 100000000.0},
    {"CscH", {0.5}, 1.9190347513349437},
    {"CscH", {-3.0}, -0.09982156966882273},
    {"ArcSinh", {1e-10}, 1e-10},
    {"ArcSinh", {0.001}, 0.0009999998333334083},
    {"ArcSinh", {0.5}, 0.48121182505960347},
    {"ArcSinh", {-0.5}, -0.48121182505960347},
    {"ArcSinh", {10.0}, 2.99822295029797},
    {"ArcSinh", {10000000000.0}, 23.7189981105004},
    {"ArcSinh", {1e+300}, 691.4686750787737},
    {"ArcSinh", {-1e+300}, -691.4686750787737},
    {"ArcCosh", {1.000000000001}, 1.4142764231805424e-06},
    {"ArcCosh", {1.0000000000000002}, 2.1073424255447014e-08},
    {"ArcCosh", {1.5}, 0.9624236501192069},
    {"ArcCosh", {10.0}, 2.993222846126381},
    {"ArcCosh", {10000000000.0}, 23.7189981105004},
    {"ArcCosh", {1e+300}, 691.4686750787737},
    {"ArcTanh", {1e-10}, 1e-10},
    {"ArcTanh", {-1e-10}, -1e-10},
    {"ArcTanh", {1e-300}, 1e-300},
    {"ArcTanh", {0.5}, 0.5493061443340549},
    {"ArcTanh", {0.99}, 2.6466524123622457},
    {"ArcTanh", {0.9999999999999999}, 18.714973875118524},
    {"ArcTanh", {-0.9999999999999999}, -18.714973875118524},
    {"ArcCotH", {1.0000000000000002}, 18.36840028483855},
    {"ArcCotH", {1.5}, 0.8047189562170501},
    {"ArcCotH", {-1.5}, -0.8047189562170501},
    {"ArcCotH", {10.0}, 0.10033534773107558},
    {"ArcCotH", {10000000000.0}, 1e-10},
    {"ArcCotH", {1e+300}, 1e-300},
    {"ArcSecH", {1e-15}, 35.23192357547063},
    {"ArcSecH", {1e-10}, 23.7189981105004},
    {"ArcSecH", {0.5}, 1.3169578969248168},
    {"ArcSecH", {0.99}, 0.14201444074607714},
    {"ArcSecH", {0.9999999999999999}, 1.4901161193847656e-08},
    {"ArcCscH", {1e-300}, 691.4686750787737},
    {"ArcCscH", {1e-10}, 23.7189981105004},
    {"ArcCscH", {0.5}, 1.4436354751788103},
    {"ArcCscH", {1.0}, 0.881373587019543},
    {"ArcCscH", {-2.0}, -0.48121182505960347},
    {"ArcCscH", {10.0}, 0.09983407889920756},
    {"ArcCscH", {10000000000.0}, 1e-10},
    {"ArcCot", {0.5}, 1.1071487177940904},
    {"ArcCot", {-0.5}, -1.1071487177940904},
    {"ArcCot", {1e-10}, 1.5707963266948965},
    {"ArcCot", {10000000000.0}, 1e-10},
    {"ArcSec", {1.0}, 0.0},
    {"ArcSec", {1.0000000000000002}, 2.1073424255447014e-08},
    {"ArcSec", {-1.0000000000000002}, 3.1415926325163688},
    {"ArcSec", {2.0}, 1.0471975511965979},
    {"ArcSec", {-2.0}, 2.0943951023931957},
    {"ArcSec", {10000000000.0}, 1.5707963266948965},
    {"ArcCsc", {1.0}, 1.5707963267948966},
    {"ArcCsc", {1.0000000000000002}, 1.5707963057214724},
    {"ArcCsc", {2.0}, 0.5235987755982989},
    {"ArcCsc", {-2.0}, -0.5235987755982989},
    {"ArcCsc", {10000000000.0}, 1e-10},
    {"lnXP1", {1e-10}, 9.999999999500001e-11},
    {"lnXP1", {-1e-10}, -1.00000000005e-10},
    {"lnXP1", {0.1}, 0.09531017980432487},
    {"lnXP1", {0.3}, 0.26236426446749106},
    {"lnXP1", {-0.5}, -0.6931471805599453},
    {"lnXP1", {-0.999999}, -13.815510557935518},
    {"lnXP1", {10.0}, 2.3978952727983707},
    {"lnXP1", {1e+300}, 690.7755278982137},
    {"Ln", {1.0000000000000002}, 2.2204460492503128e-16},
    {"Ln", {0.9999999999999999}, -1.1102230246251565e-16},
    {"Ln", {2.0}, 0.6931471805599453},
    {"Ln", {10.0}, 2.302585092994046},
    {"Ln", {1e-300}, -690.7755278982137},
    {"Ln", {1e+300}, 690.7755278982137},
    {"Ln", {5e-324}, -744.4400719213812},
    {"Log10", {1.0000000000000002}, 9.64327466553287e-17},
    {"Log10", {2.0}, 0.3010299956639812},
    {"Log10", {3.0}, 0.47712125471966244},
    {"Log10", {1e-300}, -300.0},
    {"Log10", {1e+22}, 22.0},
    {"Log2", {1.0000000000000002}, 3.203426503814917e-16},
    {"Log2", {3.0}, 1.584962500721156},
    {"Log2", {0.1}, -3.321928094887362},
    {"Log2", {1e+300}, 996.5784284662087},
    {"LogN", {2.0, 8.0}, 3.0},
    {"LogN", {10.0, 1000.0}, 3.0},
    {"LogN", {3.0, 1.0000000000000002}, 2.0211370946362213e-16},
    {"LogN", {1.0000000000000002, 2.0}, 3121657384082680.0},
    {"LogN", {0.5, 10.0}, -3.321928094887362},
    {"ArcSin", {1e-10}, 1e-10},
    {"ArcSin", {0.5}, 0.5235987755982989},
    {"ArcSin", {0.9999}, 1.5566540733173846},
    {"ArcSin", {0.9999999999999999}, 1.5707963118937354},
    {"ArcSin", {-0.9999999999999999}, -1.5707963118937354},
    {"ArcSin", {1.0}, 1.5707963267948966},
    {"ArcCos", {1e-10}, 1.5707963266948965},
    {"ArcCos", {0.5}, 1.0471975511965979},
    {"ArcCos", {0.9999}, 0.014142253477512098},
    {"ArcCos", {0.9999999999999999}, 1.4901161193847656e-08},
    {"ArcCos", {-0.9999999999999999}, 3.141592638688632},
    {"ArcCos", {-1.0}, 3.141592653589793},
    {"Hypot", {3.0, 4.0}, 5.0},
    {"Hypot", {1e+300, 1e+300}, 1.4142135623730952e+300},
    {"Hypot", {1e-300, 1e-300}, 1.414213562373095e-300},
    {"Hypot", {1.0, 1e-10}, 1.0},
    {"Hypot", {1.5, 2.5}, 2.9154759474226504},
    {"Hypot", {-2.0, 1e-200}, 2.0},
    {"Exp", {1e-10}, 1.0000000001},
    {"Exp", {0.5}, 1.6487212707001282},
    {"Exp", {1.0}, 2.718281828459045},
    {"Exp", {700.0}, 1.0142320547350045e+304},
    {"Exp", {-700.0}, 9.85967654375977e-305},
    {"Sin", {1.0}, 0.8414709848078965},
    {"Sin", {3.0}, 0.1411200080598672},
    {"Sin", {10000000000.0}, -0.4875060250875107},
    {"Sin", {1e-10}, 1e-10},
    {"Cos", {1.0}, 0.5403023058681398},
    {"Cos", {3.0}, -0.9899924966004454},
    {"Cos", {10000000000.0}, 0.873119622676856},
    {"Tan", {1.0}, 1.5574077246549023},
    {"Tan", {1.5}, 14.101419947171719},
    {"Tan", {10000000000.0}, -0.5583496378112418},
    {"Sin", {355.0}, -3.014435335948845e-05},
    {"Sin", {103993.0}, -1.9129335778423752e-05},
    {"Sin", {1000000000000000.0}, 0.8582727931702359},
    {"Sin", {9.2e+18}, 0.4468697073437947},
    {"Sin", {6.2e+17}, 0.8958270177383829},
    {"Cos", {1e+18}, 0.11837199021871073},
    {"Cos", {103993.0}, 0.9999999998170342},
    {"Tan", {1e+18}, -8.388549680593687},
    {"Tan", {355.0}, 3.0144353373184265e-05},
    {"Tan", {1.5707963267948966}, 1.633123935319537e+16},
    {"Cotan", {1e+16}, -0.8031009747835225},
    {"Secant", {1e+16}, -1.5970149921083334},
    {"Cosecant", {355.0}, -33173.708789650744},
    {"ArcTan", {0.5}, 0.4636476090008061},
    {"ArcTan", {10000000000.0}, 1.5707963266948965},
    {"ArcTan", {-1e-10}, -1e-10},
    {"ArcTan2", {1.0, 0.0}, 1.5707963267948966},
    {"ArcTan2", {0.0, -1.0}, 3.141592653589793},
    {"ArcTan2", {-1.0, -1.0}, -2.356194490192345},
    {"ArcTan2", {1e-300, 1.0}, 1e-300},
    {"Cotan", {0.5}, 1.830487721712452},
    {"Cotan", {2.0}, -0.45765755436028577},
    {"Secant", {0.5}, 1.139493927324549},
    {"Secant", {2.0}, -2.402997961722381},
    {"Cosecant", {0.5}, 2.085829642933488},
    {"Cosecant", {2.0}, 1.0997501702946164},
    {"RadToDeg", {1.0}, 57.29577951308232},
    {"RadToGrad", {1.0}, 63.66197723675813},
    {"RadToCycle", {1.0}, 0.15915494309189535},
    {"DegToRad", {180.0}, 3.141592653589793},
    {"DegToGrad", {90.0}, 100.0},
    {"DegToCycle", {30.0}, 0.08333333333333333},
    {"GradToRad", {50.0}, 0.7853981633974483},
    {"GradToDeg", {200.0}, 180.0},
    {"GradToCycle", {100.0}, 0.25},
    {"CycleToRad", {0.25}, 1.5707963267948966},
    {"CycleToDeg", {1.0}, 360.0},
    {"CycleToGrad", {0.1}, 40.0},
};

// The limit is relative by nature, since a unit in the last place scales with the value: 2 units
// are about 4.4e-16 just above 1, and far more for Sinh(700). CallDouble adds the demand that the
// result is a Double and that nothing faulted.
TEST_F(BuildInTest, AccuracyWithinTwoUlp) {
    for (const TAccuracyRow& row : kAccuracy) {
        std::vector<Variant> args(row.args.begin(), row.args.end());
        double got = CallDouble(row.name, args);
        EXPECT_LE(UlpDistance(got, row.expected), 2)
            << Describe(row.name, args) << " = " << got << ", expected " << row.expected;
    }
}

// The reciprocal circular functions are correctly rounded on these hard
// arguments: next to multiples of pi/2 (where they have poles and zeros), tiny
// and huge ones. References: 200-bit MPFR, rounded to nearest; every exact
// value lies at least 0.1 ulp from a rounding boundary, so an extended
// intermediate rounds the same way. Taking the reciprocal of a circular
// function already rounded to a Double misses each of them by an ulp. Where
// the machine's extended arithmetic is not (a host that keeps the x87 unit at
// double precision; an emulator whose x87 circular functions are computed in
// double precision, as the one that runs the 32-bit Windows tests here), the
// intermediates are no better than Doubles: within an ulp there.
TEST_F(BuildInTest, ReciprocalCircularFunctionsAreCorrectlyRounded) {
    // volatile forces the sum and the tangent below to be computed at run time. Folded by the
    // compiler, they would show the compiler's precision and not that of the machine running the
    // test.
    volatile long double one = 1, half = 0.5L;
    // Two probes, and both must pass. 1 + 2^-60 differs from 1 only if the significand has at
    // least 60 fraction bits: the x87 format has 63, a Double 52. The second asks whether the
    // tangent itself is good to about 2^-62, which a tangent computed in double precision misses
    // even if the format is wide enough.
    const bool extended = one + 0x1p-60L != one && std::fabs(std::tan(half) - 0.546302489843790513255L) < 0x1p-62L;
    const int64_t allowed = extended ? 0 : 1;
    // The large results come from arguments next to a pole. 43.982297150257097 is almost 14 pi,
    // its sine is about -8.8e-15, and the cosecant is therefore about -1.13e14. There the tiny
    // remainder after taking off 14 pi decides all the digits. The short names Cot, Sec and Csc
    // are mixed in with the long ones.
    const TAccuracyRow rows[] = {
        {"Cotan", {-4633.8491640449438}, 809198079817.63721},
        {"Cotan", {-199.49113350295184}, -3.0869146086788951e-14},
        {"Cotan", {-1827751.9023209859}, -2.7775572147541103e-10},
        {"Cotan", {-8.5636043194065764e-09}, -116773260.7324968},
        {"Cotan", {7.7416253718087819e-09}, 129171840.79218189},
        {"Cotan", {-1.1119252575632742e+18}, 3.3822870272397236},
        {"Cotan", {0.56686896023594002}, 1.5709438562114071},
        {"Cot", {-9.9052365355732874}, -1.9186719167548731},
        {"Cot", {69325158701309.188}, -6.7226880248918457},
        {"Cot", {9.9519789814756048e-09}, 100482527.33063222},
        {"Secant", {-20.420352248333661}, -220602018114614.66},
        {"Secant", {2210.1104318004191}, -2088865502889.207},
        {"Secant", {60679495101325352}, 3.153111800201569},
        {"Secant", {-2.8296304028184762}, -1.0507147045016814},
        {"Sec", {24009.621855059999}, -252884523356.72812},
        {"Sec", {-2171582007.0669713}, 38.56235889937274},
        {"Cosecant", {-21.991148575128548}, -226759095338453.22},
        {"Cosecant", {43.982297150257097}, -113379547669226.61},
        {"Cosecant", {61652095441571312}, 48.91877481216963},
        {"Cosecant", {2.5311612837801691}, 1.7445279186069731},
        {"Csc", {323.58404331974862}, 11465148621984.217},
        {"Csc", {6079902.2713437527}, -984281443.50268602},
    };
    for (const TAccuracyRow& row : rows) {
        std::vector<Variant> args(row.args.begin(), row.args.end());
        double got = CallDouble(row.name, args);
        // Where the probes passed, the allowance is 0 and the Double must match exactly. There is
        // no slack here for a change in the order of operations that costs a single unit.
        EXPECT_LE(UlpDistance(got, row.expected), allowed)
            << Describe(row.name, args) << " = " << got << ", expected " << row.expected;
    }
}

// Currency and 64-bit integer arguments carry more digits than a Double; the
// functions see their whole extended value (a Currency's is its raw value
// divided by 10,000 in 64-bit precision, which the references reproduce).
TEST_F(BuildInTest, ExtendedArgumentsKeepTheirDigits) {
    // Each argument loses digits if it is first made a Double. Near 2^49 Doubles are 1/8 apart, so
    // the 1/16 in the first row would vanish. Near 2^60 they are 256 apart, so the + 3 in the last
    // row would vanish, and with it 3 radians of the sine's argument.
    const struct {
        const char* name;
        Variant arg;
        double expected;
    } rows[] = {
        {"Sin", Variant::CurrencyRaw(5629499534213120625), 0.3166744161212731},  // 2^49 + 1/16
        {"Cos", Variant::CurrencyRaw(8000000000000001875), -0.2997801213014793},
        {"Tan", Variant::CurrencyRaw(43210001), 3.750111149063427},
        {"Sin", Variant::CurrencyRaw(1234567891234), 0.999849948738644},
        {"Exp", Variant::CurrencyRaw(123456), 229946.0511098995},
        {"Exp", Variant::CurrencyRaw(-1), 0.9999000049998333},
        {"Ln", Variant::CurrencyRaw(10001), 9.999500033330838e-05},
        {"Sin", Variant(int64_t{(int64_t{1} << 62) + 1}), -0.9783007418544186},
        {"Sin", Variant(int64_t{(int64_t{1} << 60) + 3}), 0.7437614251493303},
    };
    for (const auto& row : rows) {
        double got = CallDouble(row.name, {row.arg});
        EXPECT_LE(UlpDistance(got, row.expected), 2) << Describe(row.name, {row.arg}) << " = " << got;
    }
}

// The rows pin two ways of breaking ties. Round and RoundTo go to the even neighbour: 2.5 gives 2
// and 3.5 gives 4. SimpleRoundTo behaves as floor(x + 0.5): 2.5 gives 3, but -2.5 gives -2, while
// -2.6 becomes floor(-2.1) = -3. The second argument of both RoundTo forms is a power of ten: 2
// rounds 1250 to hundreds, -2 keeps two decimals.
TEST_F(BuildInTest, ArithmeticAndRounding) {
    // Argument orders that are easy to mistake: Poly takes x, then coefficients from the lowest
    // power up, so Poly(2, 1, 0, 3) is 1 + 0*2 + 3*4 = 13. Root(x, n) is x to the power 1/n:
    // Root(16, 0.5) is 16^2 = 256, and a negative x works only where 1/n is whole. MulDiv gives -1
    // for a divisor of 0 and does not fault. GCD reads its arguments as unsigned, while LCM keeps
    // the sign.
    CheckValueRows({
        {"Abs", {-5}, varDouble, 5.0},
        {"Abs", {Currency(-1.5)}, varDouble, 1.5},
        {"Exp", {0}, varDouble, 1.0},
        {"Round", {2.5}, varInt64, 2},
        {"Round", {3.5}, varInt64, 4},
        {"Round", {-2.5}, varInt64, -2},
        {"Round", {Currency(2.5)}, varInt64, 2},
        {"Round", {"3.5"}, varInt64, 4},
        {"Round", {int64_t{1} << 62}, varInt64, 4611686018427387904.0},
        {"RoundTo", {2.5, 0}, varDouble, 2.0},
        {"RoundTo", {3.5, 0}, varDouble, 4.0},
        {"RoundTo", {1250, 2}, varDouble, 1200.0},
        {"RoundTo", {567, 2}, varDouble, 600.0},
        {"RoundTo", {1234.5678, -2}, varDouble, 1234.57},
        {"RoundTo", {1234.5678, 254}, varDouble, 1234.57},  // the low byte, read as signed: -2
        {"RoundTo", {1e300, 0}, varDouble, 1e300},
        {"SimpleRoundTo", {2.5, 0}, varDouble, 3.0},
        {"SimpleRoundTo", {1250, 2}, varDouble, 1300.0},
        {"SimpleRoundTo", {-2.6, 0}, varDouble, -3.0},
        {"SimpleRoundTo", {-2.5, 0}, varDouble, -2.0},
        {"SimpleRoundTo", {1234.5678, -2}, varDouble, 1234.57},
        {"Sqr", {-3}, varDouble, 9.0},
        {"Sqrt", {16}, varDouble, 4.0},
        {"Sqrt", {2}, varDouble, 1.4142135623730951},
        {"Cube", {1.5}, varDouble, 3.375},
        {"Cube", {-2}, varDouble, -8.0},
        {"Cube", {Currency(1.5)}, varCurrency, 3.375},
        {"Root", {27, 3}, varDouble, 3.0, 2},
        {"Root", {16, 0.5}, varDouble, 256.0},
        {"Root", {-8, 1}, varDouble, -8.0},
        {"Root", {-32, Currency(0.2)}, varDouble, -33554432.0},  // 1 / Currency 0.2 is the Double 5
        {"Ceil", {1.2}, varInteger, 2},
        {"Ceil", {2.0}, varInteger, 2},
        {"Ceil", {-1.2}, varInteger, -1},
        {"Ceil", {2147483646.5}, varInteger, 2147483647},
        {"Floor", {-1.2}, varInteger, -2},
        {"Floor", {1.8}, varInteger, 1},
        {"Floor", {-2.0}, varInteger, -2},
        {"Floor", {-2147483647.5}, varInteger, -2147483648.0},
        {"Frac", {2.75}, varDouble, 0.75},
        {"Frac", {-2.75}, varDouble, -0.75},
        {"Int", {-2.7}, varDouble, -2.0},
        {"Trunc", {-2.7}, varInt64, -2},
        {"Trunc", {1e18}, varInt64, 1e18},
        {"Poly", {2, 1, 0, 3}, varDouble, 13.0},
        {"Poly", {0.5, 7}, varDouble, 7.0},
        {"LdExp", {1.5, 3}, varDouble, 12.0},
        {"LdExp", {1, -1074}, varDouble, 4.9406564584124654e-324},
        {"MulDiv", {7, 3, 2}, varDouble, 10.5},
        {"MulDiv", {5, 5, 0}, varDouble, -1.0},
        {"MulDiv", {2147483647, 2147483647, 3}, varDouble, 1537228671377473536.0},  // exact 64-bit product
        {"GCD", {12, 18}, varLongWord, 6},
        {"GCD", {-4, 6}, varLongWord, 6},  // -4 is 4294967292
        {"GCD", {7, 0}, varLongWord, 7},
        {"GCD", {0, 0}, varLongWord, 0},
        {"LCM", {4, 6}, varInt64, 12},
        {"LCM", {-4, 6}, varInt64, -12},
        {"LCM", {0, 5}, varInt64, 0},
        {"LCM", {65536, 65537}, varInt64, 4295032832.0},  // beyond 32 bits
        {"IntPow", {2, 10}, varDouble, 1024.0},
        {"IntPow", {2, -2}, varDouble, 0.25},
        {"IntPow", {-3, 3}, varDouble, -27.0},
        {"IntPow", {0, 0}, varDouble, 1.0},
        {"Pow", {-8, 3}, varDouble, -512.0},
        {"Pow", {0, 0}, varDouble, 1.0},
        {"Pow", {2, 0.5}, varDouble, 1.4142135623730951, 1},
    });
}

// Fixes where functions switch to a constant. From a magnitude of 2^63 on, Sin and Cos both give
// 0, while Sin(9.2e18) in the accuracy table is still computed. Hyperbolic arguments of 1e-17
// count as zero, while 2e-16 does not. At the ends of their domain ArcTanh, ArcCotH and ArcSecH
// return an infinity and raise nothing, and so do ArcSec and ArcCsc at 0.
TEST_F(BuildInTest, LogarithmsTrigonometryHyperbolicAndAngles) {
    CheckValueRows({
        {"Ln", {1}, varDouble, 0.0},
        {"Log10", {1000}, varDouble, 3.0},
        {"Log2", {8}, varDouble, 3.0},
        {"LogN", {2, 8}, varDouble, 3.0},
        {"lnXP1", {0}, varDouble, 0.0},
        {"Sin", {0}, varDouble, 0.0},
        {"Cos", {0}, varDouble, 1.0},
        {"Sin", {1e20}, varDouble, 0.0},
        {"Cos", {-1e20}, varDouble, 0.0},
        {"Sin", {9223372036854775808.0}, varDouble, 0.0},  // 2^63
        {"ArcTan2", {1, 0}, varDouble, kPi / 2},
        {"ArcTan2", {0, -1}, varDouble, kPi},
        {"ArcTan2", {0, 0}, varDouble, 0.0},
        {"Hypot", {0, 0}, varDouble, 0.0},
        {"Hypot", {0, -7}, varDouble, 7.0},
        {"Cosh", {0}, varDouble, 1.0},
        {"Sinh", {0}, varDouble, 0.0},
        {"Tanh", {0}, varDouble, 0.0},
        {"Sinh", {1e-17}, varDouble, 0.0},  // counts as zero
        {"Cosh", {-1e-17}, varDouble, 1.0},
        {"SecH", {1e-17}, varDouble, 1.0},
        {"Tanh", {1000}, varDouble, 1.0},
        {"SecH", {1e5}, varDouble, 0.0},
        {"ArcCot", {0}, varDouble, kPi / 2},
        {"ArcCot", {-1e-17}, varDouble, kPi / 2},
        {"ArcTanh", {1}, varDouble, kInf},
        {"ArcTanh", {-1}, varDouble, -kInf},
        {"ArcCotH", {1}, varDouble, kInf},
        {"ArcCotH", {-1}, varDouble, -kInf},
        {"ArcSec", {0}, varDouble, kInf},
        {"ArcCsc", {0}, varDouble, kInf},
        {"ArcSecH", {0}, varDouble, kInf},
        {"ArcSecH", {1}, varDouble, 0.0},
        {"ArcSecH", {1e-300}, varDouble, kInf},  // counts as zero
        {"ArcCosh", {1}, varDouble, 0.0},
        {"ArcCscH", {1}, varDouble, 0.881373587019543},  // ln(1 + sqrt 2)
        {"DegToRad", {180}, varDouble, kPi},
        {"GradToDeg", {200}, varDouble, 180.0},
        {"CycleToDeg", {1}, varDouble, 360.0},
        {"RadToDeg", {kPi}, varDouble, 180.0},
        {"DegToCycle", {720}, varDouble, 2.0},
        {"CycleToGrad", {-1}, varDouble, -400.0},
    });
}

// Sum(true, 2) is 1 because True converts to -1. Sum(1e308, 1e308, -1e308) passes although its
// running total, 2e308, exceeds the largest Double: only the final value has to fit. RandRange(5,
// 5) can stand here without setting a seed, since an empty range leaves one possible answer.
TEST_F(BuildInTest, StatisticsValues) {
    CheckValueRows({
        {"Max", {1, 5, 3}, varDouble, 5.0},
        {"Max", {-2}, varDouble, -2.0},
        {"Min", {1, 5, 3}, varDouble, 1.0},
        {"Min", {Currency(2.5), 3, "1.5"}, varDouble, 1.5},
        {"Mean", {1, 2, 3, 4}, varDouble, 2.5},
        {"Sum", {0.1, 0.2, 0.3}, varDouble, 0.6},  // extended accumulation; a Double sum ends at 0.6000000000000001
        {"Sum", {1e308, 1e308, -1e308}, varDouble, 1e308},
        {"Sum", {true, 2}, varDouble, 1.0},
        {"SumInt", {1.5, 2.5}, varInteger, 4},  // 2 + 2, half to even
        {"SumInt", {1, 2, 3}, varInteger, 6},
        {"SumInt", {-2147483647, -1}, varInteger, -2147483648.0},
        {"SumOfSquares", {1, 2, 3}, varDouble, 14.0},
        {"Norm", {3, 4}, varDouble, 5.0},
        {"Norm", {3e200, 4e200}, varDouble, 4.9999999999999995e+200},  // no overflow of the squares
        {"RandRange", {5, 5}, varInteger, 5},
    });
}

// Ties keep the first value: Max(0, -0) stays +0 and Max(-0, 0) stays -0.
TEST_F(BuildInTest, MaxMinKeepTheFirstOfEqualValues) {
    // signbit is needed because 0.0 == -0.0 and UlpDistance also treats them as equal. The rule
    // holds as long as a later value replaces the current one only if it is strictly greater; a
    // comparison with >= would return -0 here and fail.
    EXPECT_FALSE(std::signbit(CallDouble("Max", {0.0, -0.0})));
    EXPECT_TRUE(std::signbit(CallDouble("Max", {-0.0, 0.0})));
    EXPECT_TRUE(std::signbit(CallDouble("Min", {-0.0, 0.0})));
}

// Extra arguments beyond those a function uses are ignored.
TEST_F(BuildInTest, ExtraArgumentsAreIgnored) {
    // A string that is no number raises a conversion error when it is read, as the row
    // Round("abc") in the failure table shows. Success here thus proves that the extra argument is
    // not even converted.
    EXPECT_EQ(CallDouble("Sqrt", {16, "not a number"}), 4.0);
    EXPECT_EQ(CallDouble("LogN", {2, 8, Variant::Null()}), 3.0);
}

// The failure classes follow a pattern. InvalidOp marks an argument outside the domain or a form
// like 0/0, ZeroDivide a pole, and Overflow finite arguments with a result beyond a Double.
// Conversion marks a value that does not fit the kind it must take: Ceil(2147483647.5) would be
// 2147483648, one past a 32-bit integer, while 1e19 does not even fit 64 bits and is InvalidOp.
TEST_F(BuildInTest, Failures) {
    const Variant null = Variant::Null();
    const Variant array(TVariantArray{Variant(1), Variant(2)});
    // LogN(1, 5) divides by ln 1 = 0 and is ZeroDivide, while LogN(1, 1) is 0/0 and InvalidOp.
    // SumInt checks after each addition, so 2147483647 + 1 faults although the following -1 would
    // bring the total back, unlike Sum with its wider running total. The cube of Currency 1e6 is
    // 1e18, which needs a raw value of 1e22, beyond 64 bits.
    CheckFailureRows({
        {"Round", {1e19}, TFailure::InvalidOp},
        {"Round", {"abc"}, TFailure::Conversion},
        {"Round", {null}, TFailure::Conversion},
        {"Trunc", {-1e19}, TFailure::InvalidOp},
        {"Ceil", {2147483647.5}, TFailure::Conversion},  // beyond 32 bits
        {"Floor", {-3e9}, TFailure::Conversion},
        {"Ceil", {1e19}, TFailure::InvalidOp},  // beyond 64 bits
        {"MulDiv", {3e9, 1, 1}, TFailure::Conversion},
        {"LdExp", {1, 3e9}, TFailure::Conversion},
        {"LCM", {0, 0}, TFailure::IntDivZero},
        {"Sqrt", {-1}, TFailure::InvalidOp},
        {"Exp", {1000}, TFailure::Overflow},
        {"Sqr", {1e200}, TFailure::Overflow},
        {"Cube", {1e200}, TFailure::Overflow},
        {"Cube", {Currency(1e6)}, TFailure::Conversion},  // 1e18 does not fit a Currency
        {"IntPow", {10, 400}, TFailure::Overflow},
        {"IntPow", {0, -1}, TFailure::ZeroDivide},
        {"Pow", {-8, 1.0 / 3}, TFailure::InvalidOp},
        {"Pow", {0, -0.5}, TFailure::ZeroDivide},
        {"Root", {-8, 3}, TFailure::InvalidOp},
        {"Root", {8, 0}, TFailure::ZeroDivide},
        {"LdExp", {1, 2000}, TFailure::Overflow},
        {"Poly", {1e200, 0, 0, 1}, TFailure::Overflow},
        {"Poly", {2, 1, "x"}, TFailure::Conversion},
        {"Ln", {0}, TFailure::ZeroDivide},
        {"Ln", {-1}, TFailure::InvalidOp},
        {"Log10", {0}, TFailure::ZeroDivide},
        {"Log2", {-1}, TFailure::InvalidOp},
        {"lnXP1", {-1}, TFailure::ZeroDivide},
        {"lnXP1", {-2}, TFailure::InvalidOp},
        {"LogN", {1, 5}, TFailure::ZeroDivide},
        {"LogN", {1, 1}, TFailure::InvalidOp},
        {"LogN", {-2, 8}, TFailure::InvalidOp},
        {"LogN", {2, 0}, TFailure::ZeroDivide},
        {"Cotan", {0}, TFailure::ZeroDivide},
        {"Cosecant", {0}, TFailure::ZeroDivide},
        {"Cot", {0}, TFailure::ZeroDivide},
        {"Csc", {0}, TFailure::ZeroDivide},
        {"Secant", {1e20}, TFailure::ZeroDivide},  // Cos is 0 there
        {"Tan", {1e20}, TFailure::InvalidOp},      // Sin/Cos would be 0/0 there
        {"Cotan", {-1e20}, TFailure::InvalidOp},
        {"ArcSin", {1.5}, TFailure::InvalidOp},
        {"ArcCos", {-1.0000000000000002}, TFailure::InvalidOp},
        {"Sinh", {1000}, TFailure::Overflow},
        {"Cosh", {-1000}, TFailure::Overflow},
        {"CotH", {0}, TFailure::ZeroDivide},
        {"CscH", {1e-17}, TFailure::ZeroDivide},
        {"ArcCosh", {0.5}, TFailure::InvalidOp},
        {"ArcCosh", {-1}, TFailure::ZeroDivide},
        {"ArcCosh", {-3}, TFailure::InvalidOp},
        {"ArcTanh", {1.5}, TFailure::InvalidOp},
        {"ArcTanh", {1.0000000000000002}, TFailure::InvalidOp},
        {"ArcCotH", {0.5}, TFailure::InvalidOp},
        {"ArcCotH", {0}, TFailure::InvalidOp},
        {"ArcSecH", {1.5}, TFailure::InvalidOp},
        {"ArcSecH", {-0.5}, TFailure::InvalidOp},
        {"ArcCscH", {0}, TFailure::ZeroDivide},
        {"ArcSec", {0.5}, TFailure::InvalidOp},
        {"ArcCsc", {-0.5}, TFailure::InvalidOp},
        {"RadToDeg", {1e307}, TFailure::Overflow},
        {"Sum", {1e308, 1e308}, TFailure::Overflow},
        {"Mean", {null}, TFailure::Conversion},
        {"Max", {1, "abc"}, TFailure::Conversion},
        {"Sum", {array}, TFailure::Conversion},  // nothing is flattened
        {"SumInt", {2147483647, 1}, TFailure::IntOverflow},
        {"SumInt", {2147483647, 1, -1}, TFailure::IntOverflow},  // an intermediate sum
        {"SumInt", {-2147483647, -1, -1}, TFailure::IntOverflow},
        {"SumInt", {3e9}, TFailure::Conversion},
        {"Random", {3e9}, TFailure::Conversion},
        {"RandRange", {1, 1e10}, TFailure::Conversion},
    });
}

// A client's own infinity or NaN passes through; the functions fault only
// where they create one.
TEST_F(BuildInTest, NonFiniteArgumentsPassThrough) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(CallDouble("Abs", {-kInf}), kInf);
    // CallDouble also demands that no fault was raised. An infinite argument may give an infinite
    // result, while the finite Exp(1000), with a result too large for a Double, must raise
    // Overflow.
    EXPECT_EQ(CallDouble("Exp", {kInf}), kInf);
    EXPECT_EQ(CallDouble("Exp", {-kInf}), 0.0);
    // A NaN is unequal to itself, so neither EXPECT_EQ nor UlpDistance could accept it; isnan is
    // the only check that works.
    EXPECT_TRUE(std::isnan(CallDouble("Sqrt", {nan})));
    EXPECT_EQ(CallDouble("Sum", {kInf, 1}), kInf);
    EXPECT_EQ(CallDouble("Max", {1, kInf}), kInf);
}

TEST_F(BuildInTest, AliasesAndTwinsComputeTheirRow) {
    // The first element names std::pair because the element type of the list is deduced from it.
    // The bare braces that follow cannot supply a type and are converted to it.
    for (auto [alias, original] : {std::pair{"Cot", "Cotan"}, {"Sec", "Secant"}, {"Csc", "Cosecant"}}) {
        // Equal Compute entries show that alias and original share one implementation. The call
        // below then checks the path through the name as well, with exact equality, since the same
        // code must give the same Double.
        EXPECT_EQ(kBuildInFunctions[static_cast<size_t>(IdOf(alias))].Compute,
                  kBuildInFunctions[static_cast<size_t>(IdOf(original))].Compute)
            << alias;
        EXPECT_EQ(CallDouble(alias, {0.7}), CallDouble(original, {0.7})) << alias;
    }
    // One call of each financial row; its long-name twin gives the same bits.
    const std::vector<std::vector<Variant>> args = {
        {1000, 100, 5, 2},      {0, 0.05, 10, -100, -1000}, {1, 0.1, 2, 3, 100, 0}, {0, 10, -100, 800, 0},
        {0.1, -100, 50, 60},    {0, 0.01, -100, 1000, 0},   {0, 0.08, -1000, 300},  {0, 0.05, 10, 1000, 0},
        {1, 0.1, 2, 3, 100, 0}, {0, 0.05, 10, -100, 0},     {1000, 100, 3},         {1000, 100, 3, 2},
    };
    // The short names fill the kTwinDistance rows just before kFirstLongNameTwin, and each twin
    // stands kTwinDistance rows after its short name. The argument sets are picked by position, so
    // they must follow the order of the table, and there must be at least kTwinDistance of them: a
    // row inserted among the financial functions needs its set inserted at the same place.
    for (int32_t k = 0; k < kTwinDistance; ++k) {
        TOutcome shortName = CallId(kFirstLongNameTwin - kTwinDistance + k, args[static_cast<size_t>(k)]);
        TOutcome longName = CallId(kFirstLongNameTwin + k, args[static_cast<size_t>(k)]);
        // Fatal on purpose: after a failed call there is no Double to read in the comparison
        // below.
        ASSERT_EQ(shortName.failure, TFailure::None) << k;
        ASSERT_EQ(longName.failure, TFailure::None) << k;
        EXPECT_EQ(UlpDistance(shortName.result.DoubleValue(), longName.result.DoubleValue()), 0) << k;
    }
}

// ---------------------------------------------------------------------------
// Random numbers. The expected draws follow from the generator's definition
// (seed <- seed * 134775813 + 1 mod 2^32), worked out outside this code.

TEST_F(BuildInRandomTest, RandomSequenceFromSeedZero) {
    // The seed is advanced before it is used. From 0 the first step gives 0 * 134775813 + 1 = 1,
    // and the draw is that new seed over 2^32. So the first value is 1/4294967296 and not 0.
    SetRandomSeed(0);
    TOutcome first = Call("Random", {});
    ASSERT_EQ(first.result.VType(), varDouble);
    EXPECT_EQ(first.result.DoubleValue(), 1.0 / 4294967296.0);
    EXPECT_EQ(RandomSeed(), 1u);
    // Returns the new seed, not the old one: 1 * 134775813 + 1. It takes a step of the same
    // sequence, so the next Random() continues from here with 3698175007 / 2^32 = 0.861...
    EXPECT_EQ(NextRandomSeed(), 134775814u);
    EXPECT_EQ(CallDouble("Random", {}), 0.8610484672244638);
    EXPECT_EQ(RandomSeed(), 3698175007u);

    // Integer draws: the high half of seed * bound.
    SetRandomSeed(0);
    // The seeds from 0 are 1, 134775814, 3698175007 and so on. Times 1000 and divided by 2^32 they
    // give 0.0000002, 31.38 and 861.05, cut down to 0, 31 and 861. The low half of the product is
    // dropped; no remainder is taken.
    const int32_t expected[] = {0, 31, 861, 202, 272};
    for (int32_t value : expected) {
        TOutcome r = Call("Random", {1000, "ignored"});
        ASSERT_EQ(r.result.VType(), varInteger);
        EXPECT_EQ(r.result.IntegerValue(), value);
    }
    SetRandomSeed(0);
    EXPECT_EQ(Call("Random", {10}).result.IntegerValue(), 0);
    // A bound of 0 makes the product 0 for any seed, so the result is 0 and no error is raised.
    EXPECT_EQ(Call("Random", {0}).result.IntegerValue(), 0);
}

TEST_F(BuildInRandomTest, RandGUsesThePolarMethod) {
    SetRandomSeed(0);
    // The first pair falls outside the unit circle and is drawn again.
    EXPECT_LE(UlpDistance(CallDouble("RandG", {10, 2}), 10.796870498428818), 2);
    // This is the fourth seed after 0, so the call used two pairs. The first pair maps to about
    // (-1, -0.937), whose squares add up to 1.88, and is rejected. The second maps to (0.722,
    // -0.595) with a sum of 0.875 and is accepted. The deviate is 0.3984, and 10 + 2 * 0.3984
    // gives the 10.797 above.
    EXPECT_EQ(RandomSeed(), 870078620u);
    // The polar method yields two deviates per pair, but the second is not kept for the next call:
    // it would give about 9.34 here. A fresh pair is drawn, so the state lies entirely in the
    // seed.
    EXPECT_LE(UlpDistance(CallDouble("RandG", {10, 2}), 7.605077578690215), 2);
    SetRandomSeed(12345);
    EXPECT_LE(UlpDistance(CallDouble("RandG", {0, 1}), -0.8195246095166311), 2);
    EXPECT_EQ(RandomSeed(), 1242767767u);
}

TEST_F(BuildInRandomTest, RandFromReturnsAnArgumentInItsOwnKind) {
    SetRandomSeed(0);
    TOutcome first = Call("RandFrom", {1, 2.5, 3});
    // The drawn argument comes back unchanged. Had the list been brought to a common kind because
    // of the 2.5, this would be a Double.
    ASSERT_EQ(first.result.VType(), varInteger);  // seed 1: position 0
    EXPECT_EQ(first.result.IntegerValue(), 1);
    bool seen[3] = {};
    // Not left to chance: the seed was set to 0 above, so the same 200 draws are made in each run
    // and the test either passes or fails for good.
    for (int i = 0; i < 200; ++i) {
        Variant r = Call("RandFrom", {1, 2.5, "three"}).result;
        if (r.VType() == varInteger && r.IntegerValue() == 1)
            seen[0] = true;
        else if (r.VType() == varDouble && r.DoubleValue() == 2.5)
            seen[1] = true;
        else if (r.VType() == varString && r.StringValue() == "three")
            seen[2] = true;
        else
            ADD_FAILURE() << "RandFrom gave " << test::Describe(r);
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST_F(BuildInRandomTest, RandRangeStaysInRange) {
    SetRandomSeed(42);
    struct TRange {
        // The larger bound is excluded and the order of the bounds does not matter: (10, 1) gives
        // 1 to 9. Equal bounds give that one value. The last row spans nearly the whole 32-bit
        // range, where the width b - a no longer fits an int32_t.
        int32_t a, b, low, high;  // results lie in [low, high]
    };
    const TRange ranges[] = {
        {10, 1, 1, 9},
        {-5, 5, -5, 4},
        {5, 5, 5, 5},
        {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min(),
         std::numeric_limits<int32_t>::max() - 1},
    };
    for (const TRange& range : ranges) {
        // Started crosswise, low at the top and high at the bottom, so that the first draw already
        // moves them. They end as the smallest and largest values drawn.
        int32_t low = range.high, high = range.low;
        for (int i = 0; i < 2000; ++i) {
            TOutcome r = Call("RandRange", {range.a, range.b});
            ASSERT_EQ(r.result.VType(), varInteger);
            int32_t v = r.result.IntegerValue();
            ASSERT_GE(v, range.low) << range.a << ", " << range.b;
            ASSERT_LE(v, range.high) << range.a << ", " << range.b;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        // Only for narrow ranges can 2000 draws be expected to reach both ends. The subtraction is
        // widened to 64 bits because the last range is 4294967294 wide and would overflow an
        // int32_t.
        if (int64_t{range.high} - range.low < 100) {
            EXPECT_EQ(low, range.low);
            EXPECT_EQ(high, range.high);
        }
    }
}

// Concurrent draws lose no step: the seed ends where as many sequential
// draws end. (Needs std::thread, which a MinGW without its POSIX thread model lacks.)
#if !defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)
TEST_F(BuildInRandomTest, ConcurrentDrawsAdvanceTheSeedOnceEach) {
    constexpr int kDraws = 20000;
    SetRandomSeed(7);
    // The end state after 4 * 20000 single steps, used as the reference. The seed depends only on
    // the number of steps taken from 7, not on which thread takes them, which is why the
    // interleaving below does not matter.
    for (int i = 0; i < 4 * kDraws; ++i) NextRandomSeed();
    const uint32_t sequentialEnd = RandomSeed();

    // The reference loop has moved the seed, so it must be set back before the threads start. From
    // here each RandomFloat must advance it by exactly one step. If two threads read the same seed
    // and both wrote its successor, one step would be lost and the final seed would differ.
    SetRandomSeed(7);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kDraws; ++i) RandomFloat();
        });
    // All threads must have finished before the seed is read; otherwise draws still under way
    // would be missing from the comparison.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(RandomSeed(), sequentialEnd);
}
#endif

// ---------------------------------------------------------------------------
// Financial functions. Arguments in this table's order (payment time first);
// the expected values are the usual spreadsheet definitions (FV, PV, PMT,
// IPMT, PPMT, NPER, RATE, IRR, NPV, DDB, SLN, SYD), IPMT and PPMT from a
// period-by-period amortisation, RATE and IRR from a root finder.

struct TFinancialRow {
    const char* name;
    // Money received is positive and money paid is negative, which explains the signs throughout:
    // a loan of 200000 received gives a negative PAYMT. The functions take their rate per period,
    // not per year.
    std::vector<Variant> args;
    double expected;
};

// Orders after the payment time: FVAL and PVAL take rate, periods, payment, other amount; PAYMT
// rate, periods, present, future; IPAYMT and PPAYMT put the period before the count; NPER has
// rate, payment, present, future; IRATE periods, payment, present, future. IRR starts with a guess
// instead. DDB never goes below the salvage value: for 1000, 100, 5 the fifth year would take 40%
// of 129.6 = 51.84, but only 29.6 is left above 100.
const std::vector<TFinancialRow> kFinancial = {
    {"FVAL", {0, 0.05, 10, -100, -1000}, 2886.6838803323244},
    {"FVAL", {1, 0.05, 10, -100, -1000}, 2949.5733430100686},
    {"FVAL", {0, 0, 10, -100, 0}, 1000.0},
    {"FVAL", {0, 0.01, 360, -500, 100000}, -1847482.066384246},
    {"FVAL", {1, 6e-05, 1000, 1, 1}, -1031.7009245663799},
    {"FVAL", {0, -0.5, 3, 10, 100}, -30.0},
    {"FVAL", {0, 1e-05, 120, -50, 0}, 6003.571404610824},
    {"FVAL", {2, 0.08, 5, -200, 0}, 1267.18580736},
    {"FVAL", {0, 6.2e-05, 100, -10, 0}, 1003.0752251045128},
    {"PVAL", {0, 0.05, 10, -100, 0}, 772.1734929184812},
    {"PVAL", {1, 0.05, 10, -100, -500}, 1117.7387943347849},
    {"PVAL", {0, 0, 12, -100, -1000}, 2200.0},
    {"PVAL", {0, 3e-05, 240, -100, 0}, 23913.449577108873},
    {"PVAL", {0, 0.006666666666666667, 360, -1000, 0}, 136283.49413396325},
    {"PVAL", {0, 0.5, 100, -100, 1000}, 200.0},
    {"PVAL", {1, 0.5, 100, -100, 0}, 300.0},
    {"PAYMT", {0, 0.004166666666666667, 360, 200000, 0}, -1073.643246024278},
    {"PAYMT", {1, 0.004166666666666667, 360, 200000, 0}, -1069.1882947959614},
    {"PAYMT", {0, 0, 10, 1000, 0}, -100.0},
    {"PAYMT", {0, 0.1, 5, -1000, 5000}, -555.1899231789815},
    {"PAYMT", {0, 2e-05, 100, 1000, 0}, -10.010103332966448},
    {"PAYMT", {1, 0.07, 10, 0, 10000}, -676.4252591342497},
    {"IPAYMT", {0, 0.1, 1, 3, 100, 0}, -10.0},
    {"PPAYMT", {0, 0.1, 1, 3, 100, 0}, -30.211480362537763},
    {"IPAYMT", {0, 0.1, 2, 3, 100, 0}, -6.978851963746224},
    {"PPAYMT", {0, 0.1, 2, 3, 100, 0}, -33.23262839879154},
    {"IPAYMT", {1, 0.1, 2, 3, 100, 0}, -6.3444108761329305},
    {"PPAYMT", {1, 0.1, 2, 3, 100, 0}, -30.211480362537763},
    {"IPAYMT", {1, 0.1, 1, 3, 100, 0}, 0.0},
    {"PPAYMT", {1, 0.1, 1, 3, 100, 0}, -36.5558912386707},
    {"IPAYMT", {0, 0.004166666666666667, 12, 360, 200000, 0}, -822.0867740866777},
    {"PPAYMT", {0, 0.004166666666666667, 12, 360, 200000, 0}, -251.5564719376003},
    {"IPAYMT", {0, 0.08, 3, 10, 1000, 500}, -62.770239621209974},
    {"PPAYMT", {0, 0.08, 3, 10, 1000, 500}, -120.77399342440317},
    {"IPAYMT", {1, 0.08, 5, 10, 1000, 500}, -39.512451032767856},
    {"PPAYMT", {1, 0.08, 5, 10, 1000, 500}, -130.4359128983554},
    {"IPAYMT", {1, 0.08, 1, 10, 1000, 500}, 0.0},
    {"PPAYMT", {1, 0.08, 1, 10, 1000, 500}, -169.94836393112328},
    {"IPAYMT", {0, 0, 4, 10, 1000, 0}, 0.0},
    {"PPAYMT", {0, 0, 4, 10, 1000, 0}, -100.0},
    {"NPER", {0, 0.01, -100, 1000, 0}, 10.588644459423236},
    {"NPER", {1, 0.01, -100, 1000, 0}, 10.478145085116822},
    {"NPER", {0, 0, -100, 1000, 0}, 10.0},
    {"NPER", {0, 1e-05, -100, 10000, 0}, 100.05053360768639},
    {"NPER", {0, 0.05, -100, -1000, 10000}, 28.413398165780947},
    {"NPER", {0, -0.02, -100, 1000, 0}, 9.024610114301286},
    {"NPER", {1, 3e-05, -50, 2000, -100}, 38.02338815044585},
    {"NPV", {0, 0.1, 100, 100}, 173.55371900826447},
    {"NPV", {1, 0.1, 100, 100}, 190.9090909090909},
    {"NPV", {0, 0.08, -1000, 300, 400, 500}, 16.323542970903635},
    {"NPV", {0, 0, 1, 2, 3}, 6.0},
    {"NPV", {1, -0.5, 10, 20, 30}, 170.0},
    {"IRR", {0.1, -100, 110}, 0.1},
    {"IRR", {0.1, -1000, 300, 400, 500, 200}, 0.1532213787718154},
    {"IRR", {0.1, -100, 50, 60}, 0.06394102980498532},
    {"IRR", {0.05, 100, -50, -60}, 0.06394102980498532},
    {"IRR", {0.1, -500, 100, 100, 100, 100, 100}, 0.0},
    {"IRATE", {0, 10, -100, 800, 0}, 0.04277497803511146},
    {"IRATE", {1, 10, -100, 800, 0}, 0.05344616739303778},
    {"IRATE", {0, 360, -1073.64, 200000, 0}, 0.004166644536345542},
    {"IRATE", {0, 5, 0, -1000, 1500}, 0.08447177119769861},
    {"IRATE", {0, 12, -100, 1000, -300}, 0.05802532513821177},
    {"IRATE", {0, 24, 200, -5000, 0}, -0.0032403097616733505},
    {"IRATE", {1, 36, -300, 10000, -500}, 0.006844410080171685},
    {"DDB", {1000, 100, 5, 1}, 400.0},
    {"DDB", {1000, 100, 5, 2}, 240.0},
    {"DDB", {1000, 100, 5, 4}, 86.4},
    {"DDB", {1000, 100, 5, 5}, 29.6},
    {"DDB", {10000, 1000, 10, 3}, 1280.0},
    {"DDB", {1000, 100, 2, 1}, 900.0},
    {"DDB", {1000, 100, 2, 2}, 0.0},
    {"DDB", {1000, 100, 1, 1}, 900.0},
    {"DDB", {1000, 100, 5, 6}, 0.0},
    {"DDB", {100, 200, 5, 1}, 0.0},
    {"SLN", {1000, 100, 3}, 300.0},
    {"SLN", {30000, 7500, 7}, 3214.285714285714},
    {"SYD", {1000, 100, 3, 1}, 450.0},
    {"SYD", {1000, 100, 3, 3}, 150.0},
    {"SYD", {30000, 7500, 10, 10}, 409.09090909090907},
    {"SYD", {1000, 100, 3, 4}, 0.0},
};

TEST_F(BuildInFinancialTest, AgreesWithSpreadsheetDefinitions) {
    for (const TFinancialRow& row : kFinancial) {
        double got = CallDouble(row.name, row.args);
        // The first term scales with the result: for 2886.68 it allows about 2.9e-10. The second
        // keeps the limit above zero for rows that expect 0, such as the interest of a first
        // payment at the start of a period.
        double tolerance = 1e-13 * std::fabs(row.expected) + 1e-13;
        EXPECT_NEAR(got, row.expected, tolerance) << Describe(row.name, row.args);
    }
}

// Rates of the small-rate branch: the annuity factor comes from
// expm1(n * lnXP1(r))/r, NPER from its general formula. A first-order
// approximation would give -1031.09 and 100.1001 here.
TEST_F(BuildInFinancialTest, SmallRatesAreExact) {
    EXPECT_NEAR(CallDouble("FVAL", {1, 6e-5, 1000, 1, 1}), -1031.7009245663799, 1e-10);
    EXPECT_NEAR(CallDouble("NPER", {0, 1e-5, -100, 10000, 0}), 100.05053360768639, 1e-10);
    // Both sides of the branch's edge agree with the exact annuity.
    for (double r : {6.09e-5, 6.1e-5, 6.11e-5, -6.09e-5, -6.11e-5}) {
        // With a payment of 1 and no starting amount, the future value is minus the annuity factor
        // ((1 + r)^n - 1) / r. Negating it gives the factor itself, ready to compare with the
        // formula below.
        double a = -CallDouble("FVAL", {0, r, 360, 1, 0});
        // expm1 and log1p avoid subtracting two numbers close to 1. Computed directly, (1 + r)^n -
        // 1 would lose leading digits at these small rates and be a poor reference for a relative
        // limit of 1e-12.
        double exact = std::expm1(360 * std::log1p(r)) / r;
        EXPECT_NEAR(a, exact, 1e-12 * exact) << r;
        // The way back: paying 1 each period until the balance reaches a must take the 360 periods
        // that produced it. This ties NPER to FVAL on both sides of the edge, not just to a
        // constant.
        EXPECT_NEAR(CallDouble("NPER", {0, r, -1, 0, a}), 360.0, 1e-9) << r;
    }
}

// A payment at the start of the first period is all principal, and the
// principal parts of a start-of-period loan repay exactly its amount.
TEST_F(BuildInFinancialTest, StartOfPeriodFirstPayment) {
    const double r = 0.05 / 12;
    // No time has passed before a payment at the start of period 1, so no interest is due and the
    // result must be exactly 0. The next line follows from it: the principal part is then the
    // entire payment, bit for bit.
    EXPECT_EQ(CallDouble("IPAYMT", {1, r, 1, 360, 200000, 0}), 0.0);
    EXPECT_EQ(CallDouble("PPAYMT", {1, r, 1, 360, 200000, 1000}), CallDouble("PAYMT", {1, r, 360, 200000, 1000}));
    for (int pt : {0, 1}) {
        double principal = 0, interest = 0;
        for (int per = 1; per <= 360; ++per) {
            // Over the full term the principal parts must add up to the loan with the sign turned,
            // -200000, for either payment time. Adding the interest parts must give 360 equal
            // payments. A split that is wrong in some period shows in one of the two sums even
            // where single rows agree.
            principal += CallDouble("PPAYMT", {pt, r, per, 360, 200000, 0});
            interest += CallDouble("IPAYMT", {pt, r, per, 360, 200000, 0});
        }
        EXPECT_NEAR(principal, -200000.0, 200000.0 * 1e-9) << pt;
        EXPECT_NEAR(principal + interest, 360 * CallDouble("PAYMT", {pt, r, 360, 200000, 0}), 1e-6) << pt;
    }
}

// The payment time is "start" for anything that is not equal to 0.
TEST_F(BuildInFinancialTest, PaymentTimeFlag) {
    const double end = CallDouble("FVAL", {0, 0.08, 5, -200, 0});
    const double start = CallDouble("FVAL", {1, 0.08, 5, -200, 0});
    // Guards the checks below: if the two payment times gave the same value, the comparisons with
    // end and start would pass whatever the flag did.
    EXPECT_NE(end, start);
    EXPECT_EQ(CallDouble("FVAL", {Variant::ShortInt(0), 0.08, 5, -200, 0}), end);  // EndOfPeriod
    EXPECT_EQ(CallDouble("FVAL", {0.0, 0.08, 5, -200, 0}), end);
    EXPECT_EQ(CallDouble("FVAL", {false, 0.08, 5, -200, 0}), end);
    EXPECT_EQ(CallDouble("FVAL", {Variant::ShortInt(1), 0.08, 5, -200, 0}), start);  // StartOfPeriod
    EXPECT_EQ(CallDouble("FVAL", {2, 0.08, 5, -200, 0}), start);
    EXPECT_EQ(CallDouble("FVAL", {true, 0.08, 5, -200, 0}), start);
    // Null is not equal to 0 and so means the start of the period. It is only compared here, not
    // converted; as a number, Null raises a conversion error, as in the row Mean(Null).
    EXPECT_EQ(CallDouble("FVAL", {Variant::Null(), 0.08, 5, -200, 0}), start);
}

// Beyond a compound factor of 1e16, PAYMT and PVAL take their limits.
TEST_F(BuildInFinancialTest, LargeCompoundFactors) {
    // 1.5^100 is about 4.1e17, past the 1e16 limit. The payment then merely covers the interest:
    // 1000 * 0.5 = 500. Paid at the start of the period it is divided by 1 + r, hence the 1.5 in
    // the next line.
    EXPECT_DOUBLE_EQ(CallDouble("PAYMT", {0, 0.5, 100, 1000, 0}), -500.0);
    EXPECT_DOUBLE_EQ(CallDouble("PAYMT", {1, 0.5, 100, 1000, 0}), -1000.0 * 0.5 / 1.5);
    // The future amount is chosen huge so that any trace of it would show: 1e30 / 4.1e17 is about
    // 2.5e12, against an expected 100 / 0.5 = 200.
    EXPECT_DOUBLE_EQ(CallDouble("PVAL", {0, 0.5, 100, -100, 1e30}), 200.0);  // fv no longer counts
    EXPECT_DOUBLE_EQ(CallDouble("PVAL", {1, 0.5, 100, -100, 0}), 300.0);
}

// Argument errors cover inputs for which the financial question has no answer: a rate of -1 or
// less, a period outside 1 to n, or an interest of 100 * 0.1 = 10 that a payment of 10 or 5 can
// never reduce. FVAL fails beyond the compound factor of 1e16, where PVAL and PAYMT have a finite
// limit. PAYMT with no periods at rate 0 is a plain division by zero instead.
TEST_F(BuildInFinancialTest, Failures) {
    CheckFailureRows({
        {"FVAL", {0, -1, 10, 100, 0}, TFailure::Argument},
        {"FVAL", {0, -1.5, 10, 100, 0}, TFailure::Argument},
        {"PVAL", {0, -1, 10, 100, 0}, TFailure::Argument},
        {"PAYMT", {1, -2, 10, 100, 0}, TFailure::Argument},
        {"IPAYMT", {0, -1, 1, 10, 100, 0}, TFailure::Argument},
        {"PPAYMT", {0, -1, 1, 10, 100, 0}, TFailure::Argument},
        {"NPER", {0, -1, -10, 100, 0}, TFailure::Argument},
        {"NPV", {0, -1, 100}, TFailure::Argument},
        {"FVAL", {0, 0.5, 100, -100, 0}, TFailure::Argument},  // compound factor beyond 1e16
        {"IPAYMT", {0, 0.1, 0, 3, 100, 0}, TFailure::Argument},
        {"IPAYMT", {0, 0.1, 4, 3, 100, 0}, TFailure::Argument},
        {"PPAYMT", {1, 0.1, 0, 3, 100, 0}, TFailure::Argument},
        {"PPAYMT", {1, 0.1, 4, 3, 100, 0}, TFailure::Argument},
        {"NPER", {0, 0.1, -10, 100, 0}, TFailure::Argument},  // the payment only covers the interest
        {"NPER", {0, 0.1, -5, 100, 0}, TFailure::Argument},   // the balance grows for ever
        {"IRATE", {0, 0, -100, 800, 0}, TFailure::Argument},
        {"IRATE", {0, 10, 100, 800, 0}, TFailure::Argument},  // every flow received
        {"IRATE", {0, 10, 0, 0, 0}, TFailure::Argument},
        // Flows that change sign twice (+1000, -100 each period, +300 at the
        // end) are outside the method; spreadsheets find -0.0222 here.
        {"IRATE", {0, 12, -100, 1000, 300}, TFailure::Argument},
        {"IRR", {-1, 100, 110}, TFailure::Argument},  // the guess is used and must be > -1
        {"IRR", {0.1, 0, 0}, TFailure::Argument},
        {"SLN", {1000, 100, 0}, TFailure::Argument},
        {"PAYMT", {0, 0, 0, 1000, 0}, TFailure::ZeroDivide},
        {"FVAL", {0, 0.1, "x", 100, 0}, TFailure::Conversion},
        {"NPV", {0, 0.1, 100, Variant::Null()}, TFailure::Conversion},
    });
}

// Ten payments of 100 repay 1000 exactly, so IRATE must find 0, where a formula dividing by the
// rate has no value. For SYD with a life of 100000 the weights sum to 100000 * 100001 / 2 =
// 5000050000, more than 32 bits hold; the first year's share is 100000 / 5000050000 of the cost,
// the 2 / 100001 used below.
TEST_F(BuildInFinancialTest, CornerValues) {
    // IRR without a negative flow has no rate: -1.
    EXPECT_EQ(CallDouble("IRR", {0.1, 100, 110}), -1.0);
    // A rate of exactly 0: the annuity factor is n, whatever the payment time.
    EXPECT_EQ(CallDouble("IRATE", {0, 10, -100, 1000, 0}), 0.0);
    // At rate 0 nothing accrues, so paying at the start or at the end of a period makes no
    // difference: 10 * 100 = 1000 in both cases.
    EXPECT_EQ(CallDouble("FVAL", {1, 0, 10, -100, 0}), 1000.0);
    EXPECT_EQ(CallDouble("PAYMT", {0, 0, 10, 1000, 0}), -100.0);
    // SYD's digit weights do not wrap for long lives.
    EXPECT_NEAR(CallDouble("SYD", {100000, 0, 100000, 1}), 100000.0 * 2 / 100001, 1e-9);
}

}  // namespace
