// What runs an evaluation (a lane, its machine code, or the full
// evaluation) follows every event that may change it: each lane shape,
// before and after its code is translated, crossed with each event, gives
// what an engine with the lanes switched off gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "test_support.h"
#include "uFormion.h"
#include "uLaneCode.h"

namespace quillet {
namespace {

using test::Describe;

struct TShape {
    const char* name;
    const char* text;
    bool integers;  // the variables hold Integers
};

// A lone value, plain arithmetic, calls, calls whose parts keep their values
// (Sin(x) reads x alone), and the Integer lane; a random built-in shows that
// both sides draw alike.
constexpr TShape kShapes[] = {
    {"lone", "x", false},
    {"plain", "x * 2 + y / 3 - x ^ 2", false},
    {"calls", "Sqrt(x) + Sin(y)", false},
    {"kept parts", "Sin(x) * y + Cos(x) ^ 2.5", false},
    {"integer", "x * 3 + y MOD 7", true},
    {"random", "Random(100) + x * y", false},
};

struct TEvent {
    const char* name;
    std::function<void(TFormion&)> apply;
};

// Each event is applied to both engines alike.
const TEvent kEvents[] = {
    {"nothing", [](TFormion&) {}},
    {"hook answering 41", [](TFormion& e) {
         e.SetOnPredefiendFunction([](int32_t, const std::string&, const Variant&, Variant& r) { r = Variant(41.0); });
     }},
    {"hook set, then cleared", [](TFormion& e) {
         e.SetOnPredefiendFunction([](int32_t, const std::string&, const Variant&, Variant&) {});
         e.SetOnPredefiendFunction(nullptr);
     }},
    {"first declaration deleted", [](TFormion& e) { e.Functions().Delete(0); }},
    {"declaration added", [](TFormion& e) { e.Functions().Add("Extra", 1, true); }},
    {"kind changed", [](TFormion& e) {
         TVariable& x = *e.Variables().Find("x");
         if (x.Value().VType() == varInteger)
             x.SetValue(Variant(2.5));
         else
             x.SetValue(Variant(int32_t(3)));
     }},
    {"kind changed and back", [](TFormion& e) {
         TVariable& x = *e.Variables().Find("x");
         const Variant before = x.Value();
         x.SetValue(Variant::Null());
         x.SetValue(before);
     }},
    {"lanes off and on", [](TFormion& e) {
         const bool on = e.FastLane();
         e.SetFastLane(false);
         e.SetFastLane(on);
     }},
    {"variable added", [](TFormion& e) { e.Variables().Add("z").SetAsFloat(1); }},
};

struct TRead {
    bool ok = false;
    Variant value;
    int32_t code = 0, position = 0;
    std::string message;
};

TRead Read(TFormion& engine, bool throughEvaluate) {
    TRead read;
    SetRandomSeed(12345);  // both sides draw the same numbers
    try {
        read.value = throughEvaluate ? engine.Evaluate() : engine.Result().Value();
        read.ok = true;
    } catch (const EExpressionError& e) {
        read.code = e.Code();
        read.position = e.Pos();
        read.message = e.Message();
    }
    return read;
}

void ExpectSame(const TRead& lanes, const TRead& full) {
    ASSERT_EQ(lanes.ok, full.ok) << (lanes.ok ? Describe(lanes.value) : lanes.message) << " / "
                                 << (full.ok ? Describe(full.value) : full.message);
    if (!full.ok) {
        EXPECT_EQ(lanes.code, full.code);
        EXPECT_EQ(lanes.position, full.position);
        EXPECT_EQ(lanes.message, full.message);
        return;
    }
    ASSERT_EQ(lanes.value.VType(), full.value.VType()) << Describe(lanes.value) << " / " << Describe(full.value);
    if (full.value.VType() == varDouble) {
        const double a = lanes.value.DoubleValue(), b = full.value.DoubleValue();
        EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a)) << a << " / " << b;
    } else {
        EXPECT_EQ(Describe(lanes.value), Describe(full.value));
    }
}

void Assign(TFormion& engine, const TShape& shape, int k) {
    for (const char* name : {"x", "y"}) {
        TVariable* v = engine.Variables().Find(name);
        if (!v) continue;
        // Values that keep the binding: the same kinds, new values.
        if (shape.integers)
            v->SetAsInteger(k + (name[0] == 'x' ? 2 : 5));
        else
            v->SetAsFloat(0.25 * k + (name[0] == 'x' ? 1.5 : 0.75));
    }
}

class LaneStateTest : public test::PinnedLocaleTest {};

TEST_F(LaneStateTest, EveryEventIsHonouredBeforeAndAfterTranslation) {
    for (const TShape& shape : kShapes)
    for (const TEvent& event : kEvents)
    for (int warmRuns : {1, 40}) {
        SCOPED_TRACE(::testing::Message() << shape.name << " (" << shape.text << "), " << event.name << ", after "
                                          << warmRuns << " runs");
        TFormion lanes, full;
        lanes.SetMachineCodeAfterRuns(test::kQuickMachineCode);
        full.SetFastLane(false);
        for (TFormion* e : {&lanes, &full}) {
            e->SetExpression(shape.text);
            ASSERT_TRUE(e->Compile());
        }
        for (int k = 0; k < warmRuns; ++k) {
            Assign(lanes, shape, k);
            Assign(full, shape, k);
            ExpectSame(Read(lanes, k % 2), Read(full, k % 2));
        }
        event.apply(lanes);
        event.apply(full);
        for (int k = 0; k < 4; ++k) {
            Assign(lanes, shape, warmRuns + k);
            Assign(full, shape, warmRuns + k);
            ExpectSame(Read(lanes, k % 2), Read(full, k % 2));
        }
    }
}

// The run chosen, where it matters to what users see of speed: the lanes
// take what they can, and a hook or the switch sends calls to the full
// evaluation.
TEST_F(LaneStateTest, TheRunChosenFollowsTheEvents) {
    TFormion engine;
    engine.SetMachineCodeAfterRuns(test::kQuickMachineCode);
    engine.SetExpression("Sqrt(x) + 1");
    ASSERT_TRUE(engine.Compile());
    engine.Variables().Item(0).SetAsFloat(4);
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Guarded);
    for (int k = 0; k < 40; ++k) engine.Result();
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Guarded);
    engine.SetOnPredefiendFunction([](int32_t, const std::string&, const Variant&, Variant&) {});
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Full);
    engine.SetOnPredefiendFunction(nullptr);
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Guarded);
    engine.Functions().Delete(0);
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Full);  // the calls were resolved against other declarations
    engine.SetExpression("x * 2");
    ASSERT_TRUE(engine.Compile());
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Plain);
    engine.Variables().Item(0).SetAsInteger(2);
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Integer);
    engine.SetFastLane(false);
    EXPECT_EQ(engine.LaneRun(), TLaneRun::Full);
}

// The lanes' power is the "^" operator's Power, bit for bit, or NaN where
// that throws, over bases and exponents of every class.
TEST(LanePowerTest, IsPowerOrNaNWherePowerThrows) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double values[] = {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 2.0, -2.0, 2.5, -2.5, 2.718281828459045, 10.0, 1e-300,
                             1e300, 4.9406564584124654e-324, 1e15 + 0.5, 3e9, -3e9, 0.1, -7.25, 1023.5, -1074.5,
                             inf, -inf, nan};
    for (double base : values) {
        for (double exponent : values) {
            double want;
            try {
                want = Power(base, exponent);
            } catch (...) {
                want = nan;
            }
            const double got = LanePower(base, exponent);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(got)) << base << " ^ " << exponent;
            } else {
                uint64_t a, b;
                std::memcpy(&a, &want, sizeof a);
                std::memcpy(&b, &got, sizeof b);
                EXPECT_EQ(a, b) << base << " ^ " << exponent;
            }
        }
    }
}

}  // namespace
}  // namespace quillet
