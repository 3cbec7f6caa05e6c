// What runs an engine's next evaluation: the full evaluation, or one of the
// program's lanes (see uLaneCode.h), and what that choice rests on. One
// object owns it all for the program in force: the binding of the lanes to
// the variables, the run chosen, the machine code and the count of runs
// towards it, and the refresh that machine code does whole. It chooses in
// one place and forgets in one place: every event that may change what runs
// next (a kind or the membership changed, a hook set, declarations changed,
// the lanes switched off or on, a new program) comes to Forget().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quillet {

struct TProgram;
struct TBoundLanes;
class TVariables;
class TFunctions;
class TResult;
class TVariable;

enum class TLaneRun : uint8_t {
    Unchosen,  // chosen at the next run
    Full,      // no lane: the full evaluation
    Lone,      // the Double lane is a lone value, read where it lies
    Plain,     // the Double lane without calls, powers or kept values: nothing to check, nothing to fail
    Machine,   // the same, translated to machine code
    Guarded,   // the Double lane with those (machine code, where there is some, runs
               // where nothing can be skipped)
    Integer,   // the Integer lane
    MixedPlain,    // Plain over variables some of which hold Integers, their values
                   // converted first, where that gives what the full evaluation gives
    MixedMachine,  // the same, translated to machine code
};

class TLaneState {
public:
    // Machine code's whole refresh, and where a refresh it cannot finish goes;
    // and its value alone (NaN where it cannot finish it).
    using TRefresh = void (*)();
    using TValue = double (*)();
    using TFallback = void (*)(void* engine);

    TLaneState(TVariables& variables, const TFunctions& functions, TResult& result, TFallback fallback,
               void* engine) noexcept;
    ~TLaneState();
    TLaneState(const TLaneState&) = delete;
    TLaneState& operator=(const TLaneState&) = delete;

    // The program in force from now on (null: none); what was bound or
    // translated for the one before goes.
    void Attach(const TProgram* program) noexcept;
    bool Enabled() const noexcept { return enabled_; }
    void SetEnabled(bool on) noexcept {
        enabled_ = on;
        Forget();
    }
    // Whether a built-in hook is set: it sees every call, so no lane calls.
    void SetHooked(bool hooked) noexcept {
        hooked_ = hooked;
        Forget();
    }
    void Forget() noexcept {
        run_ = TLaneRun::Unchosen;
        refresh_ = nullptr;
        value_ = nullptr;
    }
    // The refresh through machine code, where the run chosen has one.
    TRefresh MachineRefresh() const noexcept { return refresh_; }
    // The value through machine code, where that is the whole run chosen.
    TValue MachineValue() const noexcept { return value_; }
    // The lanes' value for this run (defined in uLaneRun.h): its kind
    // (varDouble in `number`, varInteger in `integer`), or varEmpty where no
    // lane applies (a fault, an overflow, a non-finite value, kinds no lane
    // takes) and the full evaluation must decide and report. It runs no
    // client code: nothing can change under it.
    inline uint16_t Run(double& number, int32_t& integer) noexcept;
    // The run chosen now (choosing it if need be); for tests.
    TLaneRun Chosen() noexcept;
    // After how many runs under one binding code is translated to machine
    // code: 0 (the default) when it pays by the code's size, else that many.
    int32_t MachineCodeAfterRuns() const noexcept { return machineCodeAfterRuns_; }
    void SetMachineCodeAfterRuns(int32_t runs) noexcept;

    // For the row evaluation (uEvaluateRows.cpp). The variables the Double
    // lane reads (resolutions, in the lane's order), where the next run is
    // the Double lane and it runs no client code; an empty span otherwise.
    std::span<const TVariable* const> RowVariables() noexcept;
    // Makes up to `loops` row loops ready, one per thread, for a call of
    // `rows` rows: where none is made yet, only when the rows make
    // translating pay (see MachineCodeAfterRuns). How many are ready.
    size_t RowLoops(size_t loops, size_t rows) noexcept;
    // Runs rows [begin, end) on row loop `loop`, each variable's cells from
    // `columns` (by lane variable, from row 0), row r's value to out[r -
    // begin]; returns the first row it could not give exactly, or end.
    // Loops of distinct numbers may run at once on different threads.
    size_t RunRowLoop(size_t loop, const double* const* columns, double* out, size_t begin, size_t end) const noexcept;
    // The Integer lane's value for the variables as they stand, where it is
    // the lane that runs; INT64_MIN where the full evaluation must decide.
    int64_t RunIntegerRow() noexcept;

private:
    void Choose() noexcept;
    // Binds with the lane variables in `converting` (bits by lane position)
    // read through Doubles converted from their Integers.
    bool Bind(uint64_t converting);
    void Translate() noexcept;
    // The runs after which code is translated (see MachineCodeAfterRuns).
    int32_t Threshold() const noexcept;
    // Counts a run of code that may be translated; translates when due.
    inline void Counted() noexcept;
    // The Integers of a mixed binding, as the Doubles its code reads.
    inline void Convert() noexcept;

    TVariables& variables_;
    const TFunctions& functions_;
    TResult& result_;
    TFallback fallback_;
    void* engine_;
    const TProgram* program_ = nullptr;
    std::unique_ptr<TBoundLanes> bound_;  // for program_, made at the first choice
    TLaneRun run_ = TLaneRun::Unchosen;
    TRefresh refresh_ = nullptr;
    TValue value_ = nullptr;
    bool enabled_ = true;
    bool hooked_ = false;
    int32_t machineCodeAfterRuns_ = 0;
};

}  // namespace quillet
