// libFuzzer target: compiles and evaluates arbitrary text and holds the engine
// to its promise: whatever the text, the variable values or the handlers do,
// Compile, Evaluate and Result give a value or an EExpressionError, and
// nothing else (no other exception, no crash, no hang, no runaway memory).
//
// Input: the expression text, then optionally a NUL byte and a script that
// sets the options and drives the handlers. Without a script one is derived
// from the text, so plain-text seeds exercise the handlers too.
//
// The handlers misbehave on purpose: they fail, leave their result unset,
// rewrite the expression, delete or add declarations and variables, replace
// the handlers and evaluate again from inside an evaluation.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "uFormion.h"
#include "uPlatform.h"
#include "uLaneRun.h"

using namespace quillet;

namespace {

// Machine code after a few runs, so that the differential runs reach it.
constexpr int32_t kFuzzMachineCode = 16;


// What a variable-changed handler throws: the client's own exception, which
// the engine lets through to whoever assigned or compiled.
struct TClientStop {};

// Every value kind a client can hand in.
Variant MakeValue(uint8_t pick) {
    switch (pick % 28) {
        case 0: return Variant(1.5);
        case 1: return Variant(0.0);
        case 2: return Variant(-2.0);
        case 3: return Variant(std::numeric_limits<double>::infinity());
        case 4: return Variant(std::numeric_limits<double>::quiet_NaN());
        case 5: return Variant(1e308);
        case 6: return Variant(int32_t(-3));
        case 7: return Variant(int32_t(2147483647));
        case 8: return Variant(int64_t(1) << 40);
        case 9: return Variant(std::numeric_limits<int64_t>::min());
        case 10: return Variant::CurrencyRaw(12345);
        case 11: return Variant::CurrencyRaw(std::numeric_limits<int64_t>::max());
        case 12: return Variant(true);
        case 13: return Variant(false);
        case 14: return Variant::Null();
        case 15: return Variant();
        case 16: return Variant("42.5");
        case 17: return Variant("not a number");
        case 18: return Variant(std::u16string(u"7"));
        case 19: return Variant::Date(45000.25);
        case 20: return Variant::Single(3.25f);
        case 21: return Variant::Byte(200);
        case 22: return Variant::LongWord(4000000000u);
        case 23: return Variant(TVariantArray{Variant(1.0), Variant("x")});
        case 24: return Variant::Object(varDispatch, std::make_shared<int>(1));
        case 26: return Variant(std::numeric_limits<int32_t>::min());
        case 27: return Variant(int32_t(46341));  // its square overflows
        default: {
            TDecimal d;
            d.scale = 2;
            d.lo64 = 123456;
            return Variant::Decimal(d);
        }
    }
}

const char* const kTexts[] = {"1 + 2", "x * y", "F(x)", "Sqrt(F(2))", "G()", "", "(", "H(1, 2) + Max(1, 2, 3)"};
const char* const kNames[] = {"F", "G", "H", "Sqrt", "Max", "x", "y", "Round"};

class TFuzzRun {
public:
    TFuzzRun(const uint8_t* data, size_t size) {
        size_t cut = 0;
        while (cut < size && data[cut] != 0) ++cut;
        text_.assign(reinterpret_cast<const char*>(data), cut);
        if (cut < size) {
            script_.assign(data + cut + 1, data + size);
        } else {
            // A script from the text: a 64-bit FNV-1a hash, spread by splitmix.
            uint64_t h = 1469598103934665603ull;
            for (unsigned char c : text_) h = (h ^ c) * 1099511628211ull;
            for (int i = 0; i < 16; ++i) {
                h += 0x9E3779B97F4A7C15ull;
                uint64_t z = h;
                z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
                z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
                script_.push_back(static_cast<uint8_t>(z ^ (z >> 31)));
            }
        }
    }

    void Run() {
        const uint8_t flags = Next();
        const uint32_t seed = Next();
        SetRandomSeed(seed | static_cast<uint32_t>(Next()) << 8);
        engine_.SetEnableInt64(flags & 1);
        engine_.SetObliged(flags & 2);
        engine_.SetFastLane(!(flags & 4));
        engine_.SetMachineCodeAfterRuns(kFuzzMachineCode);
        engine_.Functions().Add("F", 1, false);
        engine_.Functions().Add("G", 0, true);
        engine_.Functions().Add("H", 2, true);
        if (flags & 8) {
            engine_.Variables().Add("x");
            Assign(0, Next());
        }
        InstallHandlers(flags);
        if (flags & 16) engine_.SetAutoCompile(true);

        Engine([&] { engine_.SetExpression(text_); });
        for (int round = 0; round < 3; ++round) {
            Engine([&] { engine_.Compile(); });
            const int32_t count = engine_.Variables().Count();
            for (int32_t i = 0; i < count && i < 16; ++i) Assign(i, Next());
            Engine([&] {
                const TResult& result = engine_.Result();
                Views(result);
            });
            if (flags & 32) Engine([&] { engine_.Evaluate(); });
            Differential();
        }
    }

private:
    uint8_t Next() { return script_.empty() ? 0 : script_[cursor_++ % script_.size()]; }
    int hookCalls_ = 0;  // built-ins a pass-through hook saw

    void InstallHandlers(uint8_t flags) {
        engine_.SetOnCustomFunction(
            [this](int32_t, const std::string&, const Variant& args, Variant& result) { Handle(args, result); });
        if (flags & 64) {
            engine_.SetOnPredefiendFunction(
                [this](int32_t, const std::string&, const Variant& args, Variant& result) { Handle(args, result); });
        }
        if (flags & 128) {
            // The variable-changed handler also runs inside compilation.
            engine_.SetOnVariableChanged([this](TFormion& sender) {
                if (++notifications_ > 64) return;
                const uint8_t action = Next();
                TFunctions& functions = sender.Functions();
                TVariables& variables = sender.Variables();
                switch (action % 12) {
                    case 0: throw TClientStop();
                    case 1:
                        if (functions.Count() > 0) functions.Delete(action % functions.Count());
                        break;
                    case 2:
                        if (variables.Count() > 0) variables.Delete(action % variables.Count());
                        break;
                    case 3: variables.Clear(); break;
                    case 4: sender.SetExpression(kTexts[action % std::size(kTexts)]); break;
                    case 5: functions.Add(kNames[action % std::size(kNames)], action % 3, action & 16); break;
                    default: break;
                }
            });
        }
    }

    // One call of a function handler: what it does is the script's next byte.
    void Handle(const Variant& args, Variant& result) {
        if (!args.IsArray()) Fail("the argument array is not an array");
        const TVariantArray& list = args.ArrayValue();
        // Nested or numerous calls only answer, so every input ends soon.
        if (++calls_ > 200 || depth_ >= 3) {
            if (!list.empty()) result = list[0];
            else result = Variant(1.0);
            return;
        }
        struct TDepth {
            int& d;
            explicit TDepth(int& depth) : d(depth) { ++d; }
            ~TDepth() { --d; }
        } nested(depth_);
        const uint8_t action = Next(), operand = Next();
        TFunctions& functions = engine_.Functions();
        TVariables& variables = engine_.Variables();
        switch (action % 24) {
            case 0:
            case 1:
                if (!list.empty()) result = list[operand % list.size()];
                else result = MakeValue(operand);
                break;
            case 2:
            case 3: result = MakeValue(operand); break;
            case 4: break;  // Result left Empty: a custom call fails, a hooked built-in computes
            case 5: throw std::runtime_error("handler failed");
            case 6: throw EExpressionError(E_C_FUNCTIONERROR, 3, "handler raised an engine error");
            case 7: throw 7;
            case 8:
                engine_.SetExpression(operand % 2 ? text_.substr(0, operand % (text_.size() + 1))
                                                  : std::string(kTexts[operand % std::size(kTexts)]));
                result = MakeValue(operand / 8);
                break;
            case 9:
                if (functions.Count() > 0) functions.Delete(operand % functions.Count());
                result = Variant(2.0);
                break;
            case 10:
                functions.Clear();
                if (operand % 2) functions.LoadBuildInFunction();
                result = Variant(int32_t(3));
                break;
            case 11:
                functions.Add(kNames[operand % std::size(kNames)], operand % 4, operand & 4);
                result = Variant(int32_t(4));
                break;
            case 12:
                if (functions.Count() > 0)
                    functions.Function(operand % functions.Count()).SetName(kNames[(operand / 3) % std::size(kNames)]);
                result = Variant(5.0);
                break;
            case 13:
                if (variables.Count() > 0) variables.Delete(operand % variables.Count());
                result = Variant(6.0);
                break;
            case 14:
                if (operand % 2) variables.Clear();
                else variables.Add(kNames[operand % std::size(kNames)]);
                result = Variant(7.0);
                break;
            case 15:
                if (variables.Count() > 0) variables.Item(operand % variables.Count()).SetValue(MakeValue(operand / 4));
                result = Variant(8.0);
                break;
            case 16:
                if (variables.Count() > 0) variables.Item(operand % variables.Count()).SetName(kNames[operand % 8]);
                result = Variant(9.0);
                break;
            case 17: {
                // From inside an evaluation: the engine's own operations again.
                switch (operand % 4) {
                    case 0: result = engine_.Result().Value(); break;
                    case 1: result = engine_.Evaluate(); break;
                    case 2: result = Variant(engine_.Compile()); break;
                    default: {
                        TFormion other;
                        other.SetExpression(text_);
                        other.Compile();
                        result = Variant(static_cast<int32_t>(other.Variables().Count()));
                        break;
                    }
                }
                break;
            }
            case 18:
                engine_.SetOnCustomFunction(nullptr);
                result = Variant(10.0);
                break;
            case 19:
                engine_.SetOnPredefiendFunction(operand % 2 ? TOnSystemFunction() : [this](int32_t, const std::string&,
                                                                                          const Variant& a, Variant& r) {
                    Handle(a, r);
                });
                result = Variant(11.0);
                break;
            case 20:
                engine_.SetVariables(engine_.Variables());
                result = Variant(12.0);
                break;
            case 21:
                engine_.SetEnableInt64(operand & 1);
                engine_.SetObliged(operand & 2);
                engine_.SetFastLane(operand & 4);
                result = MakeValue(operand / 8);
                break;
            case 22: result = Variant(TVariantArray(list.begin(), list.end())); break;
            default: result = Variant::Null(); break;
        }
    }

    // The fast lanes and the full evaluation must agree: the same kind and
    // bits, or the same error code and position. The lanes run again and
    // again, through Evaluate and through Result, long enough for plain code
    // to be translated to machine code. Only runs that called no client code
    // compare (a handler may answer differently the second time).
    void Differential() {
        struct TOutcome {
            bool ok = false, skip = false;
            Variant value;
            int32_t code = 0, position = 0;
        };
        auto run = [&](bool fastLane, bool throughResult) {
            TOutcome outcome;
            engine_.SetFastLane(fastLane);
            const bool obliged = engine_.Obliged();
            engine_.SetObliged(true);  // Result evaluates every time
            Engine([&] {
                try {
                    outcome.value = throughResult ? engine_.Result().Value() : engine_.Evaluate();
                    outcome.ok = true;
                } catch (const EExpressionError& e) {
                    outcome.code = e.Code();
                    outcome.position = e.Pos();
                } catch (const TClientStop&) {
                    outcome.skip = true;
                }
            });
            engine_.SetObliged(obliged);
            return outcome;
        };
        const bool fastLane = engine_.FastLane();
        // Runs the full evaluation once and the lanes `runs` times, alike but
        // for what a hook counts of the built-ins called.
        auto compare = [&](int runs) {
            const int before = calls_ + notifications_;
            const uint32_t seed = RandomSeed();
            hookCalls_ = 0;
            const TOutcome full = run(false, false);
            const int fullHookCalls = hookCalls_;
            for (int k = 0; k < runs; ++k) {
                SetRandomSeed(seed);
                hookCalls_ = 0;
                const TOutcome fast = run(true, k % 2 == 1);
                if (calls_ + notifications_ != before || full.skip || fast.skip) break;
                if (hookCalls_ != fullHookCalls) Fail("the fast lane and the full evaluation call the hook differently");
                if (full.ok != fast.ok) Fail("the fast lane and the full evaluation disagree on failing");
                if (!full.ok) {
                    if (full.code != fast.code || full.position != fast.position)
                        Fail("the fast lane and the full evaluation fail differently");
                    continue;
                }
                if (full.value.VType() != fast.value.VType()) Fail("the fast lane gives another kind");
                if (full.value.VType() == varDouble) {
                    const double a = full.value.DoubleValue(), b = fast.value.DoubleValue();
                    if (!(a != a && b != b) && std::memcmp(&a, &b, sizeof a) != 0)
                        Fail("the fast lane gives another value");
                } else if (full.value.VType() == varInteger && full.value.IntegerValue() != fast.value.IntegerValue()) {
                    Fail("the fast lane gives another value");
                }
            }
        };
        // Long enough for the code to be translated to machine code; then,
        // midway through a warm binding, a hook set or a declaration deleted,
        // which what runs next must honour.
        compare(kFuzzMachineCode + 2);
        const uint8_t event = Next();
        switch (event % 4) {
            case 1:
                if (!engine_.OnPredefiendFunction()) {
                    engine_.SetOnPredefiendFunction([this](int32_t, const std::string&, const Variant&, Variant&) {
                        ++hookCalls_;  // leaves the result to the built-in
                    });
                    compare(3);
                    engine_.SetOnPredefiendFunction(TOnSystemFunction());
                }
                break;
            case 2:
                if (engine_.Functions().Count() > 0) {
                    engine_.Functions().Delete((event / 4) % engine_.Functions().Count());
                    compare(3);
                }
                break;
            default: break;
        }
        engine_.SetFastLane(fastLane);
    }

    // A value of the script's choice, through the assignment the script
    // chooses: as a value, or through the typed Double and Integer setters
    // (which store in place where they can).
    void Assign(int32_t index, uint8_t pick) {
        try {
            if (index >= engine_.Variables().Count()) return;
            TVariable& variable = engine_.Variables().Item(index);
            const Variant value = MakeValue(pick);
            switch (pick / 32 % 4) {
                case 1: variable.SetAsFloat(VarToDouble(value)); break;
                case 2: variable.SetAsInteger(VarToInt32(value)); break;
                default: variable.SetValue(value); break;
            }
        } catch (const EVariantError&) {
            // A value that does not convert to the variable's stored kind.
        } catch (const EMathError&) {
        } catch (const TClientStop&) {
        } catch (const EExpressionError&) {
            // The variable-changed handler's own compilation (AutoCompile) failed.
        }
    }

    // The views convert on every read; conversion failures are the value
    // model's own (EVariantError, EMathError).
    static void Views(const TResult& result) {
        auto view = [](auto&& read) {
            try {
                read();
            } catch (const EVariantError&) {
            } catch (const EMathError&) {
            }
        };
        view([&] { result.AsString(); });
        view([&] { result.AsFloat(); });
        view([&] { result.AsInteger(); });
        view([&] { result.AsInt64(); });
        view([&] { result.AsCurrency(); });
        view([&] { result.AsBoolean(); });
        view([&] { result.AsHexadecimal(); });
        view([&] { result.AsOctal(); });
    }

    // Runs one engine operation: it may fail only with an engine error (or
    // the client's own exception from the variable-changed handler).
    template <typename F>
    void Engine(F&& operation) {
        try {
            operation();
        } catch (const EExpressionError& e) {
            if (e.Code() <= 0 || e.Pos() < -1 || e.Message().empty()) Fail("malformed engine error");
        } catch (const TClientStop&) {
        } catch (const std::exception& e) {
            Fail(e.what());
        } catch (...) {
            Fail("an exception of an unknown type");
        }
    }

    [[noreturn]] void Fail(const char* what) {
        std::fprintf(stderr, "engine broke its promise on text \"%s\": %s\n", text_.c_str(), what);
        std::abort();
    }

    std::string text_;
    std::vector<uint8_t> script_;
    size_t cursor_ = 0;
    int calls_ = 0;
    int depth_ = 0;
    int notifications_ = 0;
    TFormion engine_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One locale for every run, so that a finding reproduces anywhere.
    platform::PinLocale('.');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzRun(data, size).Run();
    return 0;
}
