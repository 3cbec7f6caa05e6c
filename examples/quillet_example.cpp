// A small program on the installed Quillet engine: it compiles a formula
// once, implements a custom function through the engine's event, assigns the
// variables in a loop and prints each result or error, then walks the
// engine's collections, shows what a failed assignment leaves, evaluates the
// formula over a table in one call and lists the variables a second formula
// reads.
#include <quillet/uFormion.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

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
    // Find gives nullptr for a name the text does not use (any letter case matches).
    quillet::TVariable* price = engine.Variables().Find("Price");
    quillet::TVariable* qty = engine.Variables().Find("qty");
    if (!price || !qty) {
        std::cout << "the formula does not use Price and Qty\n";
        return 1;
    }

    // Evaluate many: each assignment marks the cached result stale.
    const double quantities[] = {1, 4, 16, 0};
    for (double q : quantities) {
        price->SetAsFloat(75.5);
        qty->SetAsFloat(q);
        std::cout << "Qty = " << q << ": ";
        try {
            std::cout << engine.Result().AsString() << "\n";
        } catch (const quillet::EExpressionError& e) {
            PrintError(e);  // 0 / 0 here: an evaluation error, position -1
        }
    }

    // A value that cannot be stored changes nothing: the variable keeps its
    // old value, and the exception says why.
    try {
        qty->SetValue(quillet::Variant("a dozen"));
    } catch (const quillet::EVariantError& e) {
        std::cout << "Qty keeps " << qty->AsFloat() << ": " << e.what() << "\n";
    }

    // A walk visits the variables in their positions, in the order the
    // compiler met the names.
    for (const quillet::TVariable& variable : engine.Variables())
        std::cout << variable.Index() << ": " << variable.Name() << " = " << variable.AsFloat() << "\n";

    // Add does not look for the name: a second "PRICE" shares the value of
    // the first one (its resolution), and adding it set that value to Null.
    // Call Find first and add only when it gives nullptr.
    quillet::TVariable& twin = engine.Variables().Add("PRICE");
    twin.SetAsFloat(80);
    const quillet::TVariable& shared = engine.Variables().Variable(twin.Index());
    std::cout << twin.Name() << " at " << twin.Index() << " shares the value of " << shared.Name() << " at "
              << shared.Index() << ": " << price->AsFloat() << "\n";

    // The declarations: the 102 built-ins first, then the custom ones.
    for (const quillet::TFunction& function : engine.Functions())
        if (!function.IsBuildInFunction())
            std::cout << "custom function " << function.Name() << " at " << function.Index() << ", "
                      << function.Argc() << " arguments\n";

    // A whole table in one call: each column feeds the variable of its name,
    // the results fill a column, and a failed row is listed while the others run.
    const double prices[] = {75.5, 80, 12.25};
    const int32_t counts[] = {4, 0, 16};
    const quillet::TColumn columns[] = {{"Price", prices}, {"Qty", counts}};
    std::vector<double> totals(3);
    const quillet::TRowReport report = quillet::EvaluateRows(engine, columns, totals);
    std::cout << "totals " << totals[0] << ", " << totals[2] << "\n";
    for (const quillet::TRowError& e : report.Errors)
        std::cout << "row " << e.Row << ": error " << e.Code << " at " << e.Pos << ": " << e.Message << "\n";
    std::cout << "Qty holds " << qty->AsFloat() << ", the last row's\n";

    // A second formula in the same engine: the collection still holds the
    // first one's variables, and UsedVariables() gives those the program reads.
    engine.SetExpression("Price * Rate");
    engine.Compile();
    std::cout << "Price * Rate reads";
    for (int32_t position : engine.UsedVariables())
        std::cout << " " << engine.Variables().Item(position).Name();
    std::cout << " of " << engine.Variables().Count() << " variables\n";

    // A syntax error names its code and the character position.
    engine.SetExpression("Price * (Qty + 1");
    try {
        engine.Compile();
    } catch (const quillet::EExpressionError& e) {
        PrintError(e);
    }
    return 0;
}
