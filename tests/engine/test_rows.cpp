// The row API against its meaning, the client's loop: for each row, assign
// each variable its cell by the setter of the column's kind, then read
// Result(). Every row's value (kind and bits) or error (code, position,
// message) must be the loop's, over the examples of the reference documents
// and a table of expressions fed random columns of special values. Then what
// the loop cannot show: per-row errors, stopping, the checks made before any
// row runs, and the order of the calls out.
#include <gtest/gtest.h>

#include <cfenv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "uFormion.h"
#ifdef QUILLET_SOURCE_DIR
#include "../support/doc_tables.h"
#endif

namespace quillet {
namespace {

// Double columns run as machine code where there is some; elsewhere the rows
// run one by one, on the caller's thread.
#if defined(__x86_64__)
constexpr bool kMachineCode = true;
#else
// The tests compare against this flag in both directions: where it is false, they demand that no
// row of double columns is counted as fast.
constexpr bool kMachineCode = false;
#endif

using test::PinnedLocaleTest;

// A value as kind and payload bits, so that 0 and -0, NaNs and kinds differ.
std::string Bits(const Variant& v) {
    // Kinds with a heap payload have no meaningful 64 bits to print here, so two equal strings are
    // compared by their description instead.
    if (Variant::NeedsHeap(v.VType())) return test::Describe(v);
    char text[64];
    // The payload is printed as raw bits whatever the kind. Thus 0.0 ends in sixteen zeros and
    // -0.0 in 8000000000000000, and NaNs of different sign stay apart, which a comparison of
    // doubles could not tell.
    std::snprintf(text, sizeof text, "%s:%016" PRIx64, VarTypeName(v.VType()), static_cast<uint64_t>(v.Int64Value()));
    return text;
}

// Values and errors share one text form, so a single comparison also catches a row that fails on
// one side and gives a value on the other.
std::string ErrorOutcome(int32_t code, int32_t pos, const std::string& message) {
    return "error " + std::to_string(code) + " " + std::to_string(pos) + " " + message;
}

bool IsNumberKind(uint16_t kind) {
    // Boolean, Date, String, Null and Empty are left out on purpose: a double result column takes
    // numbers alone, even though some of those kinds can be converted to a double.
    for (uint16_t k : {varSmallint, varInteger, varSingle, varDouble, varCurrency, varDecimal, varShortInt, varByte,
                       varWord, varLongWord, varInt64})
        if (kind == k) return true;
    return false;
}

// Selects which type of result column a run fills. The choice changes the expected outcome,
// because a double column turns some values into failures.
enum class TResultKind { Variant, Double };

// A row's value as each result kind holds it.
std::string ValueOutcome(const Variant& value, TResultKind kind) {
    if (kind == TResultKind::Variant) return Bits(value);
    // The loop itself has no double column, so its failure is worked out here. A Boolean row, for
    // example, is a good value in a Variant column but becomes error E_R_SYSTEMERROR at position
    // -1 in a double one.
    if (!IsNumberKind(value.VType()))
        return ErrorOutcome(E_R_SYSTEMERROR, -1,
                            std::string("Could not convert variant of type (") + VarTypeName(value.VType()) +
                                ") into type (Double)");
    // Wrapped as a Double again, so that an Integer 3 and a double 3.0 compare equal once the
    // column has reduced both to a double.
    return Bits(Variant(VarToDouble(value)));
}

// A test column: its name and cells of one kind.
struct TTestColumn {
    std::string name;
    // Decides which one of the four vectors holds the cells; the other three stay empty, and the
    // methods below read just the chosen one.
    TColumnKind kind = TColumnKind::Variant;
    std::vector<double> doubles;
    std::vector<int32_t> integers;
    std::vector<int64_t> int64s;
    std::vector<Variant> variants;

    size_t Size() const {
        switch (kind) {
            case TColumnKind::Double: return doubles.size();
            case TColumnKind::Integer: return integers.size();
            case TColumnKind::Int64: return int64s.size();
            case TColumnKind::Variant: return variants.size();
        }
        return 0;
    }
    TColumn Column() const {
        switch (kind) {
            case TColumnKind::Double: return TColumn(name, doubles);
            case TColumnKind::Integer: return TColumn(name, integers);
            case TColumnKind::Int64: return TColumn(name, int64s);
            case TColumnKind::Variant: break;
        }
        return TColumn(name, variants);
    }
    // What a client's loop does with the cell.
    void Assign(TVariable& variable, size_t row) const {
        // The setter also fixes the kind of the variable, and the kind takes part in how the
        // expression computes. Assigning an Integer cell through SetAsFloat would therefore make a
        // different reference, for instance for overflow or for the kind of the result.
        switch (kind) {
            case TColumnKind::Double: variable.SetAsFloat(doubles[row]); break;
            case TColumnKind::Integer: variable.SetAsInteger(integers[row]); break;
            case TColumnKind::Int64: variable.SetAsInt64(int64s[row]); break;
            case TColumnKind::Variant: variable.SetValue(variants[row]); break;
        }
    }
};

using TSetup = std::function<void(TFormion&)>;

// The loop and EvaluateRows build separate engines from the same TRun through Prepare, so nothing
// assigned or computed on one side can leak into the other.
struct TRun {
    std::string expression;
    TSetup setup;                      // the same on both engines
    std::optional<uint32_t> seed;      // the random generator's, before each side runs
};

// How EvaluateRows is asked to run: machine code after so many runs (0: the
// engine's own threshold) and the threads option.
struct TRowsMode {
    int32_t machineCodeAfterRuns = 0;
    // With the default of 1 a comparison stays on the caller's thread; the tests about threads ask
    // for other numbers.
    uint32_t threads = 1;
};

void Prepare(TFormion& engine, const TRun& run) {
    // The order matters: custom functions and modes have to be set before the text is compiled,
    // the callers look up variables right afterwards, and seeding comes last so that the first
    // random number drawn belongs to the first row.
    if (run.setup) run.setup(engine);
    engine.SetExpression(run.expression);
    engine.Compile();
    if (run.seed) SetRandomSeed(*run.seed);
}

// What the rows leave behind: every variable's value, the result holder's
// value and whether it is stale, as one more outcome after the rows'.
std::string StateAfter(TFormion& engine) {
    std::string state = "state:";
    // The cast is needed because the iteration is const and Value() is not; the variables are
    // read, not changed.
    for (const TVariable& variable : engine.Variables())
        state += " " + variable.Name() + "=" + Bits(const_cast<TVariable&>(variable).Value());
    // Read through ResultHolder() and not through Result(), which may evaluate again and so
    // overwrite the very state that is being recorded.
    state += " holder=" + Bits(engine.ResultHolder()->Value());
    state += engine.Variables().ValuesChanged() ? " changed" : " unchanged";
    return state;
}

// The reference: the client's loop, on an engine of its own.
std::vector<std::string> LoopOutcomes(const TRun& run, const std::vector<TTestColumn>& columns, size_t rows,
                                      TResultKind kind) {
    TFormion engine;
    Prepare(engine, run);
    std::vector<TVariable*> variables;
    // Looked up once, in column order, so that variables[i] belongs to columns[i] in the loop
    // below. The pointers hold as long as the collection is not changed.
    for (const TTestColumn& column : columns) variables.push_back(engine.Variables().Find(column.name));
    std::vector<std::string> outcomes;
    for (size_t row = 0; row < rows; ++row) {
        // Both the assignments and the evaluation are inside, since a cell can already fail when
        // it is assigned. The cells after it are then not assigned and the loop goes on with the
        // next row.
        try {
            for (size_t i = 0; i < columns.size(); ++i) columns[i].Assign(*variables[i], row);
            outcomes.push_back(ValueOutcome(engine.Result().Value(), kind));
        } catch (const EExpressionError& e) {
            outcomes.push_back(ErrorOutcome(e.Code(), e.Pos(), e.Message()));
        } catch (const std::exception& e) {
            // An exception that is not the engine's own has no code or position; such a row is
            // expected as E_R_SYSTEMERROR at -1 with the exception's text.
            outcomes.push_back(ErrorOutcome(E_R_SYSTEMERROR, -1, e.what()));
        }
    }
    // The state goes in after the last row, so the list has rows + 1 entries. RowOutcomes does the
    // same, and ExpectSameAsLoop compares these last entries through back().
    outcomes.push_back(StateAfter(engine));
    return outcomes;
}

// The same through EvaluateRows; also checks what the report and the
// result column say of the failed rows.
std::vector<std::string> RowOutcomes(const TRun& run, const std::vector<TTestColumn>& columns, size_t rows,
                                     TResultKind kind, const TRowsMode& mode = {}, size_t* fastRows = nullptr) {
    TFormion engine;
    Prepare(engine, run);
    engine.SetMachineCodeAfterRuns(mode.machineCodeAfterRuns);
    TRowOptions options;
    options.Threads = mode.threads;
    std::vector<TColumn> bound;
    for (const TTestColumn& column : columns) bound.push_back(column.Column());
    // Just the column of the requested kind gets cells. They start at -7 so that a row which
    // EvaluateRows skipped without a report shows up: a failed row must have become Empty or NaN,
    // and a good one must hold the loop's value.
    std::vector<Variant> variants(kind == TResultKind::Variant ? rows : 0, Variant(int32_t(-7)));
    std::vector<double> doubles(kind == TResultKind::Double ? rows : 0, -7.0);
    const TRowReport report =
        kind == TResultKind::Variant ? EvaluateRows(engine, bound, variants, options)
                                     : EvaluateRows(engine, bound, doubles, options);
    EXPECT_EQ(report.Rows, rows);
    EXPECT_LE(report.FastRows, rows);
    // Added and not assigned, because the caller sums over both result kinds.
    if (fastRows) *fastRows += report.FastRows;
    std::vector<std::string> outcomes(rows);
    std::vector<bool> failed(rows, false);
    for (const TRowError& e : report.Errors) {
        // The range test has to come first, as it guards the index into `failed`. A second report
        // for one row would otherwise overwrite the first unnoticed.
        if (e.Row >= rows || failed[e.Row]) {
            ADD_FAILURE() << "row " << e.Row << " reported twice or beyond the end";
            continue;
        }
        failed[e.Row] = true;
        outcomes[e.Row] = ErrorOutcome(e.Code, e.Pos, e.Message);
    }
    for (size_t row = 0; row < rows; ++row) {
        if (kind == TResultKind::Variant) {
            if (failed[row])
                EXPECT_TRUE(variants[row].IsEmpty()) << "failed row " << row;
            else
                outcomes[row] = Bits(variants[row]);
        } else {
            // NaN alone does not mean failure, since a row may well compute NaN. The report
            // decides which rows failed, and NaN results of the other rows are compared bit by
            // bit.
            if (failed[row])
                EXPECT_TRUE(std::isnan(doubles[row])) << "failed row " << row;
            else
                outcomes[row] = Bits(Variant(doubles[row]));
        }
    }
    outcomes.push_back(StateAfter(engine));
    return outcomes;
}

// Compares EvaluateRows with the loop, row by row and in what they leave;
// returns how many rows the fast loops gave.
size_t ExpectSameAsLoop(const TRun& run, const std::vector<TTestColumn>& columns, size_t rows,
                        const TRowsMode& mode = {}) {
    size_t fastRows = 0;
    // Both kinds of result column run over the same cells, so the returned count can reach 2 *
    // rows.
    for (TResultKind kind : {TResultKind::Variant, TResultKind::Double}) {
        const std::vector<std::string> want = LoopOutcomes(run, columns, rows, kind);
        const std::vector<std::string> got = RowOutcomes(run, columns, rows, kind, mode, &fastRows);
        // Checked before the rows, as what is left behind can differ even when every row agrees,
        // for example a stale result or a variable that kept an earlier cell.
        EXPECT_EQ(got.back(), want.back()) << "`" << run.expression << "`, what the rows leave"
                                           << (kind == TResultKind::Double ? " (double results)" : "");
        for (size_t row = 0; row < rows; ++row) {
            std::string cells;
            for (const TTestColumn& column : columns) {
                Variant cell;
                switch (column.kind) {
                    case TColumnKind::Double: cell = Variant(column.doubles[row]); break;
                    case TColumnKind::Integer: cell = Variant(column.integers[row]); break;
                    case TColumnKind::Int64: cell = Variant(column.int64s[row]); break;
                    case TColumnKind::Variant: cell = column.variants[row]; break;
                }
                cells += " " + column.name + "=" + test::Describe(cell);
            }
            EXPECT_EQ(got[row], want[row]) << "`" << run.expression << "` row " << row << ":" << cells
                                           << (kind == TResultKind::Double ? " (double results)" : "");
        }
    }
    return fastRows;
}

// ---- Random columns of special values ----

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Chosen for the edges of the arithmetic: zeros and NaNs of both signs, the smallest and largest
// magnitudes, values on both sides of the 32-bit integer limits, and the halves 2.5 and 3.5, which
// round to 2 and 4 when halves go to even.
const double kSpecialDoubles[] = {0.0, -0.0, 1.5, -2.25, 7.0, 0.1, kNaN, -kNaN, kInf, -kInf,
                                  std::numeric_limits<double>::denorm_min(), -4.9406564584124654e-324,
                                  2.2250738585072014e-308, 1e-300, std::numeric_limits<double>::max(), 1e308,
                                  2147483647.0, 2147483648.0, -2147483649.0, 3e9, 2.5, 3.5, -0.5, 1e15};
// 46341 is the smallest integer whose square, 2147488281, no longer fits in 32 bits, and 65536
// squared is 2^32. The values 31, 32 and 33 lie around the word width and matter as shift counts.
const int32_t kSpecialIntegers[] = {0, 1, -1, 2, 3, 7, 100, 46341, -46341, 65536, -65536, INT32_MAX, INT32_MIN,
                                    INT32_MAX - 1, INT32_MIN + 1, 31, 32, 33};
// 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, so a detour
// through double changes it. 64 and 65 are shift counts at and beyond the width.
const int64_t kSpecialInt64s[] = {0, -1, 3, INT64_MAX, INT64_MIN, 2147483647, 2147483648, -2147483649,
                                  9007199254740993, -9007199254740993, 64, 65};

std::vector<Variant> SpecialVariants() {
    std::vector<Variant> values;
    for (double d : kSpecialDoubles) values.emplace_back(d);
    for (int32_t i : kSpecialIntegers) values.emplace_back(i);
    for (int64_t i : kSpecialInt64s) values.emplace_back(i);
    // These are the cells that the typed columns cannot bring: Null and Empty, text that is a
    // number and text that is not, and the remaining kinds of number.
    for (Variant v : {Variant::Null(), Variant(), Variant("abc"), Variant("2.5"), Variant(""), Variant(true),
                      Variant(false), Variant::CurrencyRaw(123456), Variant::Smallint(-3), Variant::Byte(200),
                      Variant::Word(60000), Variant::LongWord(4000000000u), Variant::Single(1.5f),
                      Variant::Date(45000.5), Variant::ShortInt(-128)})
        values.push_back(v);
    return values;
}

// A column of `rows` cells: mostly special values, some ordinary ones.
TTestColumn RandomColumn(const std::string& name, TColumnKind kind, size_t rows, std::mt19937& random) {
    static const std::vector<Variant> kVariants = SpecialVariants();
    TTestColumn column{name, kind, {}, {}, {}, {}};
    // Takes arrays and vectors alike, since std::size works for both; the pool must not be empty.
    auto pick = [&](const auto& pool) { return pool[random() % std::size(pool)]; };
    std::uniform_real_distribution<double> ordinary(-10, 10);
    for (size_t row = 0; row < rows; ++row) {
        // True for two of three draws, which leaves about a third of the cells ordinary so that
        // enough rows also get through to a value.
        const bool special = random() % 3 != 0;
        switch (kind) {
            case TColumnKind::Double: column.doubles.push_back(special ? pick(kSpecialDoubles) : ordinary(random)); break;
            case TColumnKind::Integer:
                // The cast must come before the subtraction: random() is unsigned, and a remainder
                // of 4 minus 10 would wrap to a huge number instead of giving -6. The range is -10
                // to 10.
                column.integers.push_back(special ? pick(kSpecialIntegers) : static_cast<int32_t>(random() % 21) - 10);
                break;
            case TColumnKind::Int64:
                column.int64s.push_back(special ? pick(kSpecialInt64s) : static_cast<int64_t>(random() % 21) - 10);
                break;
            case TColumnKind::Variant:
                column.variants.push_back(special ? pick(kVariants) : Variant(ordinary(random)));
                break;
        }
    }
    return column;
}

// The names of the variables a text's program reads, in the order of the collection.
std::vector<std::string> VariablesOf(const TRun& run) {
    TFormion engine;
    // The setup runs here too, because a text that calls a custom function compiles only when the
    // function is registered.
    if (run.setup) run.setup(engine);
    engine.SetExpression(run.expression);
    engine.Compile();
    std::vector<std::string> names;
    for (const TVariable& variable : engine.Variables()) names.push_back(variable.Name());
    return names;
}

class RowsTest : public PinnedLocaleTest {};

TEST_F(RowsTest, EveryRowIsTheLoopsOverRandomColumnsOfSpecialValues) {
    const TSetup withF = [](TFormion& engine) {
        engine.Functions().Add("Twice", 1, true);
        engine.SetOnCustomFunction([](int32_t, const std::string&, const Variant& args, Variant& result) {
            // Multiplies as Variants, so the kind of the result follows from the argument and the
            // 2. Going through double would lose what the Integer and Int64 columns are there to
            // test.
            result = VarBinaryOp(TVarOp::Multiply, args.ArrayValue()[0], Variant(int32_t(2)));
        });
    };
    const TSetup int64Mode = [](TFormion& engine) { engine.SetEnableInt64(true); };
    const TSetup obliged = [](TFormion& engine) { engine.SetObliged(true); };
    // Texts with Random carry a seed: both sides have to draw the same numbers, or the comparison
    // would fail without any fault in the rows.
    const TRun runs[] = {
        {"a+b*2-c/3", {}, {}},
        {"(y + x / y) * (x - y / x)", {}, {}},
        {"((1.23 * x^2) / y) - 123.123", {}, {}},
        {"Sin(2 * x) + Cos(Pi / y)", {}, {}},
        {"Sqrt(111.111 - Sin(2 * x) + Cos(Pi / y) / 333.333)", {}, {}},
        {"x + (Cos(y - Sin(2 / x * Pi)) - Sin(x - Cos(2 * y / Pi))) - y", {}, {}},
        {"Max(3.33, Min(Sqrt(1 - Sin(2 * x) + Cos(Pi / y) / 3), 1.11))", {}, {}},
        {"1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)", {}, {}},
        {"(((((((7*a+6)*a+5)*a+4)*a+3)*a+2)*a+1)*a+0.1)", {}, {}},
        {"a/((a+b)*(a-b))/b", {}, {}},
        {"a", {}, {}},
        {"-a", {}, {}},
        {"NOT a", {}, {}},
        {"a%", {}, {}},
        {"a^b", {}, {}},
        {"a*3+b", {}, {}},
        {"(a+b) div 2", {}, {}},
        {"a mod b", {}, {}},
        {"a shl b", {}, {}},
        {"a shr 3", {}, {}},
        {"a and b", {}, {}},
        {"a xor b", {}, {}},
        {"a = b", {}, {}},
        {"a > b", {}, {}},
        {"a + 1.5 * b", {}, {}},
        {"a + b + c", {}, {}},
        {"Round(a) + Trunc(b)", {}, {}},
        {"Ln(a) + Exp(b)", {}, {}},
        {"Max(a, b, 2) * Sqrt(c)", {}, {}},
        {"Min(a, b) - Max(b, a, c) + Max(-a) * Min(c)", {}, {}},
        {"Round(a) + b", int64Mode, {}},
        {"Twice(a) + b", withF, {}},
        {"Random() * a + b", {}, 12345u},
        {"Random(10) + a", obliged, 99u},
    };
    // The order is relied on below: scenario 0 is read as the double columns and scenario 1 as the
    // integer ones when the fast rows are counted.
    const TColumnKind kinds[] = {TColumnKind::Double, TColumnKind::Integer, TColumnKind::Int64, TColumnKind::Variant};
    constexpr size_t kRows = 48;
    std::mt19937 random(20240611);
    // The fast loops: machine code from the first run on, so that 48 rows reach it.
    const TRowsMode fast{1, 1};
    std::map<std::string, size_t> fastDoubleRows, fastIntegerRows;
    for (const TRun& run : runs) {
        const std::vector<std::string> names = VariablesOf(run);
        // Each kind alone, then the kinds mixed, column by column.
        for (int scenario = 0; scenario <= 4; ++scenario) {
            std::vector<TTestColumn> columns;
            for (size_t i = 0; i < names.size(); ++i) {
                // Scenarios 0 to 3 give all columns the same kind. Scenario 4 draws a kind for
                // each column, so that typed and Variant operands meet in one expression.
                const TColumnKind kind = scenario < 4 ? kinds[scenario] : kinds[(i + random()) % 4];
                columns.push_back(RandomColumn(names[i], kind, kRows, random));
            }
            // The same cells go through both modes, first with the engine's own threshold for
            // machine code and then with machine code from the first run on. Both have to agree
            // with the loop.
            ExpectSameAsLoop(run, columns, kRows);
            const size_t fastRows = ExpectSameAsLoop(run, columns, kRows, fast);
            if (scenario == 0) fastDoubleRows[run.expression] = fastRows;
            if (scenario == 1) fastIntegerRows[run.expression] = fastRows;
        }
    }
    // The fast loops ran where they can (rows whose values they cannot give
    // exactly go the general way: special values make many of them).
    for (const char* expression : {"a+b*2-c/3", "(y + x / y) * (x - y / x)", "((1.23 * x^2) / y) - 123.123",
                                   "Sin(2 * x) + Cos(Pi / y)", "1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)",
                                   "a/((a+b)*(a-b))/b", "a", "-a", "a%", "a^b", "Max(a, b, 2) * Sqrt(c)",
                                   "Min(a, b) - Max(b, a, c) + Max(-a) * Min(c)"})
        EXPECT_EQ(fastDoubleRows[expression] > 0u, kMachineCode) << expression;
    // Not tied to kMachineCode: integer columns are expected to have fast rows on any platform.
    for (const char* expression : {"a*3+b", "(a+b) div 2", "a xor b", "-a"})
        EXPECT_GT(fastIntegerRows[expression], 0u) << expression;
    // Never where client code or random numbers are involved.
    for (const char* expression : {"Twice(a) + b", "Random() * a + b", "Random(10) + a"})
        EXPECT_EQ(fastDoubleRows[expression], 0u) << expression;
}

#ifdef QUILLET_SOURCE_DIR
// Every example of the reference documents, its own values in the first row
// and random values of every kind in the rest.
TEST_F(RowsTest, EveryRowIsTheLoopsOverTheDocumentsExamples) {
    std::mt19937 random(7);
    int examples = 0;
    for (const char* document : {"language.md", "functions.md"}) {
        for (const test::TTable& table : test::ReadTables(document)) {
            // Tables without an example or a result are other kinds of table and are passed over.
            const int column = table.Column("Example");
            if (column < 0 || table.Column("Result") < 0) continue;
            for (const test::TRow& row : table.rows) {
                if (static_cast<size_t>(column) >= row.cells.size()) continue;
                const auto example = test::ParseExample(row.cells[static_cast<size_t>(column)]);
                if (!example) continue;
                SCOPED_TRACE(test::Where(table, row));
                const bool int64Mode = example->enableInt64;
                const TRun run{example->expression,
                               [int64Mode](TFormion& engine) { engine.SetEnableInt64(int64Mode); }, example->seed};
                // Serves two ends: it shows whether the example compiles at all, and it lists the
                // variables that need columns.
                TFormion compiled;
                compiled.SetEnableInt64(int64Mode);
                compiled.SetExpression(example->expression);
                try {
                    compiled.Compile();
                } catch (const EExpressionError& e) {
                    // Raised before any row runs, as Compile raises it.
                    TFormion engine;
                    engine.SetExpression(example->expression);
                    // Two rows are asked for, but the compile error must be raised to the caller
                    // instead of being reported twice as a row error.
                    std::vector<Variant> results(2);
                    test::ExpectExpressionError([&] { EvaluateRows(engine, {}, results); }, e.Code(), e.Pos(),
                                                e.Message().c_str());
                    ++examples;
                    continue;
                }
                constexpr size_t kRows = 12;
                std::vector<TTestColumn> columns;
                for (const TVariable& variable : compiled.Variables()) {
                    TTestColumn c = RandomColumn(variable.Name(), TColumnKind::Variant, kRows, random);
                    // Row 0 is the example as the document states it. Variables for which it gives
                    // no value are Null there, and not random like those in the other eleven rows.
                    c.variants[0] = Variant::Null();
                    // Matched through Find and by address rather than by comparing names, so the
                    // example may spell a variable in any way that the collection accepts.
                    for (const test::TAssignment& assignment : example->assignments)
                        if (compiled.Variables().Find(assignment.name) == &variable)
                            c.variants[0] = test::ValueOf(assignment);
                    columns.push_back(std::move(c));
                }
                ExpectSameAsLoop(run, columns, kRows);
                ++examples;
            }
        }
    }
    // If the documents could not be read or parsed, the loops above would check nothing and still
    // pass; this bound makes that visible.
    EXPECT_GT(examples, 100) << "too few examples found in the documents";
}
#endif

// ---- Per-row errors ----

TEST_F(RowsTest, AFailedRowIsReportedAndTheRestRun) {
    // Arithmetic errors are expected at position -1, a failing function at the position of its
    // name, here 0. Real and integer division by zero have different codes. In the last case 10 *
    // 1e308 exceeds the largest double, about 1.8e308, while the rows around it stay in range.
    const struct {
        const char* text;
        std::vector<Variant> a;
        size_t failedRow;
        int32_t code, pos;
        const char* message;
    } cases[] = {
        {"10 / a", {Variant(2.0), Variant(0.0), Variant(4.0)}, 1, E_C_ZERODIVIDE, -1, "Floating point division by zero"},
        {"10 div a", {Variant(int32_t(2)), Variant(int32_t(0)), Variant(int32_t(4))}, 1, E_C_DIVBYZERO, -1,
         "Division by zero"},
        {"Sqrt(a)", {Variant(4.0), Variant(9.0), Variant(-1.0)}, 2, E_C_FUNCTIONERROR, 0, "Execute funtion 'Sqrt' error."},
        {"a * 2", {Variant::Null(), Variant(1.0), Variant(2.0)}, 0, E_C_ARGUMENTNOTASSIGNED, -1,
         "Variable 'a' was not assigned."},
        // The assignment itself fails: text that is no number.
        {"a * 2", {Variant(1.0), Variant("abc"), Variant(2.0)}, 1, E_R_SYSTEMERROR, -1,
         "Could not convert variant of type (String) into type (Double)"},
        {"a * 1e308", {Variant(1.0), Variant(10.0), Variant(0.5)}, 1, E_C_OVERFLOW, -1, "Floating point overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TFormion engine;
        engine.SetExpression(c.text);
        const TColumn columns[] = {{"a", c.a}};
        std::vector<Variant> results(c.a.size());
        const TRowReport report = EvaluateRows(engine, columns, results);
        EXPECT_EQ(report.Rows, c.a.size());
        // An ASSERT, because the lines below index the first error.
        ASSERT_EQ(report.Errors.size(), 1u);
        const TRowError& e = report.Errors[0];
        EXPECT_EQ(e.Row, c.failedRow);
        EXPECT_EQ(e.Code, c.code);
        EXPECT_EQ(e.Pos, c.pos);
        EXPECT_EQ(e.Message, c.message);
        // Just the failed row may be Empty, so this also proves that the rows after the failure
        // ran.
        for (size_t row = 0; row < results.size(); ++row)
            EXPECT_EQ(results[row].IsEmpty(), row == c.failedRow) << "row " << row;
    }
}

TEST_F(RowsTest, ADoubleResultThatIsNoNumberFailsItsRow) {
    TFormion engine;
    engine.SetExpression("a");
    // True and the Date could be converted, yet they are no numbers and fail. The Int64 3 becomes
    // 3.0 and the currency, 12345 ten-thousandths, becomes 1.2345.
    const std::vector<Variant> a = {Variant(1.5), Variant(true), Variant(int64_t(3)), Variant::CurrencyRaw(12345),
                                    Variant::Date(2.5)};
    std::vector<double> results(a.size());
    const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"a", a}}, results);
    ASSERT_EQ(report.Errors.size(), 2u);
    EXPECT_EQ(report.Errors[0].Row, 1u);
    EXPECT_EQ(report.Errors[0].Code, E_R_SYSTEMERROR);
    EXPECT_EQ(report.Errors[0].Pos, -1);
    EXPECT_EQ(report.Errors[0].Message, "Could not convert variant of type (Boolean) into type (Double)");
    EXPECT_EQ(report.Errors[1].Row, 4u);
    EXPECT_EQ(report.Errors[1].Message, "Could not convert variant of type (Date) into type (Double)");
    EXPECT_EQ(results[0], 1.5);
    EXPECT_TRUE(std::isnan(results[1]));
    EXPECT_EQ(results[2], 3.0);
    EXPECT_EQ(results[3], 1.2345);
    // As Variants the same rows are values, not failures.
    std::vector<Variant> values(a.size());
    EXPECT_TRUE(EvaluateRows(engine, std::vector<TColumn>{{"a", a}}, values).Errors.empty());
    EXPECT_EQ(values[1].VType(), varBoolean);
}

TEST_F(RowsTest, StopsAtTheFirstFailureWhenAsked) {
    TFormion engine;
    engine.SetExpression("1 / a");
    const double a[] = {1, 2, 0, 4, 0};
    // 1 / a cannot give -1 for these cells, so a -1 left in the column shows a row that did not
    // run.
    std::vector<double> results(5, -1.0);
    TRowOptions options;
    options.StopAtFirstError = true;
    const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"a", a}}, results, options);
    // The failed row counts as run: rows 0 and 1 gave values, row 2 failed, which makes 3. The
    // second zero, in row 4, must not be reported.
    EXPECT_EQ(report.Rows, 3u);
    ASSERT_EQ(report.Errors.size(), 1u);
    EXPECT_EQ(report.Errors[0].Row, 2u);
    EXPECT_EQ(report.Errors[0].Code, E_C_ZERODIVIDE);
    EXPECT_EQ(results[0], 1.0);
    EXPECT_EQ(results[1], 0.5);
    EXPECT_TRUE(std::isnan(results[2]));
    EXPECT_EQ(results[3], -1.0);  // never run: untouched
    EXPECT_EQ(results[4], -1.0);
    // As the loop left it: the failed row's cell assigned.
    EXPECT_EQ(engine.Variables().Find("a")->AsFloat(), 0.0);
}

// ---- Checks before any row runs ----

TEST_F(RowsTest, BadColumnsFailBeforeAnyRowRuns) {
    // A second engine with a variable of the same name, so that the check has to go by identity
    // and not by name. It must outlive the table, which refers to its variable.
    TFormion other;
    other.SetExpression("a");
    other.Compile();
    TVariable& foreign = *other.Variables().Find("a");

    const double two[] = {1, 2}, three[] = {1, 2, 3};
    const struct {
        const char* what;
        // A function rather than a finished list, because one case binds a column to a variable of
        // the engine that is built inside the loop.
        std::function<std::vector<TColumn>(TFormion&)> columns;
        int32_t code;
        const char* message;
    } cases[] = {
        {"a variable without a column", [&](TFormion&) { return std::vector<TColumn>{{"a", two}}; },
         E_C_ARGUMENTNOTASSIGNED, "Variable 'b' was not assigned."},
        {"no columns at all", [&](TFormion&) { return std::vector<TColumn>{}; }, E_C_ARGUMENTNOTASSIGNED,
         "Variable 'a' was not assigned."},
        {"a column of another length", [&](TFormion&) { return std::vector<TColumn>{{"a", two}, {"b", three}}; },
         E_R_SYSTEMERROR, "The column of 'b' has 3 rows where the result has 2"},
        {"two columns for one variable (names differ in case)",
         [&](TFormion&) { return std::vector<TColumn>{{"a", two}, {"b", two}, {"A", two}}; }, E_R_SYSTEMERROR,
         "Variable 'a' has more than one column"},
        {"a column by name and one by variable",
         [&](TFormion& engine) {
             return std::vector<TColumn>{{"a", two}, {"b", two}, {*engine.Variables().Find("b"), two}};
         },
         E_R_SYSTEMERROR, "Variable 'b' has more than one column"},
        {"another engine's variable", [&](TFormion&) { return std::vector<TColumn>{{"b", two}, {foreign, two}}; },
         E_R_SYSTEMERROR, "The column of 'a' is bound to a variable that is not in this engine's collection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TFormion engine;
        int calls = 0, notified = 0;
        // Abs(a) would call this hook as soon as a row were evaluated, so a count of zero shows
        // that none was.
        engine.SetOnPredefiendFunction([&](int32_t, const std::string&, const Variant&, Variant&) { ++calls; });
        engine.SetExpression("Abs(a) + b");
        engine.Compile();
        engine.Variables().Find("a")->SetAsFloat(5);
        engine.Variables().Find("b")->SetAsFloat(6);
        // Set after the two assignments above, so that `notified` counts just what EvaluateRows
        // does.
        engine.SetOnVariableChanged([&](TFormion&) { ++notified; });
        const std::vector<TColumn> columns = c.columns(engine);
        std::vector<Variant> results(2, Variant(int32_t(-1)));
        test::ExpectExpressionError([&] { EvaluateRows(engine, columns, results); }, c.code, -1, c.message);
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(notified, 0);
        // The variable keeps the 5 assigned by hand and the result its starting value: the checks
        // run before any cell is assigned or any result cell is touched.
        EXPECT_EQ(engine.Variables().Find("a")->AsFloat(), 5);
        EXPECT_EQ(results[0].IntegerValue(), -1);
    }
}

TEST_F(RowsTest, CompilesFirstAndRaisesItsError) {
    TFormion engine;
    engine.SetExpression("(a + 1");
    std::vector<Variant> results(1);
    // Position 5 is the last character of "(a + 1", counted from zero. The same engine is used on
    // below, so a failed compile must not keep it from taking a new text.
    test::ExpectExpressionError([&] { EvaluateRows(engine, {}, results); }, E_S_MISSINGRIGHT, 5,
                                "Unmatched (), missing ')'.\r\nPos: 5");
    engine.SetExpression(" ");
    test::ExpectExpressionError([&] { EvaluateRows(engine, {}, results); }, E_S_EXPRESSIONISNULL, -1,
                                "Expression is empty.");
    engine.SetExpression("2 * 3");
    // Without variables no columns are needed. The number of rows comes from the result column, so
    // the expression still runs once.
    EXPECT_TRUE(EvaluateRows(engine, {}, results).Errors.empty());
    EXPECT_EQ(Bits(results[0]), Bits(Variant(int32_t(6))));
}

TEST_F(RowsTest, ColumnsTheProgramDoesNotReadAreNotRead) {
    TFormion engine;
    engine.SetExpression("old * 2");
    // Compiled for the sake of its variable: this puts `old` into the collection, where it stays
    // when the text changes.
    engine.Compile();
    engine.Variables().Find("old")->SetAsFloat(1);
    engine.SetExpression("a + 1");  // `old` stays in the collection, unread
    const double a[] = {1, 2};
    // Text that is no number makes any use of these cells visible: evaluating with them would fail
    // the rows.
    const std::vector<Variant> text = {Variant("not a number"), Variant("nor this")};
    const std::vector<TColumn> columns = {{"old", text}, {"a", a}, {"unknown", text}};
    std::vector<double> results(2);
    const TRowReport report = EvaluateRows(engine, columns, results);
    EXPECT_TRUE(report.Errors.empty());
    EXPECT_EQ(results, (std::vector<double>{2, 3}));
    EXPECT_EQ(engine.Variables().Find("old")->AsFloat(), 1);
    // A column whose name matches no variable is passed over and does not add one to the
    // collection.
    EXPECT_EQ(engine.Variables().Find("unknown"), nullptr);
}

TEST_F(RowsTest, ZeroRowsRunNothingButStillCheck) {
    TFormion engine;
    engine.SetExpression("a + b");
    std::vector<double> a;
    std::vector<Variant> results;
    // The check for missing columns does not depend on there being rows: `b` is reported although
    // nothing would be evaluated.
    test::ExpectExpressionError([&] { EvaluateRows(engine, std::vector<TColumn>{{"a", a}}, results); },
                                E_C_ARGUMENTNOTASSIGNED, -1, "Variable 'b' was not assigned.");
    const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"a", a}, {"b", a}}, results);
    EXPECT_EQ(report.Rows, 0u);
    // With no rows there was no assignment either, so the variable is still unassigned.
    EXPECT_TRUE(engine.Variables().Find("a")->IsNull());
}

// ---- Calls out, notifications and what stays afterwards ----

// Rows spread over threads: the same values, errors and leftovers as the
// loop, for any count; code that calls out or draws random numbers stays on
// the caller's thread.
TEST_F(RowsTest, ThreadsGiveWhatTheLoopGives) {
    constexpr size_t kRows = 50000;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> ordinary(0.25, 4);
    auto column = [&](const std::string& name) {
        TTestColumn c{name, TColumnKind::Double, {}, {}, {}, {}};
        // About one cell in 64 is special. The rest lie between 0.25 and 4, where these
        // expressions mostly give plain values, so most rows can take the fast way while some
        // still have to leave it.
        for (size_t row = 0; row < kRows; ++row)
            c.doubles.push_back(random() % 64 == 0 ? kSpecialDoubles[random() % std::size(kSpecialDoubles)]
                                                   : ordinary(random));
        return c;
    };
    const TRun runs[] = {
        {"a+b*2-c/3", {}, {}},
        {"Sin(2 * a) + Cos(Pi / b)", {}, {}},
        {"1/(a*Sqrt(2*Pi))*E^(-0.5*((b-a)/a)^2)", {}, {}},
        {"a/((a+b)*(a-b))/b", {}, {}},
        {"Max(a, b, 2) * Sqrt(c) + a^b", {}, {}},
        {"Random() * a + b", {}, 7u},
    };
    for (const TRun& run : runs) {
        std::vector<TTestColumn> columns;
        for (const std::string& name : VariablesOf(run)) columns.push_back(column(name));
        for (uint32_t threads : {2u, 3u, 0u}) {
            // The first 0 keeps the engine's own threshold for machine code, unlike the earlier
            // test that forces it from the first run.
            const size_t fastRows = ExpectSameAsLoop(run, columns, kRows, {0, threads});
            // The count covers both result kinds, so more than kRows means that over half of the
            // 100000 evaluated rows were fast. Drawing random numbers rules the fast way out, as
            // does a platform without machine code.
            if (run.seed || !kMachineCode)
                EXPECT_EQ(fastRows, 0u) << run.expression;
            else
                EXPECT_GT(fastRows, kRows) << run.expression << " on " << threads;  // of 2 * kRows
        }
        // The threads really ran.
        TFormion engine;
        // A run of its own, because ExpectSameAsLoop returns the count of fast rows and not the
        // report, which tells how many threads were used. Equal values alone would also come from
        // a run on one thread.
        Prepare(engine, run);
        std::vector<TColumn> bound;
        for (const TTestColumn& c : columns) bound.push_back(c.Column());
        std::vector<double> results(kRows);
        TRowOptions options;
        options.Threads = 3;
        EXPECT_EQ(EvaluateRows(engine, bound, results, options).Threads, run.seed || !kMachineCode ? 1u : 3u)
            << run.expression;
    }
}

// The threads round as the caller's thread rounds.
TEST_F(RowsTest, ThreadsRoundAsTheCallersThread) {
    constexpr size_t kRows = 40000;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> ordinary(0.25, 4);
    std::vector<TTestColumn> columns;
    for (const char* name : {"a", "b", "c"}) {
        TTestColumn c{name, TColumnKind::Double, {}, {}, {}, {}};
        for (size_t row = 0; row < kRows; ++row) c.doubles.push_back(ordinary(random));
        columns.push_back(std::move(c));
    }
    const int before = std::fegetround();
    // The rounding mode belongs to a thread, so setting it here does not reach threads that are
    // already running. The loop runs on this thread and rounds upward; rows rounded to nearest
    // elsewhere would differ from it in the last bit.
    ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
    const size_t fastRows = ExpectSameAsLoop({"a+b*2-c/3", {}, {}}, columns, kRows, {0, 2});
    // Restored before the expectation, so that later tests in the process round as usual.
    std::fesetround(before);
    // One comparison for both platforms: more than half the rows are fast exactly where there is
    // machine code.
    EXPECT_EQ(fastRows > kRows, kMachineCode);
}

TEST_F(RowsTest, StopsAtTheFirstFailureWhateverTheThreads) {
    constexpr size_t kRows = 40000;
    std::vector<double> a(kRows), b(kRows);
    for (size_t row = 0; row < kRows; ++row) {
        a[row] = static_cast<double>(row % 97) + 0.5;
        // Two failures far apart. A thread may reach row 35000 before another has come to 30001,
        // and the report must still name the earlier one alone.
        b[row] = row == 30001 || row == 35000 ? 0.0 : static_cast<double>(row % 13) + 1;
    }
    auto evaluate = [&](uint32_t threads, std::vector<double>& results, std::string& state) {
        TFormion engine;
        engine.SetExpression("a / b");
        TRowOptions options;
        options.StopAtFirstError = true;
        options.Threads = threads;
        const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"a", a}, {"b", b}}, results, options);
        state = StateAfter(engine);
        return report;
    };
    // All quotients are positive here, since a is at least 0.5 and b at least 1 where it is not
    // zero, so -1 marks rows without a result.
    std::vector<double> one(kRows, -1.0), spread(kRows, -1.0);
    std::string oneState, spreadState;
    const TRowReport first = evaluate(1, one, oneState);
    const TRowReport second = evaluate(0, spread, spreadState);
    // Rows 0 to 30001 count as run, the failed one included.
    EXPECT_EQ(first.Rows, 30002u);
    EXPECT_EQ(second.Rows, 30002u);
    ASSERT_EQ(second.Errors.size(), 1u);
    EXPECT_EQ(second.Errors[0].Row, 30001u);
    EXPECT_EQ(second.Errors[0].Code, first.Errors[0].Code);
    // Variables, result holder and staleness must look as if the rows had run one by one up to the
    // failure, even if threads had gone further.
    EXPECT_EQ(spreadState, oneState);
    EXPECT_EQ(spread[30002], -1.0);  // never run: untouched
    // Covers the whole column, so work that a thread did beyond the failed row may not show in the
    // results.
    for (size_t row = 0; row < kRows; ++row)
        ASSERT_EQ(Bits(Variant(spread[row])), Bits(Variant(one[row]))) << row;
}

// A hook sees every call, in row order on the caller's thread, whatever the threads asked for.
TEST_F(RowsTest, AHookedBuiltInRunsOnTheCallersThreadWhateverTheThreads) {
    constexpr size_t kRows = 40000;
    TFormion engine;
    const std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    std::vector<double> seen;
    engine.SetOnPredefiendFunction([&](int32_t, const std::string&, const Variant& args, Variant&) {
        // Once true it stays true, so a single call from another thread is enough to fail the
        // test. `seen` has no lock and relies on the same rule.
        otherThread = otherThread || std::this_thread::get_id() != caller;
        seen.push_back(VarToDouble(args.ArrayValue()[0]));
    });
    engine.SetExpression("Sqrt(x) + 1");
    std::vector<double> x(kRows);
    for (size_t row = 0; row < kRows; ++row) x[row] = static_cast<double>(row);
    std::vector<double> results(kRows);
    TRowOptions options;
    options.Threads = 0;
    const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"x", x}}, results, options);
    EXPECT_FALSE(otherThread);
    // The cell of a row is its own number, so equality proves one call per row and the right order
    // together.
    EXPECT_EQ(seen, x);
    EXPECT_EQ(report.FastRows, 0u);
    EXPECT_EQ(report.Threads, 1u);
    // Sqrt(49) + 1 is 8: a hook that leaves its last argument alone does not replace the
    // built-in's result.
    EXPECT_EQ(results[49 % kRows], 8.0);
}

TEST_F(RowsTest, CallsOutOncePerRowInRowOrderOnTheCallersThread) {
    TFormion engine;
    std::vector<std::string> calls;
    const std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    engine.Functions().Add("F", 1, true);
    engine.SetOnCustomFunction([&](int32_t, const std::string& name, const Variant& args, Variant& result) {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        const double x = VarToDouble(args.ArrayValue()[0]);
        calls.push_back(name + "(" + FormatFloat(x, '.') + ")");
        // An exception that is not the engine's own: it must become the error of this row and not
        // end the run.
        if (x == 3) throw std::runtime_error("no 3");
        result = Variant(x * 10);
    });
    engine.SetOnPredefiendFunction([&](int32_t id, const std::string& name, const Variant& args, Variant&) {
        otherThread = otherThread || std::this_thread::get_id() != caller;
        calls.push_back(name + "#" + std::to_string(id) + "(" + FormatFloat(VarToDouble(args.ArrayValue()[0]), '.') + ")");
    });
    engine.SetExpression("F(a) + Sqrt(b)");
    const int32_t a[] = {1, 2, 3, 4};
    const double b[] = {4, 9, 16, 25};
    std::vector<double> results(4);
    // The columns come in the order b, a, while the expression uses a first. The order of the
    // calls has to follow the expression.
    const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"b", b}, {"a", a}}, results);
    // In the third row F throws, so the right operand is not evaluated and Sqrt#6(16) is missing
    // between F(3) and F(4).
    EXPECT_EQ(calls, (std::vector<std::string>{"F(1)", "Sqrt#6(4)", "F(2)", "Sqrt#6(9)", "F(3)", "F(4)",
                                               "Sqrt#6(25)"}));
    EXPECT_FALSE(otherThread);
    ASSERT_EQ(report.Errors.size(), 1u);
    EXPECT_EQ(report.Errors[0].Row, 2u);
    EXPECT_EQ(report.Errors[0].Code, E_C_FUNCTIONERROR);
    EXPECT_EQ(report.Errors[0].Pos, 0);
    EXPECT_EQ(report.Errors[0].Message, "Execute funtion 'F' error.");
    // Row 0 is 1 * 10 + Sqrt(4) = 12 and row 3 is 4 * 10 + Sqrt(25) = 45.
    EXPECT_EQ(results[0], 12);
    EXPECT_EQ(results[3], 45);
}

TEST_F(RowsTest, NotifiesPerAssignmentAndLeavesTheLastRowsValues) {
    TFormion engine;
    engine.SetExpression("x * y");
    engine.Compile();
    std::vector<std::string> seen;
    engine.SetOnVariableChanged([&](TFormion& sender) {
        // Records x at the moment of the notification. It shows whether x already has the new
        // row's cell when y is assigned, and "-" would mean that it was not assigned yet.
        seen.push_back(sender.Variables().Find("x")->Value().VType() == varNull
                           ? "-"
                           : FormatFloat(sender.Variables().Find("x")->AsFloat(), '.'));
    });
    const double x[] = {1, 2, 3};
    const int64_t y[] = {10, 20, 30};
    std::vector<Variant> results(3);
    EvaluateRows(engine, std::vector<TColumn>{{"x", x}, {"y", y}}, results);
    // One notification per assignment: two per row, x first (column order).
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "1", "2", "2", "3", "3"}));
    // The variables keep the kind of their columns, Double for x and Int64 for y, as the setters
    // of a loop would leave them.
    EXPECT_EQ(engine.Variables().Find("x")->Value().VType(), varDouble);
    EXPECT_EQ(engine.Variables().Find("x")->AsFloat(), 3);
    EXPECT_EQ(engine.Variables().Find("y")->Value().VType(), varInt64);
    EXPECT_EQ(engine.Variables().Find("y")->AsInt64(), 30);
    // The result holder holds the last row's value, and it is not stale.
    EXPECT_FALSE(engine.Variables().ValuesChanged());
    EXPECT_EQ(Bits(engine.Result().Value()), Bits(results[2]));
}

TEST_F(RowsTest, ColumnsBoundToVariablesFeedTheirResolutions) {
    TFormion engine;
    engine.SetExpression("p + q");
    engine.Compile();
    TVariable& p = *engine.Variables().Find("p");
    const double values[] = {1, 2};
    const int32_t others[] = {10, 20};
    std::vector<double> results(2);
    // One column is bound to the variable itself and the other by a name in different case, "Q"
    // for q. Both have to feed the compiled text: 1 + 10 and 2 + 20.
    EXPECT_TRUE(EvaluateRows(engine, std::vector<TColumn>{{p, values}, {"Q", others}}, results).Errors.empty());
    EXPECT_EQ(results, (std::vector<double>{11, 22}));
}

// A handler that empties the collection while the rows run: no column
// reads a freed variable; the rows after it fail as the loop's would.
TEST_F(RowsTest, SurvivesAHandlerThatDeletesTheVariables) {
    TFormion engine;
    engine.Functions().Add("F", 1, true);
    engine.SetOnCustomFunction([&](int32_t, const std::string&, const Variant& args, Variant& result) {
        // Runs in the second row, after its cells were assigned and before `b` is read, the point
        // where a kept pointer to a variable would be freed.
        if (VarToDouble(args.ArrayValue()[0]) == 2) engine.Variables().Clear();
        result = args.ArrayValue()[0];
    });
    engine.SetExpression("F(a) + b");
    const double a[] = {1, 2, 3, 4};
    std::vector<Variant> results(4);
    const TRowReport report = EvaluateRows(engine, std::vector<TColumn>{{"a", a}, {"b", a}}, results);
    EXPECT_EQ(report.Rows, 4u);
    // Row 0 is F(1) + 1 = 2, finished before the collection is emptied.
    EXPECT_EQ(Bits(results[0]), Bits(Variant(2.0)));
    // Rows 1 to 3 fail. The row that cleared the collection is among them, because it still needed
    // `b` after the call, and the two later rows have no variables left to assign.
    ASSERT_EQ(report.Errors.size(), 3u);
    for (const TRowError& e : report.Errors) EXPECT_EQ(e.Code, E_R_SYSTEMERROR) << e.Message;
}

}  // namespace
}  // namespace quillet
