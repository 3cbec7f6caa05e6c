// The client's loop - assign the variables, read the result - allocates
// nothing on the heap once an expression has been evaluated, through every
// kind of run: the Double lane (and its translation to machine code, which
// happens in the loop), with calls and kept values, the Integer lane, and the
// full evaluation. Counts this program's operator new.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quillet
