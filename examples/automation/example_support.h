// Helpers shared by the C++ examples: a BSTR that frees itself, the description of the
// last failure, a check that turns a failed call into an exception, and the two steps
// every client takes: compile a text, and find a variable by name.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <wrl/client.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "Quillet_TLB.h"

using Microsoft::WRL::ComPtr;

// Owns a BSTR: frees it when it goes out of scope.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(const wchar_t* text) : text_(SysAllocString(text)) {}
    ~Bstr() { SysFreeString(text_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;

    BSTR Get() const { return text_; }
    BSTR* Put() {  // for [out] parameters: frees what it held first
        SysFreeString(text_);
        text_ = nullptr;
        return &text_;
    }
    std::string Utf8() const {
        if (!text_) return {};
        int length = static_cast<int>(SysStringLen(text_));
        int size = WideCharToMultiByte(CP_UTF8, 0, text_, length, nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text_, length, out.data(), size, nullptr, nullptr);
        return out;
    }

private:
    BSTR text_ = nullptr;
};

// The description of the error that the failing call set on this thread.
inline std::string LastErrorDescription() {
    ComPtr<IErrorInfo> info;
    Bstr description;
    if (GetErrorInfo(0, &info) == S_OK) info->GetDescription(description.Put());
    std::string text = description.Utf8();
    return text.substr(0, text.find('\r'));  // compile errors add a second line, "Pos: n"
}

// A call that should not fail and did: an exception with what failed and why.
inline void Check(HRESULT hr, const char* what) {
    if (SUCCEEDED(hr)) return;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    throw std::runtime_error(std::string(what) + " failed: " + code + " " + LastErrorDescription());
}

// The variable of that name, or null when there is none.
inline ComPtr<IParserVariable> Variable(IFormion* parser, const wchar_t* name) {
    ComPtr<IParserVariables> variables;
    Check(parser->get_Variables(&variables), "Variables");
    Bstr text(name);
    VARIANT index;  // borrows the text: text frees it
    VariantInit(&index);
    index.vt = VT_BSTR;
    index.bstrVal = text.Get();
    ComPtr<IParserVariable> variable;
    Check(variables->get_Item(index, &variable), "Variables.Item");
    return variable;
}

// Sets the text and compiles it: false, with the error information set, on a syntax error.
inline bool Compile(IFormion* parser, const wchar_t* text) {
    Bstr expression(text);
    Check(parser->put_Expression(expression.Get()), "Expression");
    VARIANT_BOOL compiled = VARIANT_FALSE;
    return SUCCEEDED(parser->get_Compiled(&compiled)) && compiled;
}
