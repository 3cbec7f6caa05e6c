/*
 * Binds each function number to a name, an argument count and the code that computes it, and runs
 * a built-in by that number. A call enters ComputeBuildIn, which has BuildInRow fetch the row,
 * checks the argument count against it and jumps through the row's function pointer. The table is
 * constant, so the functions here share no state that changes. Position is identity: a row
 * inserted or moved renumbers those after it, so compiled programs would call the wrong function,
 * and the twin constants in the header would no longer fit. A row left out at the end still
 * compiles, but leaves an entry with a null Compute.
 */
#include "uBuildInTable.h"

#include "uBuildIns.h"

namespace quillet {

using namespace buildin;

// Name, exact count?, count, computation[, double form[, pure Double?]].
// The row number is the FunctionID that compiled programs and the built-in
// hook see. Rows that are not pure Doubles: integer results (Round, Ceil,
// Floor, Trunc, GCD, LCM, SumInt) and random draws (RandG, Random, RandFrom,
// RandRange).
const std::array<TFunctionDefine, kBuildInCount> kBuildInFunctions{{
    {"Abs", true, 1, Abs, nullptr, true, direct::Abs},
    {"Exp", true, 1, Exp, nullptr, true, direct::Exp},
    {"Round", true, 1, Round, nullptr, false},
    {"RoundTo", true, 2, RoundTo},
    {"SimpleRoundTo", true, 2, SimpleRoundTo},
    {"Sqr", true, 1, Sqr},
    {"Sqrt", true, 1, Sqrt, nullptr, true, direct::Sqrt},
    {"Cube", true, 1, Cube},
    {"Root", true, 2, Root},
    {"Ceil", true, 1, Ceil, nullptr, false},
    {"Floor", true, 1, Floor, nullptr, false},
    {"Frac", true, 1, Frac},
    {"Int", true, 1, Int},
    {"Poly", false, 2, Poly},
    {"LdExp", true, 2, LdExp},
    {"MulDiv", true, 3, MulDiv},
    {"Trunc", true, 1, Trunc, nullptr, false},
    {"GCD", true, 2, GCD, nullptr, false},
    {"LCM", true, 2, LCM, nullptr, false},
    {"IntPow", true, 2, IntPow},
    {"Pow", true, 2, Pow},
    {"Ln", true, 1, Ln, nullptr, true, direct::Ln},
    {"lnXP1", true, 1, LnXP1},
    {"Log10", true, 1, Log10},
    {"Log2", true, 1, Log2},
    {"LogN", true, 2, LogN},
    {"Max", false, 1, Max, direct::Max},
    {"Min", false, 1, Min, direct::Min},
    {"RandG", true, 2, RandG, nullptr, false},
    {"Mean", false, 1, Mean},
    {"Sum", false, 1, Sum},
    {"SumInt", false, 1, SumInt, nullptr, false},
    {"SumOfSquares", false, 1, SumOfSquares},
    {"Norm", false, 1, Norm},
    {"Random", false, 0, Random, nullptr, false},
    {"RandFrom", false, 1, RandFrom, nullptr, false},
    {"RandRange", true, 2, RandRange, nullptr, false},
    {"Sin", true, 1, Sin, nullptr, true, direct::Sin},
    {"Cos", true, 1, Cos, nullptr, true, direct::Cos},
    {"Tan", true, 1, Tan, nullptr, true, direct::Tan},
    {"ArcSin", true, 1, ArcSin},
    {"ArcCos", true, 1, ArcCos},
    {"ArcTan", true, 1, ArcTan, nullptr, true, direct::ArcTan},
    {"ArcTan2", true, 2, ArcTan2},
    {"Cotan", true, 1, Cotan},
    {"Secant", true, 1, Secant},
    {"Cosecant", true, 1, Cosecant},
    {"Hypot", true, 2, Hypot},
    {"Cot", true, 1, Cotan},
    {"Sec", true, 1, Secant},
    {"Csc", true, 1, Cosecant},
    {"Cosh", true, 1, Cosh},
    {"Sinh", true, 1, Sinh},
    {"Tanh", true, 1, Tanh},
    {"CotH", true, 1, CotH},
    {"SecH", true, 1, SecH},
    {"CscH", true, 1, CscH},
    {"ArcCot", true, 1, ArcCot},
    {"ArcSec", true, 1, ArcSec},
    {"ArcCsc", true, 1, ArcCsc},
    {"ArcCosh", true, 1, ArcCosh},
    {"ArcSinh", true, 1, ArcSinh},
    {"ArcTanh", true, 1, ArcTanh},
    {"ArcCotH", true, 1, ArcCotH},
    {"ArcSecH", true, 1, ArcSecH},
    {"ArcCscH", true, 1, ArcCscH},
    {"RadToDeg", true, 1, RadToDeg},
    {"RadToGrad", true, 1, RadToGrad},
    {"RadToCycle", true, 1, RadToCycle},
    {"DegToRad", true, 1, DegToRad},
    {"DegToGrad", true, 1, DegToGrad},
    {"DegToCycle", true, 1, DegToCycle},
    {"GradToRad", true, 1, GradToRad},
    {"GradToDeg", true, 1, GradToDeg},
    {"GradToCycle", true, 1, GradToCycle},
    {"CycleToRad", true, 1, CycleToRad},
    {"CycleToDeg", true, 1, CycleToDeg},
    {"CycleToGrad", true, 1, CycleToGrad},
    {"DDB", true, 4, DDB},
    {"FVAL", true, 5, FVAL},
    {"IPAYMT", true, 6, IPAYMT},
    {"IRATE", true, 5, IRATE},
    {"IRR", false, 2, IRR},
    {"NPER", true, 5, NPER},
    {"NPV", false, 3, NPV},
    {"PAYMT", true, 5, PAYMT},
    {"PPAYMT", true, 6, PPAYMT},
    {"PVAL", true, 5, PVAL},
    {"SLN", true, 3, SLN},
    {"SYD", true, 4, SYD},
    {"DoubleDecliningBalance", true, 4, DDB},
    {"FutureValue", true, 5, FVAL},
    {"InterestPayment", true, 6, IPAYMT},
    {"InterestRate", true, 5, IRATE},
    {"InternalRateOfReturn", false, 2, IRR},
    {"NumberOfPeriods", true, 5, NPER},
    {"NetPresentValue", false, 3, NPV},
    {"Payment", true, 5, PAYMT},
    {"PeriodPayment", true, 6, PPAYMT},
    {"PresentValue", true, 5, PVAL},
    {"SLNDepreciation", true, 3, SLN},
    {"SYDDepreciation", true, 4, SYD},
}};

// Returns a reference into the constant table, so it stays valid and nothing is copied. The id
// must lie in 0 to 101, because the array index is not range-checked.
const TFunctionDefine& BuildInRow(int32_t id) {
    // Ids 90 to 101 move down by 12: 95 (NumberOfPeriods) becomes 83 (NPER). This holds only while
    // both blocks list their functions in the same order. Cot, Sec and Csc are not folded this way
    // and keep rows of their own.
    if (id >= kFirstLongNameTwin) id -= kTwinDistance;
    return kBuildInFunctions[static_cast<size_t>(id)];
}

// Leaves result untouched when the count is too small, since the check comes before the
// computation.
void ComputeBuildIn(int32_t id, const Variant* args, int32_t count, Variant& result) {
    // For a long-name id this is the short-name row, so a NetPresentValue call with too few
    // arguments is reported as NPV.
    const TFunctionDefine& row = BuildInRow(id);
    // Calls are checked against the declarations they were compiled with;
    // declarations changed since then may put a row that reads more
    // arguments at the position. (Arguments beyond its count are ignored.)
    if (count < row.Argc)
        throw EArgumentError("Wrong number of arguments for " + std::string(row.Name));
    // Rows with a variable count need the actual count, not Argc: Poly(2, 1, 3) arrives with 3 and
    // works from the last coefficient back, 3 * 2 + 1 = 7. Exceptions from the computation pass
    // through to the caller.
    row.Compute(args, count, result);
}

}  // namespace quillet
