// Machine code lives in other people's processes: it is made only where it
// pays, many programs share a mapping, each holds what it wrote, it holds no
// value of the expression's own, and code too large for it stays with the
// lane's own run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <memory>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "test_support.h"
#include "uCodePool.h"
#include "uFormion.h"

namespace quillet {
namespace {

#if defined(__x86_64__)
constexpr bool kTranslates = true;
#else
constexpr bool kTranslates = false;  // the lane's own run serves
#endif

// Evaluates with x and y changing, `runs` times; the last value.
double Warm(TFormion& engine, int runs) {
    double value = 0;
    for (int k = 0; k < runs; ++k) {
        if (TVariable* x = engine.Variables().Find("x")) x->SetAsFloat(1.5 + k % 7);
        if (TVariable* y = engine.Variables().Find("y")) y->SetAsFloat(0.5 + k % 3);
        value = engine.Result().AsFloat();
    }
    return value;
}

TEST(MachineCodeTest, TranslatesOnlyWhereItPays) {
    for (const char* text : {"x * 2 + y / 3", "x"}) {
        SCOPED_TRACE(text);
        TFormion engine;
        engine.SetExpression(text);
        ASSERT_TRUE(engine.Compile());
        Warm(engine, 1);
        const TLaneRun own = engine.LaneRun();
        EXPECT_TRUE(own == TLaneRun::Plain || own == TLaneRun::Lone);
        Warm(engine, 100);
        EXPECT_EQ(engine.LaneRun(), own);  // a hundred runs do not pay for a translation
        Warm(engine, 2000);
        EXPECT_EQ(engine.LaneRun(), kTranslates ? TLaneRun::Machine : own);
    }
}

TEST(MachineCodeTest, CodeTooLargeStaysWithTheLanesOwnRun) {
    std::string text = "x^2";
    for (int k = 0; k < 3000; ++k) text += " + x^2";
    TFormion large, full;
    large.SetMachineCodeAfterRuns(test::kQuickMachineCode);
    full.SetFastLane(false);
    for (TFormion* e : {&large, &full}) {
        e->SetExpression(text);
        ASSERT_TRUE(e->Compile());
    }
    const double value = Warm(large, 40);
    EXPECT_EQ(large.LaneRun(), TLaneRun::Plain);
    const double expected = Warm(full, 40);
    EXPECT_EQ(0, std::memcmp(&value, &expected, sizeof value));
}

TEST(MachineCodeTest, ProgramsShareMappingsAndGiveThemBack) {
    if (!kTranslates) GTEST_SKIP() << "no machine code on this processor";
    const codepool::TStatistics before = codepool::Statistics();
    constexpr int kEngines = 3000;
    std::vector<std::unique_ptr<TFormion>> engines;
    for (int i = 0; i < kEngines; ++i) {
        auto& engine = engines.emplace_back(std::make_unique<TFormion>());
        engine->SetMachineCodeAfterRuns(test::kQuickMachineCode);
        engine->SetExpression("x * " + std::to_string(i) + ".5 + y");
        ASSERT_TRUE(engine->Compile());
        Warm(*engine, 20);
        ASSERT_EQ(engine->LaneRun(), TLaneRun::Machine);
    }
    const codepool::TStatistics live = codepool::Statistics();
    // A few hundred bytes a program (what it wrote, to the next 64), all in one mapping.
    EXPECT_LE(live.arenas, before.arenas + 1);
    const size_t used = live.usedBytes - before.usedBytes;
    EXPECT_LE(used, size_t{kEngines} * 320);
    // Every other one goes, then the rest.
    for (size_t i = 0; i < engines.size(); i += 2) engines[i].reset();
    EXPECT_EQ(codepool::Statistics().usedBytes - before.usedBytes, used / 2);
    engines.clear();
    const codepool::TStatistics after = codepool::Statistics();
    EXPECT_EQ(after.usedBytes, before.usedBytes);
    EXPECT_LE(after.arenas, std::max<size_t>(before.arenas, 1));
    EXPECT_EQ(after.releaseFailures, 0u);
}

TEST(MachineCodeTest, HoldsNoValueOfTheExpressionsOwn) {
    if (!kTranslates) GTEST_SKIP() << "no machine code on this processor";
    const double constants[] = {1.2345678901234567e-300, 9.8765432109876543e+299};
    TFormion engine;
    engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
    engine.SetExpression("x * 1.2345678901234567e-300 + 9.8765432109876543e+299 / y");
    ASSERT_TRUE(engine.Compile());
    Warm(engine, 20);
    ASSERT_EQ(engine.LaneRun(), TLaneRun::Machine);
    for (double c : constants) EXPECT_FALSE(codepool::Holds(&c, sizeof c)) << c;
}

// Max and Min, computed in place of their calls, pick as the built-ins do:
// NaNs and zeros of either sign, in every order, against the engine with its
// lanes off.
TEST(MachineCodeTest, MaxAndMinPickAsTheBuiltIns) {
    if (!kTranslates) GTEST_SKIP() << "no machine code on this processor";
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -0.0, 1.0, -1.0, 2.5, nan, -nan, inf, -inf};
    for (const char* text : {"Max(x, y)", "Min(x, y)", "Max(x, y, 1) * 2", "Min(y, x, -0.0) - 1", "Max(-x) + Min(y)"}) {
        TFormion fast, full;
        fast.SetMachineCodeAfterRuns(1);
        full.SetFastLane(false);
        for (TFormion* engine : {&fast, &full}) {
            engine->SetExpression(text);
            engine->Compile();
        }
        for (double x : values) {
            for (double y : values) {
                std::string outcome[2];
                for (int side = 0; side < 2; ++side) {
                    TFormion& engine = side == 0 ? fast : full;
                    engine.Variables().Find("x")->SetAsFloat(x);
                    engine.Variables().Find("y")->SetAsFloat(y);
                    try {
                        const Variant value = engine.Result().Value();
                        uint64_t bits = 0;
                        if (value.VType() == varDouble) {
                            const double d = value.DoubleValue();
                            std::memcpy(&bits, &d, sizeof bits);
                        }
                        outcome[side] = std::to_string(value.VType()) + ":" + std::to_string(bits);
                    } catch (const EExpressionError& e) {
                        outcome[side] = "error " + std::to_string(e.Code());
                    }
                }
                EXPECT_EQ(outcome[0], outcome[1]) << text << " x=" << x << " y=" << y;
            }
        }
        EXPECT_EQ(fast.LaneRun(), TLaneRun::Guarded) << text;  // code that calls: machine code where it can
    }
}

// Sqrt, computed in place of its call where the plain root is the built-in's
// (the x87 unit's, rounded twice), against the engine with its lanes off:
// arguments whose roots lie next to a midpoint between two Doubles (where
// rounding twice may differ), random ones, and the special values.
TEST(MachineCodeTest, SqrtIsTheBuiltIns) {
    if (!kTranslates) GTEST_SKIP() << "no machine code on this processor";
    std::vector<double> arguments = {0.0, -0.0, 1.0, 2.0, 4.0, -1.0, 1e-310, 4.9406564584124654e-324, 1e-300,
                                     std::numeric_limits<double>::max(), std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};
    std::mt19937_64 random(42);
    for (int i = 0; i < 20000; ++i) {
        // A midpoint m between two Doubles near 1 or 2, and the Double nearest m * m.
        const double r = std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, static_cast<int>(random() % 3) - 1);
        const long double m = static_cast<long double>(r) + std::ldexp(1.0L, std::ilogb(r) - 53);
        arguments.push_back(static_cast<double>(m * m));
        arguments.push_back(std::ldexp(static_cast<double>(random() >> 11) * 0x1p-53, static_cast<int>(random() % 200) - 100));
    }
    TFormion fast, full;
    fast.SetMachineCodeAfterRuns(1);
    full.SetFastLane(false);
    for (TFormion* engine : {&fast, &full}) {
        engine->SetExpression("Sqrt(x) + 0 * y");
        engine->Compile();
    }
    int differing = 0;
    for (double x : arguments) {
        std::string outcome[2];
        for (int side = 0; side < 2; ++side) {
            TFormion& engine = side == 0 ? fast : full;
            engine.Variables().Find("x")->SetAsFloat(x);
            engine.Variables().Find("y")->SetAsFloat(1);
            try {
                const double d = engine.Result().AsFloat();
                uint64_t bits;
                std::memcpy(&bits, &d, sizeof bits);
                outcome[side] = std::to_string(bits);
            } catch (const EExpressionError& e) {
                outcome[side] = "error " + std::to_string(e.Code());
            }
        }
        EXPECT_EQ(outcome[0], outcome[1]) << "Sqrt(" << x << ")";
        if (x > 0 && std::isfinite(x) && static_cast<double>(std::sqrt(static_cast<long double>(x))) != std::sqrt(x))
            ++differing;
    }
    EXPECT_GT(differing, 0) << "no argument where rounding twice differs";
    EXPECT_EQ(fast.LaneRun(), TLaneRun::Guarded);
}

#if !defined(_WIN32)
// After a fork, parent and child each write new code, into memory the other
// shares no more: the child's new programs, in the units the parent's old
// program gave back in the child, leave the parent's code as it was.
TEST(MachineCodeTest, AForkedChildWritesNoCodeOfTheParents) {
    if (!kTranslates) GTEST_SKIP() << "no machine code on this processor";
    auto warm = [](TFormion& engine, const char* text) {
        engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        engine.SetExpression(text);
        engine.Compile();
        return Warm(engine, 20);
    };
    auto parent = std::make_unique<TFormion>();
    const double expected = warm(*parent, "x * 3 + y / 7");
    ASSERT_EQ(parent->LaneRun(), TLaneRun::Machine);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The parent may not have copied its arenas yet: the child's code
        // goes into one of its own, never into the free units of those.
        const size_t inherited = codepool::Statistics().arenas;
        std::vector<std::unique_ptr<TFormion>> engines;
        auto add = [&](int i) {
            engines.push_back(std::make_unique<TFormion>());
            warm(*engines.back(), ("x - y * " + std::to_string(i) + ".25").c_str());
        };
        add(0);
        const bool own = codepool::Statistics().arenas == inherited + 1;
        parent.reset();  // its units are free in the child's pool now, but not to be written
        for (int i = 1; i < 200; ++i) add(i);
        _exit(own ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Warm(*parent, 20), expected);
    EXPECT_EQ(parent->LaneRun(), TLaneRun::Machine);
}
#endif

}  // namespace
}  // namespace quillet
