// The lane state's run, inline where the engine evaluates, and the lanes
// bound to an engine's variables (see uLaneState.h).
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "uLaneCode.h"
#include "uLaneState.h"
#include "uMachineCode.h"
#include "uProgram.h"

namespace quillet {

class TVariable;

// How many runs under one binding make translating a lane's code to
// machine code pay: translating costs microseconds (more for more code) and
// saves nanoseconds a run (more for more code), so about a thousand runs of
// any program; a program evaluated a few dozen times is not worth it.
constexpr int32_t MachineCodeAfterRuns(size_t instructions) {
    return 1024 + static_cast<int32_t>(instructions < 4096 ? instructions : 4096);
}

// A row loop (see TRowMachineCode): the Double lane's code with its
// variables' operands moved to cells of its own register file, translated,
// for one thread of a row evaluation.
struct TRowLoop {
    std::vector<double> file;  // laid out by `layout`; never resized (the code holds its address)
    TRowLoopLayout layout;
    TRowMachineCode machine;
};

// A program's lanes bound to an engine's variables: the code with its
// operands' addresses, the register files the runs write, what the parts
// that keep their values saw last, and the machine code made for them.
struct TBoundLanes {
    uint64_t membership = 0;  // the variables' membership the binding was made under
    bool complete = false;    // every variable the lanes read was there
    std::vector<const TVariable*> variables;  // the resolutions: their own state is what is read
    std::vector<double> doubleRegisters;      // constants, temporaries, kept values, machine code's two
    std::vector<TDoubleInstruction> doubles;  // with the skips, where the lane keeps values
    std::vector<TDoubleInstruction> straight; // without them (empty where there are none)
    std::vector<int32_t> integerRegisters;
    std::vector<TIntegerInstruction> integers;
    std::vector<uint64_t> seen;  // the variables' bits at the last run
    bool keptReady = false;      // the kept values are good: the last run completed
    // The lane variables bound through a converted Double (bits by lane
    // position), where they are, and whether the Double lane then gives what
    // the full evaluation gives.
    uint64_t integerVariables = 0;
    std::vector<double> converted;
    struct TConversion {
        const int32_t* from;
        double* to;
    };
    std::vector<TConversion> conversions;
    bool exactOverIntegers = false;
    TMachineCode machine;
    int32_t untilMachine = 0;
    // The row loops made under this binding, one per thread that ran rows;
    // none are tried again under it once one could not be made.
    std::vector<std::unique_ptr<TRowLoop>> rowLoops;
    bool rowLoopsFailed = false;
};

// The lanes' own arithmetic, shared by the runs and the folding of constant
// parts, so a folded value has the very bits the instruction gives.
inline double LaneSquare(double x) { return static_cast<double>(static_cast<long double>(x) * x); }
inline double LanePercent(double x) { return x / 100; }
// The Integer lane's unary operations: NOT, and negation with the most
// negative value unchanged (as the Integer rule negates).
inline int32_t LaneNegate(int32_t a) { return static_cast<int32_t>(0u - static_cast<uint32_t>(a)); }
inline int32_t LaneNot(int32_t a) { return ~a; }
// A built-in on Double arguments through its general form; throws where the
// result is no Double.
double ComputeDoubleBuildIn(int32_t functionID, const double* args, int32_t count);

// The runs (uLaneRun.cpp). A Double run gives NaN where a checked value
// was not finite; an Integer run gives kIntegerBail where the full
// evaluation must decide.
double RunPlainDoubleLane(const TDoubleInstruction* code) noexcept;
double RunGuardedDoubleLane(TBoundLanes& lanes, const TDoubleLaneCode& lane) noexcept;
constexpr int64_t kIntegerBail = INT64_MIN;
int64_t RunIntegerLane(const TIntegerInstruction* code) noexcept;

inline void TLaneState::Convert() noexcept {
    for (const TBoundLanes::TConversion& c : bound_->conversions) *c.to = *c.from;
}

inline void TLaneState::Counted() noexcept {
    if (__builtin_expect(--bound_->untilMachine == 0, 0)) Translate();
}

__attribute__((always_inline)) inline uint16_t TLaneState::Run(double& number, int32_t& integer) noexcept {
    if (__builtin_expect(run_ == TLaneRun::Unchosen, 0)) Choose();
    switch (run_) {
        case TLaneRun::Machine: number = bound_->machine.Run(); break;
        case TLaneRun::Lone:
            number = *bound_->doubles.front().x;
            Counted();  // machine code stores it straight into the result
            return varDouble;  // what the full evaluation gives too, a non-finite value included
        case TLaneRun::Integer: {
            const int64_t value = RunIntegerLane(bound_->integers.data());
            if (value == kIntegerBail) return varEmpty;
            integer = static_cast<int32_t>(value);
            return varInteger;
        }
        case TLaneRun::Guarded:
            number = RunGuardedDoubleLane(*bound_, program_->doubles);
            Counted();
            break;
        case TLaneRun::Plain:
            number = RunPlainDoubleLane(bound_->doubles.data());
            Counted();
            break;
        case TLaneRun::MixedMachine:
            Convert();
            number = bound_->machine.Run();
            break;
        case TLaneRun::MixedPlain:
            Convert();
            number = RunPlainDoubleLane(bound_->doubles.data());
            Counted();
            break;
        default: return varEmpty;
    }
    return std::isfinite(number) ? varDouble : varEmpty;
}

}  // namespace quillet
