// The client's loop - assign the variables, read the result - allocates
// nothing on the heap once an expression has been evaluated, through every
// kind of run: the Double lane (and its translation to machine code, which
// happens in the loop), with calls and kept values, the Integer lane, and the
// full evaluation. Counts this program's operator new. So does a call of
// the row API: a fixed number of allocations per call, none per row.
#include <gtest/gtest.h>

#include <vector>

#include "../support/counting_new.h"
#include "test_support.h"
#include "uFormion.h"

namespace quillet {
namespace {

TEST(AllocationsTest, TheEvaluationLoopAllocatesNothingOnceWarm) {
    const struct {
        const char* text;
        bool integers;
    } rows[] = {
        {"a+b*2-c/3", false},      {"((1.23 * a^2) / b) - 123.123", false}, {"a", false},
        {"Sin(2 * a) + Cos(Pi / b)", false}, {"Max(a, b, 2) * Sqrt(c)", false}, {"a^b + c", false},
        {"a*3+b", true},           {"(a+b) div 2", true},                   {"a + 1.5 * b", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        engine.SetExpression(row.text);
        ASSERT_TRUE(engine.Compile());
        TVariables& variables = engine.Variables();
        double sum = 0;
        auto evaluate = [&](int k) {
            for (int i = 0; i < variables.Count(); ++i) {
                if (row.integers)
                    variables.Item(i).SetAsInteger(k + 3 * i + 1);
                else
                    variables.Item(i).SetAsFloat(k * 0.25 + i + 1);
            }
            sum += engine.Result().AsFloat();
        };
        evaluate(0);
        const long before = test::Allocations();
        for (int k = 1; k <= 100; ++k) evaluate(k);
        EXPECT_EQ(test::Allocations() - before, 0);
        EXPECT_NE(sum, 0);
    }
}


TEST(AllocationsTest, TheRowsAllocateAFixedNumberPerCallAndNothingPerRow) {
    const struct {
        const char* text;
        TColumnKind kind;
        bool doubleResults;
    } rows[] = {
        {"a+b*2-c/3", TColumnKind::Double, true},       {"Sin(2 * a) + Cos(Pi / b)", TColumnKind::Double, true},
        {"Max(a, b, 2) * Sqrt(c)", TColumnKind::Double, false}, {"a*3+b", TColumnKind::Integer, false},
        {"(a+b) div 2", TColumnKind::Integer, true},   {"a * b + c", TColumnKind::Int64, false},
        {"a + 1.5 * b - c", TColumnKind::Variant, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        TFormion engine;
        engine.SetExpression(row.text);
        constexpr size_t kMany = 1000;
        std::vector<double> doubles(kMany);
        std::vector<int32_t> integers(kMany);
        std::vector<int64_t> int64s(kMany);
        std::vector<Variant> variants(kMany);
        for (size_t i = 0; i < kMany; ++i) {
            doubles[i] = 0.5 + static_cast<double>(i % 17);
            integers[i] = static_cast<int32_t>(i % 23) + 1;
            int64s[i] = static_cast<int64_t>(i % 29) + 1;
            variants[i] = i % 2 ? Variant(doubles[i]) : Variant(integers[i]);
        }
        std::vector<double> doubleResults(kMany);
        std::vector<Variant> variantResults(kMany);
        // One call over n rows: the allocations it made.
        auto call = [&](size_t n) {
            std::vector<TColumn> columns;
            for (const char* name : {"a", "b", "c"}) {
                switch (row.kind) {
                    case TColumnKind::Double: columns.emplace_back(name, std::span(doubles).first(n)); break;
                    case TColumnKind::Integer: columns.emplace_back(name, std::span(integers).first(n)); break;
                    case TColumnKind::Int64: columns.emplace_back(name, std::span(int64s).first(n)); break;
                    case TColumnKind::Variant: columns.emplace_back(name, std::span(variants).first(n)); break;
                }
            }
            const long before = test::Allocations();
            const TRowReport report = row.doubleResults
                                          ? EvaluateRows(engine, columns, std::span(doubleResults).first(n))
                                          : EvaluateRows(engine, columns, std::span(variantResults).first(n));
            const long made = test::Allocations() - before;
            EXPECT_TRUE(report.Errors.empty());
            EXPECT_EQ(report.Rows, n);
            return made;
        };
        call(kMany);  // warm: the stack, the lanes' binding, machine code
        const long few = call(10), many = call(kMany);
        EXPECT_EQ(many, few);
        EXPECT_LE(many, 4);
    }
}

}  // namespace
}  // namespace quillet
