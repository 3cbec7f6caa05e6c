/*
 * Translates expression text into a queue of postfix items in one left-to-right pass. CompileText
 * reads tokens, writes operands straight to the program and holds most operators on a local stack
 * until what follows shows where they belong. Names go through CompileName and calls through
 * CompileCall, which runs CompileText again on the argument text with a fresh stack. One state
 * variable remembers what was read last; it decides whether a sign is unary and whether a token
 * may stand where it does. Errors leave as exceptions through Raise.
 */
#include "uCompiler.h"

namespace quillet {

namespace {

// States after which an operand is expected / an operand is complete.
constexpr bool OperandExpected(uint8_t state) noexcept {
    // The range test leans on the numeric order of the codes: a binary operator numbered outside
    // tcPower to tcOpen would make the operand after it an error.
    return state == tcNegate || state == tcNot || (state >= tcPower && state <= tcOpen);
}
constexpr bool OperandComplete(uint8_t state) noexcept { return state == tcNumber || state == tcClose; }

// The highest code a binary operator pops before it is pushed: its level.
constexpr uint8_t PopLimit(uint8_t code) noexcept {
    // Lower codes bind tighter, so the tests run in ascending order. In 2+3*4 the * has the limit
    // tcShl, which leaves + on the stack and gives 2 3 4 * +; in 8-3-2 the second - has the limit
    // tcXor, pops the first and so groups to the left.
    if (code <= tcShl) return tcShl;   // multiplicative: * DIV / MOD AND SHR SHL
    if (code <= tcXor) return tcXor;   // additive: + - OR XOR
    return tcLess;                     // relational: = >= <= <> > <
}

// Returns 0 for anything but a byte item. The popping loop in CompileText tests IsEmpty first,
// because 0 would pass its limit.
uint8_t Top(TExpStack& stack) {
    Variant top;
    stack.SafePeek(top);
    return top.VType() == varByte ? top.ByteValue() : 0;
}

}  // namespace

TCompiler::TCompiler(const std::string& expression, TVariables& variables, const TFunctions& functions,
                     TExpQueue& program)
    : variables_(variables), functions_(functions), program_(program), expression_(expression) {
    // Matching parentheses once for the whole text: every parenthesis counts
    // whatever its context, so a call's closing one is found without rescanning.
    match_.assign(expression_.size(), -1);
    // Positions of the parentheses still open, innermost last. In "f((a)" the ")" at 4 pairs with
    // the "(" at 2 and match_[1] stays -1; a stray ")" is passed over here and left to the depth
    // count in CompileText.
    std::vector<int32_t> open;
    for (int32_t i = 0; i < static_cast<int32_t>(expression_.size()); ++i) {
        if (expression_[static_cast<size_t>(i)] == '(') {
            open.push_back(i);
        } else if (expression_[static_cast<size_t>(i)] == ')' && !open.empty()) {
            match_[static_cast<size_t>(open.back())] = i;
            open.pop_back();
        }
    }
}

void TCompiler::Run() {
    // The null counter makes a comma outside a call's arguments an error. If compiling throws,
    // items already written and variables already added stay.
    TSourceText text{expression_, 0, static_cast<int32_t>(expression_.size()), false};
    CompileText(text, nullptr, 0);
}

void TCompiler::CompileText(const TSourceText& text, int32_t* argumentCounter, int32_t nesting) {
    TExpStack stack;
    stack.Push(Variant::Byte(tcOpen));  // the bottom sentinel
    uint8_t state = tcOpen;
    int32_t depth = 0;
    const int32_t n = text.Length();

    auto fail = [&](int32_t code, int32_t at) { Raise(code, text.Absolute(at), ""); };
    auto requireExpected = [&](int32_t at) {
        if (!OperandExpected(state)) fail(E_S_INVALIDCHAR, at);
    };
    auto requireComplete = [&](int32_t at) {
        if (!OperandComplete(state)) fail(E_S_INVALIDCHAR, at);
    };
    // Prefix operators and "^" attach to the operand just completed.
    auto flush = [&]() {
        // Takes one operator at most. In -2^2 the sign is written right after the first 2, so the
        // result is 4; in 2^-2 only the sign goes out and ^ waits for a later pop.
        uint8_t top = Top(stack);
        if (top == tcNegate || top == tcNot || top == tcPower) {
            Variant dropped;
            stack.Pop(dropped);
            WriteCode(top);
        }
    };
    // Writes the operators above the nearest tcOpen and removes that marker too. On an empty stack
    // it does nothing, which the end of an argument list relies on.
    auto unwind = [&]() {
        Variant item;
        while (!stack.IsEmpty()) {
            stack.Pop(item);
            if (item.ByteValue() == tcOpen) break;
            WriteCode(item.ByteValue());
        }
    };

    TToken token;
    int32_t pos = 0;
    while (NextToken(text, pos, token)) {
        const int32_t s = token.start;
        pos = token.end;
        uint8_t code = token.code;

        if (token.isNumber) {
            requireExpected(s);
            TLiteral literal = ReadNumericLiteral(text, s);
            if (literal.status == TLiteral::BadFormat)
                Raise(E_S_NUMERICFORMAT, text.Absolute(s), text.Slice(s, literal.end));
            if (literal.status == TLiteral::OutOfRange)
                Raise(E_R_SYSTEMERROR, text.Absolute(s),
                                   "Numeric constant '" + text.Slice(s, literal.end) +
                                       "' is beyond the range of floating point numbers");
            Write(literal.value);
            flush();
            state = tcNumber;
            pos = literal.end;
            continue;
        }

        switch (code) {
            case tcPi:
            case tcE:
            case tcMaxInt:
            case tcEndOfPeriod:
            case tcStartOfPeriod:
                requireExpected(s);
                switch (code) {
                    case tcPi: Write(Variant(3.141592653589793)); break;
                    case tcE: Write(Variant(2.718281828459045)); break;
                    case tcMaxInt: Write(Variant(int32_t(2147483647))); break;
                    case tcEndOfPeriod: Write(Variant::ShortInt(0)); break;
                    default: Write(Variant::ShortInt(1)); break;
                }
                flush();
                state = tcNumber;
                break;
            case tcTrue:
            case tcFalse:
                requireExpected(s);
                // flush is not used here, so in "-True" the sign stays on the stack until a later
                // pop.
                Write(Variant(code == tcTrue));
                // Only a pending NOT binds to a Boolean literal here.
                if (Top(stack) == tcNot) {
                    Variant dropped;
                    stack.Pop(dropped);
                    WriteCode(tcNot);
                }
                state = tcNumber;
                break;
            case tcNot:
                requireExpected(s);
                state = tcNot;
                stack.Push(Variant::Byte(tcNot));
                break;
            case tcPower:
                requireComplete(s);
                state = tcPower;
                stack.Push(Variant::Byte(tcPower));
                break;
            case tcPercent:
                requireComplete(s);
                // The operand is already in the program, so a postfix operator need not wait on
                // the stack.
                WriteCode(tcPercent);
                state = tcNumber;
                break;
            case tcOpen:
                requireExpected(s);
                ++depth;
                state = tcOpen;
                stack.Push(Variant::Byte(tcOpen));
                break;
            case tcClose:
                // Tested before completeness, so a stray ")" is reported as a missing "(" even
                // where an operand was due.
                if (--depth < 0) fail(E_S_MISSINGLEFT, s);
                requireComplete(s);
                // No flush follows, so a sign before the parenthesis keeps waiting: -(2)^2 is
                // written as 2 2 ^ and then the negation, giving -4.
                unwind();
                state = tcClose;
                break;
            case tcComma:
                if (!argumentCounter) fail(E_S_INVALIDCHAR, s);
                requireComplete(s);
                // Arguments are counted by the comma after them, the last one by the separator
                // that ends the text CompileCall passes.
                ++*argumentCounter;
                unwind();
                // The separator closes one argument and opens the next.
                if (s == n - 1) {
                    // End of the list: unwind has already taken the marker, and tcClose lets the
                    // final completeness test pass.
                    state = tcClose;
                } else {
                    // A fresh marker bounds the next argument. If that one is empty, as in
                    // "f(1,)", the next separator fails as an invalid character.
                    state = tcOpen;
                    stack.Push(Variant::Byte(tcOpen));
                }
                break;
            case tcNumber:
            case tcNegate:
                requireExpected(s);
                // Numbers were handled above, so both codes lead to a name here. The flush
                // afterwards binds a sign to the variable or to the whole call's result.
                pos = CompileName(text, token, nesting);
                flush();
                state = tcNumber;
                break;
            default:
                if ((code == tcPlus || code == tcMinus) && OperandExpected(state)) {
                    // A run of signs and blanks: an odd number of "-" negates.
                    int32_t minus = 0, i = s;
                    // In 1---2 the first - is binary and the other two cancel, giving 1-2. An even
                    // run pushes nothing and leaves the state still expecting an operand.
                    for (; i < n; ++i) {
                        char c = text.At(i);
                        if (c == '-')
                            ++minus;
                        else if (c != '+' && !IsBlankChar(c))
                            break;
                    }
                    pos = i;
                    if (minus % 2 == 1) {
                        state = tcNegate;
                        stack.Push(Variant::Byte(tcNegate));
                    }
                    break;
                }
                // A binary operator.
                requireComplete(s);
                // The tcOpen marker lies above the limits, so operators outside the current
                // parenthesis or argument stay put.
                while (!stack.IsEmpty() && Top(stack) <= PopLimit(code)) {
                    Variant popped;
                    stack.Pop(popped);
                    WriteCode(popped.ByteValue());
                }
                state = code;
                stack.Push(Variant::Byte(code));
                break;
        }
    }

    if (depth > 0) fail(E_S_MISSINGRIGHT, n - 1);
    // Catches a text that ends in an operator or has no token at all; "2+" fails at position 1.
    requireComplete(n - 1);
    unwind();
}

int32_t TCompiler::CompileName(const TSourceText& text, const TToken& token, int32_t nesting) {
    const int32_t s = token.start;
    std::string name = text.Slice(s, token.end);
    int32_t after = token.end;
    while (after < text.Length() && IsBlankChar(text.At(after))) ++after;
    bool call = after < text.Length() && text.At(after) == '(';

    // Functions are looked up before variables, so a declared function's name cannot serve as a
    // variable: without "(" it fails even if it takes no arguments.
    const TFunction* declaration = functions_.Lookup(name);
    if (declaration && !call) Raise(E_S_NOTENOUGHARGUMENTS, text.Absolute(s), declaration->Name());
    if (call) {
        if (!declaration) Raise(E_S_FUNCTIONNOTDEFINED, text.Absolute(s), name);
        return CompileCall(text, s, after, declaration->Index(), nesting);
    }
    if (!IsIdentifier(name)) Raise(E_S_INVALIDIDENTIFIER, text.Absolute(s), name);

    if (!variables_.Find(name)) variables_.Add(name);
    // Adding notifies the client, whose handler may have changed the collection.
    TVariable* variable = variables_.Find(name);
    if (!variable)
        Raise(E_R_SYSTEMERROR, text.Absolute(s), "Variable '" + name + "' was removed while compiling");
    // A variable takes two items, this code and then its index. A literal is written as its bare
    // value, so without the code the index would look like an integer constant.
    WriteCode(tcNumber);
    Write(Variant(variable->Index()));
    return token.end;
}

int32_t TCompiler::CompileCall(const TSourceText& text, int32_t nameStart, int32_t open, int32_t declaration,
                               int32_t nesting) {
    // What the check needs of the declaration is read now: compiling the
    // arguments runs client handlers, which may change the declarations.
    const TFunction& d = functions_.At(declaration);
    const std::string name = d.Name();
    const int32_t argc = d.Argc();
    const bool fixed = d.IsFixedArg();

    const int32_t q = open + 1;
    int32_t close = -1;
    // match_ is indexed by position in the whole expression, while open and close count from the
    // start of this text, hence the conversion both ways. A match beyond this text's real end
    // counts as missing.
    if (open < text.realLength) {
        int32_t absolute = match_[static_cast<size_t>(text.Absolute(open))];
        if (absolute >= 0 && absolute < text.Absolute(text.realLength)) close = absolute - text.begin;
    }
    if (close < 0) Raise(E_S_MISSINGRIGHT, text.Absolute(text.Length()), "");

    int32_t counter = 0;
    // For "f(1, 2)" open is 1, q is 2 and close is 6, so the window is the 4 characters between
    // the parentheses. The true flag asks for the extra separator that counts the last argument.
    TSourceText arguments{text.whole, text.Absolute(q), close - q, true};
    // A blank list is not compiled, since CompileText would reject it for want of an operand; the
    // counter stays 0.
    if (!IsBlank(text.whole.substr(static_cast<size_t>(arguments.begin), static_cast<size_t>(arguments.realLength)))) {
        // Each level of nested arguments is another recursive CompileText, so this bounds the use
        // of the native stack.
        if (nesting + 1 > kMaxCallNesting)
            Raise(E_R_SYSTEMERROR, text.Absolute(nameStart),
                  "Function calls are nested more than " + std::to_string(kMaxCallNesting) + " levels deep");
        CompileText(arguments, &counter, nesting + 1);
    }
    // argc is a minimum: with argc 2, five arguments pass unless the declaration is fixed.
    if (counter < argc) Raise(E_S_NOTENOUGHARGUMENTS, text.Absolute(q), name);
    if (fixed && counter > argc) Raise(E_S_UNWANTEDARGUMENTS, text.Absolute(q), name);
    // The arguments are already in the program, so a call with arguments a and b to declaration 7
    // reads a b 2 tcFunction 7.
    Write(Variant(counter));
    WriteCode(tcFunction);
    Write(Variant(declaration));
    return close + 1;
}

}  // namespace quillet
