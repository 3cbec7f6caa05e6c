// The expression engine as one object: it owns the expression text, the
// compiled postfix program, the variables, the function declarations and the
// result, and drives compilation and evaluation. This is the chief header:
// including it gives the whole engine.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "uBuildInTable.h"
#include "uBuildIns.h"
#include "uErrors.h"
#include "uFunctions.h"
#include "uLaneState.h"
#include "uResult.h"
#include "uRows.h"
#include "uValues.h"
#include "uVariables.h"

namespace quillet {

class TFormion;
struct TProgram;

// Event types. A slot holds a callable bound to its receiver, or nothing.
using TOnCustomFunction = std::function<void(int32_t inIndex, const std::string& inFunctionName,
                                             const Variant& inArgArray, Variant& Result)>;
using TOnSystemFunction = std::function<void(int32_t inFunctionID, const std::string& inFunctionName,
                                             const Variant& inArgArray, Variant& Result)>;
using TNotifyEvent = std::function<void(TFormion& Sender)>;

class TFormion : private TVariablesListener, private TFunctionsListener {
    friend struct TRowAccess;  // the row evaluation's fast loops (uEvaluateRows.cpp)

public:
    // Function calls nest by recursion in the compiler; deeper texts fail
    // with E_R_SYSTEMERROR instead of exhausting the stack.
    static constexpr int32_t kMaxCallNesting = quillet::kMaxCallNesting;

    TFormion();
    ~TFormion();
    TFormion(const TFormion&) = delete;
    TFormion& operator=(const TFormion&) = delete;

    // ---- properties ----
    bool AutoCompile() const noexcept { return autoCompile_; }
    void SetAutoCompile(bool v) noexcept { autoCompile_ = v; }
    const std::string& Expression() const noexcept { return expression_; }
    void SetExpression(const std::string& text);
    TFunctions& Functions() noexcept { return functions_; }
    TVariables& Variables() noexcept { return variables_; }
    void SetVariables(const TVariables& source) { variables_.CopyFrom(source); }
    bool Obliged() const noexcept { return obliged_; }
    void SetObliged(bool v) noexcept { obliged_ = v; }
    bool EnableInt64() const noexcept { return enableInt64_; }
    void SetEnableInt64(bool v) noexcept { enableInt64_ = v; }
    const TOnCustomFunction& OnCustomFunction() const noexcept { return onCustomFunction_; }
    void SetOnCustomFunction(TOnCustomFunction f) { onCustomFunction_ = std::move(f); }
    const TNotifyEvent& OnVariableChanged() const noexcept { return onVariableChanged_; }
    void SetOnVariableChanged(TNotifyEvent f) {
        onVariableChanged_ = std::move(f);
        variables_.SetNotifying(static_cast<bool>(onVariableChanged_));
    }
    const TOnSystemFunction& OnPredefiendFunction() const noexcept { return onPredefiendFunction_; }
    void SetOnPredefiendFunction(TOnSystemFunction f) {
        onPredefiendFunction_ = std::move(f);
        lanes_.SetHooked(static_cast<bool>(onPredefiendFunction_));  // a hook sees every call
    }
    // Evaluates first when the cached value is stale (never in design mode).
    TResult& Result() {
        if (__builtin_expect(Stale(), 1) && __builtin_expect(!designMode_, 1)) {
            if (const TLaneState::TRefresh refresh = lanes_.MachineRefresh())
                refresh();
            else
                Refresh();
        }
        return *result_;
    }
    // The result holder as it stands, without evaluating. Shared, so a view
    // of it outside the engine can never read it after the engine is gone.
    std::shared_ptr<const TResult> ResultHolder() const noexcept { return result_; }
    // The design-mode state of a hosting form designer; false unless set.
    bool DesignMode() const noexcept { return designMode_; }
    void SetDesignMode(bool v) noexcept { designMode_ = v; }

    // ---- operations ----
    bool Compile();
    bool IsCompiled() const noexcept { return !program_.IsEmpty(); }
    void EvaluateIfNeeded();
    // Runs the compiled program; reads and writes nothing of the result holder.
#if defined(__clang__)
    __attribute__((no_sanitize("function")))  // machine code carries no type signature to check
#endif
    Variant Evaluate() {
        if (const TLaneState::TValue value = lanes_.MachineValue()) {
            const double number = value();
            if (__builtin_expect(std::isfinite(number), 1)) return Variant(number);
        }
        return EvaluateThroughLanes();
    }
    [[noreturn]] void RaiseError(int32_t code, int32_t position, std::string_view text) const;
    static bool IsBlank(std::string_view text) noexcept;

    // The lanes (the program over plain numbers, and its machine code) are
    // on by default; tests turn them off to check that they give exactly
    // what the full evaluation gives.
    bool FastLane() const noexcept { return lanes_.Enabled(); }
    void SetFastLane(bool v) noexcept { lanes_.SetEnabled(v); }
    // What runs the next evaluation; for tests.
    TLaneRun LaneRun() noexcept { return lanes_.Chosen(); }
    // After how many evaluations under the same variables a lane's code is
    // translated to machine code: 0 (the default) when it pays, by the
    // code's size (about a thousand); tests set fewer.
    int32_t MachineCodeAfterRuns() const noexcept { return lanes_.MachineCodeAfterRuns(); }
    void SetMachineCodeAfterRuns(int32_t runs) noexcept { lanes_.SetMachineCodeAfterRuns(runs); }

    // The compiled postfix program (empty when nothing is compiled).
    const TExpQueue& Program() const noexcept { return program_; }
    // The positions in Variables() of the variables the compiled program
    // reads, each once, in the order it first reads them; empty when nothing
    // is compiled. The program holds positions, not names: once variables
    // are deleted or inserted these may name others, or none, until the text
    // is compiled again.
    std::vector<int32_t> UsedVariables() const;

    // Raised by the variables after every assignment.
    void VariableChanged() override;

private:
    void KindsChanged() noexcept override { lanes_.Forget(); }
    void DeclarationsChanged() noexcept override { lanes_.Forget(); }
    // Whether the result holder needs a new evaluation.
    bool Stale() const noexcept {
        return __builtin_expect(variables_.ValuesChanged(), 1) || obliged_ || result_->IsNull();
    }
    // Evaluates now into the result holder: a lane where one applies.
    void Refresh();
    void RefreshFully();
    Variant EvaluateFully();
    Variant EvaluateThroughLanes();
    Variant Run(const TProgram& program);
    void CallFunction(int32_t position, Variant* args, int32_t count, Variant& result);

    bool autoCompile_ = false;
    std::string expression_;
    TVariables variables_{this};
    TFunctions functions_{this};
    TOnCustomFunction onCustomFunction_;
    TOnSystemFunction onPredefiendFunction_;
    bool obliged_ = false;
    TNotifyEvent onVariableChanged_;
    std::shared_ptr<TResult> result_ = std::make_shared<TResult>();
    TExpQueue program_;
    bool enableInt64_ = false;
    bool designMode_ = false;

    // The program decoded for the evaluation loop. While evaluations run, a
    // program replaced by a handler is retired instead of freed, so nothing
    // they still read goes away (cheaper than counting references per run).
    std::shared_ptr<const TProgram> decoded_;
    // Machine code hands a refresh it cannot finish over to this.
    static void RefreshFrom(void* engine) { static_cast<TFormion*>(engine)->Refresh(); }
    // What runs the next evaluation of decoded_.
    TLaneState lanes_{variables_, functions_, *result_, RefreshFrom, this};
    std::vector<std::shared_ptr<const TProgram>> retired_;
    int32_t runningEvaluations_ = 0;
    void DropProgram();
    // Bumped by every change of the text, so a compilation or evaluation
    // that a handler overtook does not store a stale program or result.
    uint64_t textGeneration_ = 0;
    // A value stack reused by evaluations that are not nested.
    std::vector<Variant> stackPool_;
    bool stackBusy_ = false;
};

}  // namespace quillet
