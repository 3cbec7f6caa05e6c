#include "uFormion.h"

#include <cmath>

#include "uCompiler.h"
#include "uLaneRun.h"
#include "uProgram.h"
#include "uScanner.h"

namespace quillet {

TFormion::TFormion() { functions_.LoadBuildInFunction(); }

TFormion::~TFormion() = default;

void TFormion::SetExpression(const std::string& text) {
    if (text == expression_) return;  // exact comparison: letter case counts
    expression_ = text;
    ++textGeneration_;
    program_.Clear();
    DropProgram();
    result_->SetValue(Variant());
    if (autoCompile_ && !designMode_) Compile();
}

bool TFormion::Compile() {
    if (IsCompiled()) return true;
    if (IsBlank(expression_)) RaiseError(E_S_EXPRESSIONISNULL, -1, "");
    const uint64_t generation = textGeneration_;
    // Compiled aside and installed only when the text is still the one
    // compiled: a handler run by the compiler may change it.
    TExpQueue program;
    TCompiler(expression_, variables_, functions_, program).Run();
    std::shared_ptr<const TProgram> decoded = DecodeProgram(program, functions_);
    if (generation == textGeneration_) {
        program_.CopyFrom(program);
        DropProgram();
        decoded_ = std::move(decoded);
        lanes_.Attach(decoded_.get());
    }
    return IsCompiled();
}

std::vector<int32_t> TFormion::UsedVariables() const {
    // Read from the postfix program, where a variable is its marker followed
    // by its position: the queue is what compiling stores, whatever lanes
    // the evaluation builds from it.
    std::vector<int32_t> used;
    std::vector<bool> seen;
    for (int32_t i = 0; i + 1 < program_.Count(); ++i) {
        if (ItemCode(program_.At(i)) != tcNumber) continue;
        const Variant& operand = program_.At(++i);
        if (operand.VType() != varInteger || operand.IntegerValue() < 0) continue;
        const auto position = static_cast<size_t>(operand.IntegerValue());
        if (position >= seen.size()) seen.resize(position + 1, false);
        if (seen[position]) continue;
        seen[position] = true;
        used.push_back(operand.IntegerValue());
    }
    return used;
}

void TFormion::EvaluateIfNeeded() {
    if (Stale()) Refresh();
}

// ---- evaluation: a lane where one applies, else the full evaluation ----

Variant TFormion::EvaluateThroughLanes() {
    double number;
    int32_t integer;
    switch (lanes_.Run(number, integer)) {
        case varDouble: return Variant(number);
        case varInteger: return Variant(integer);
        default: return EvaluateFully();
    }
}

void TFormion::Refresh() {
    double number;
    int32_t integer;
    switch (lanes_.Run(number, integer)) {
        case varDouble: result_->SetDouble(number); break;
        case varInteger: result_->SetInteger(integer); break;
        default: return RefreshFully();
    }
    variables_.SetValuesChanged(false);
}

void TFormion::RefreshFully() {
    if (!IsCompiled()) return;
    const uint64_t generation = textGeneration_;
    Variant value = EvaluateFully();
    if (generation != textGeneration_) return;  // a handler changed the text meanwhile
    result_->SetValue(std::move(value));
    variables_.SetValuesChanged(false);
}

void TFormion::DropProgram() {
    lanes_.Attach(nullptr);
    if (!decoded_) return;
    if (runningEvaluations_ > 0)
        retired_.push_back(std::move(decoded_));
    else
        decoded_.reset();
}

Variant TFormion::EvaluateFully() {
    const TProgram* program = decoded_.get();
    if (!program) return Variant();
    struct TRunning {
        TFormion& engine;
        explicit TRunning(TFormion& e) : engine(e) { ++engine.runningEvaluations_; }
        ~TRunning() {
            if (--engine.runningEvaluations_ == 0) engine.retired_.clear();
        }
    } running(*this);
    return Run(*program);
}

void TFormion::RaiseError(int32_t code, int32_t position, std::string_view text) const {
    RaiseParserError(expression_, code, position, text);
}

bool TFormion::IsBlank(std::string_view text) noexcept { return quillet::IsBlank(text); }

void TFormion::VariableChanged() {
    if (!onVariableChanged_) return;
    TNotifyEvent handler = onVariableChanged_;  // the handler may replace the slot
    handler(*this);
}

}  // namespace quillet
