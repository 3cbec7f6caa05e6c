// The compiler: expression text to the postfix program, in one left-to-right
// pass with an operator stack; argument lists are compiled by recursion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "uFunctions.h"
#include "uScanner.h"
#include "uValues.h"
#include "uVariables.h"

namespace quillet {

class TCompiler {
public:
    // Compiles the whole expression into program (which must be empty),
    // calls resolved against the declarations; new names become variables.
    TCompiler(const std::string& expression, TVariables& variables, const TFunctions& functions, TExpQueue& program);
    void Run();

private:
    void CompileText(const TSourceText& text, int32_t* argumentCounter, int32_t nesting);
    // Handles a name token; returns the position after what it consumed.
    int32_t CompileName(const TSourceText& text, const TToken& token, int32_t nesting);
    int32_t CompileCall(const TSourceText& text, int32_t nameStart, int32_t open, int32_t declaration,
                        int32_t nesting);
    void Write(const Variant& item) { program_.Push(item); }
    void WriteCode(uint8_t code) { program_.Push(CodeItem(code)); }

    [[noreturn]] void Raise(int32_t code, int32_t position, std::string_view text) const {
        RaiseParserError(expression_, code, position, text);
    }

    TVariables& variables_;
    const TFunctions& functions_;
    TExpQueue& program_;
    // A copy: handlers that run during compilation may change the engine's text.
    std::string expression_;
    // match_[i] is the position of the ")" closing the "(" at i, or -1.
    std::vector<int32_t> match_;
};

}  // namespace quillet
