// A small program on the installed Quillet engine: it compiles a formula
// once, implements a custom function through the engine's event, assigns the
// variables in a loop and prints each result or error.
#include <quillet/uFormion.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>

namespace {

// Engine messages of syntax errors carry a second line ("\r\nPos: 7").
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

void PrintError(const quillet::EExpressionError& e) {
    std::cout << "error " << e.Code() << " at " << e.Pos() << ": " << OneLine(e.Message()) << "\n";
}

}  // namespace

int main() {
    // One engine per thread; it owns the text, the program, the variables,
    // the declarations and the last result.
    quillet::TFormion engine;

    // Clamp(x, low, high): exactly three arguments, computed by the handler.
    engine.Functions().Add("Clamp", 3, true);
    engine.SetOnCustomFunction([](int32_t inIndex, const std::string& inFunctionName,
                                  const quillet::Variant& inArgArray, quillet::Variant& Result) {
        (void)inIndex;
        const quillet::TVariantArray& args = inArgArray.ArrayValue();
        if (inFunctionName == "Clamp") {
            const double x = quillet::VarToDouble(args[0]);
            const double low = quillet::VarToDouble(args[1]);
            const double high = quillet::VarToDouble(args[2]);
            Result = quillet::Variant(std::clamp(x, low, high));
        }
        // Leaving Result Empty makes the call fail with E_C_FUNCTIONERROR.
    });

    // Compile once: every new name becomes a variable.
    engine.SetExpression("Clamp(Price * Qty, 0, 1000) / Qty + Sqrt(Qty)");
    try {
        engine.Compile();
    } catch (const quillet::EExpressionError& e) {
        PrintError(e);
        return 1;
    }
    quillet::TVariable& price = *engine.Variables().Find("Price");
    quillet::TVariable& qty = *engine.Variables().Find("Qty");

    // Evaluate many: each assignment marks the cached result stale.
    const double quantities[] = {1, 4, 16, 0};
    for (double q : quantities) {
        price.SetAsFloat(75.5);
        qty.SetAsFloat(q);
        std::cout << "Qty = " << q << ": ";
        try {
            std::cout << engine.Result().AsString() << "\n";
        } catch (const quillet::EExpressionError& e) {
            PrintError(e);  // 0 / 0 here: an evaluation error, position -1
        }
    }

    // A syntax error names its code and the character position.
    engine.SetExpression("Price * (Qty + 1");
    try {
        engine.Compile();
    } catch (const quillet::EExpressionError& e) {
        PrintError(e);
    }
    return 0;
}
