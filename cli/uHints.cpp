#include "uHints.h"

#include <algorithm>
#include <iterator>

#include "uErrors.h"

namespace quillet::cli {

namespace {

// The byte at i, or 0 outside the text.
char At(std::string_view text, int64_t i) {
    return i >= 0 && static_cast<size_t>(i) < text.size() ? text[static_cast<size_t>(i)] : '\0';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || IsDigit(c); }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The last byte before i that is no blank, or 0.
char BeforeBlanks(std::string_view text, int64_t i) {
    while (--i >= 0 && IsBlank(At(text, i))) {
    }
    return At(text, i);
}

// The name that starts at i (not one that i stands inside), or an empty view.
std::string_view NameAt(std::string_view text, int64_t i) {
    if (!IsNameStart(At(text, i)) || IsNameChar(At(text, i - 1)))
        return {};
    int64_t end = i;
    while (IsNameChar(At(text, end)))
        ++end;
    return text.substr(static_cast<size_t>(i), static_cast<size_t>(end - i));
}

// The byte after the name at i and any blanks, or 0.
char AfterName(std::string_view text, int64_t i) {
    i += static_cast<int64_t>(NameAt(text, i).size());
    while (IsBlank(At(text, i)))
        ++i;
    return At(text, i);
}

bool SameName(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// ---- Recognisers: each looks at the failure where the engine points ----

// "3,5": a comma between digits, where the engine refused it, or in a call
// that got one argument too many from it.
bool DecimalComma(const TFailure& f, std::string_view) {
    if (f.code == E_S_INVALIDCHAR)
        return At(f.text, f.pos) == ',' && IsDigit(At(f.text, f.pos - 1)) && IsDigit(At(f.text, f.pos + 1));
    if (f.code != E_S_UNWANTEDARGUMENTS)
        return false;
    for (size_t i = 1; i + 1 < f.text.size(); ++i)
        if (f.text[i] == ',' && IsDigit(f.text[i - 1]) && IsDigit(f.text[i + 1]))
            return true;
    return false;
}

// "2 ** 3": the second star is the character refused.
bool DoubleStar(const TFailure& f, std::string_view) {
    return f.code == E_S_INVALIDCHAR && At(f.text, f.pos) == '*' && BeforeBlanks(f.text, f.pos) == '*';
}

// "10 % 3": after a per cent sign, which completes its operand, another
// operand is refused.
bool PercentAsModulus(const TFailure& f, std::string_view) {
    const char c = At(f.text, f.pos);
    return f.code == E_S_INVALIDCHAR && BeforeBlanks(f.text, f.pos) == '%' &&
           (IsNameChar(c) || c == '.' || c == '(' || c == '$');
}

// "'abc'": a quote where an operand or operator should stand.
bool Quote(const TFailure& f, std::string_view) {
    const char c = At(f.text, f.pos);
    return (f.code == E_S_INVALIDCHAR || f.code == E_S_INVALIDIDENTIFIER) && (c == '"' || c == '\'');
}

// "sqrt 16": a function's name that no "(" follows (not "Sqrt()", whose
// error points inside the parentheses).
bool NoParentheses(const TFailure& f, std::string_view) {
    return f.code == E_S_NOTENOUGHARGUMENTS && !NameAt(f.text, f.pos).empty() &&
           AfterName(f.text, f.pos) != '(';
}

// "log(10)": a call of a name that people know from elsewhere.
bool KnownElsewhere(const TFailure& f, std::string_view name) {
    return f.code == E_S_FUNCTIONNOTDEFINED && SameName(NameAt(f.text, f.pos), name);
}

// "mod(7, 3)": an operator word where an operand should stand.
bool OperatorAsFunction(const TFailure& f, std::string_view name) {
    return f.code == E_S_INVALIDCHAR && SameName(NameAt(f.text, f.pos), name);
}

// The first row that recognises a failure gives its hint. The rows about
// names are those of "Looking for a function you know from elsewhere" in
// docs/functions.md whose name fails in Quillet.
constexpr THint kHints[] = {
    {DecimalComma, "", "3,5 * 2",
     "a number's decimal point is '.' (3.5), whatever the locale; ',' separates a function's arguments"},
    {DoubleStar, "", "2 ** 10", "the power operator is ^: 2 ^ 10"},
    {PercentAsModulus, "", "10 % 3",
     "% is per cent (50% is 0.5); the remainder of a division is the operator MOD: 10 MOD 3"},
    {Quote, "", "\"abc\"", "the language has numbers and no texts: quotes cannot stand in an expression"},
    {NoParentheses, "", "sqrt 16", "a function takes its arguments in parentheses, as in Sqrt(16)"},
    {KnownElsewhere, "avg", "avg(2, 4, 9)", "the arithmetic mean is Mean(2, 4, 9)"},
    {KnownElsewhere, "average", "Average(2, 4, 9)", "the arithmetic mean is Mean(2, 4, 9)"},
    {KnownElsewhere, "log", "log(100)",
     "Ln(x) is the natural logarithm, Log10(x) the one to base 10, LogN(b, x) to base b"},
    {KnownElsewhere, "power", "power(2, 10)",
     "x to the power y is x ^ y or Pow(x, y); IntPow(x, n) for a whole n"},
    {KnownElsewhere, "fact", "fact(5)",
     "no factorial is built in: write the product, 5 * 4 * 3 * 2 * 1, or declare a custom function"},
    {KnownElsewhere, "factorial", "factorial(5)",
     "no factorial is built in: write the product, 5 * 4 * 3 * 2 * 1, or declare a custom function"},
    {KnownElsewhere, "ceiling", "ceiling(2.1)", "rounding up is Ceil(x)"},
    {KnownElsewhere, "atan2", "atan2(1, 1)", "the angle of a point is ArcTan2(y, x), y first"},
    {KnownElsewhere, "asin", "asin(1)", "the arc sine is ArcSin(x)"},
    {KnownElsewhere, "acos", "acos(0)", "the arc cosine is ArcCos(x)"},
    {KnownElsewhere, "atan", "atan(1)", "the arc tangent is ArcTan(x)"},
    {KnownElsewhere, "rand", "rand()",
     "Random() draws a number in [0, 1), Random(n) a whole number in [0, n)"},
    {OperatorAsFunction, "mod", "mod(7, 3)", "MOD is an operator, between its operands: 7 MOD 3"},
    {OperatorAsFunction, "div", "div(7, 2)", "DIV is an operator, between its operands: 7 DIV 2"},
};

}  // namespace

std::span<const THint> Hints() { return kHints; }

std::string_view HintFor(const TFailure& failure) {
    const auto row = std::find_if(std::begin(kHints), std::end(kHints),
                                  [&](const THint& hint) { return hint.recognise(failure, hint.name); });
    return row == std::end(kHints) ? std::string_view() : row->text;
}

}  // namespace quillet::cli
