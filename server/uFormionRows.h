// The server object FormionRows (TFormionRows): a caller's Formion over the rows of a
// table in one call. The table is what a sheet range gives a macro (a 2-D array of
// Variant, rows by columns, any lower bounds), a 2-D array of Double, or JScript's
// array of row arrays; the result is a 2-D array of Variant, rows by 1, that a macro
// puts back into a range in one statement. The rows run through the engine's row
// evaluation (quillet::EvaluateRows), so every row gives what the client's own loop
// of assignments and Result reads would give, events and hooks included.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <vector>

#include "Quillet_TLB.h"
#include "uComObject.h"
#include "uRows.h"
#include "uTypeInfo.h"

namespace quillet::server {

// The cell that stands for a failed row: Excel's error values as CVErr makes them
// (VT_ERROR, 0x800A0000 plus the error number): #DIV/0! (2007) for a division by
// zero, #NUM! (2036) for a value outside the domain or range of an operation or
// function, #VALUE! (2015) for every other failure.
SCODE RowErrorCell(int32_t code) noexcept;

class TFormionRows final
    : public TComObject<TFormionRows, TDispatchOf<IFormionRows>, ISupportErrorInfo, IProvideClassInfo> {
public:
    // Fails (with the platform's code) when the type library is not registered.
    explicit TFormionRows(IUnknown* outer);

    // ISupportErrorInfo, IProvideClassInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** ppTI) override;

    // IFormionRows
    HRESULT STDMETHODCALLTYPE Evaluate(IDispatch* inFormion, VARIANT inData, VARIANT inNames, VARIANT* Result) override;
    HRESULT STDMETHODCALLTYPE get_StopAtFirstError(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_StopAtFirstError(VARIANT_BOOL a) override;
    HRESULT STDMETHODCALLTYPE get_ErrorCount(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_Errors(VARIANT* Value) override;

    // IDispatch: Evaluate is served here. The type library's Invoke copies a VARIANT
    // argument before the call, and the data is the whole table: the copy would cost
    // more than the rows. Every other call goes to the type library.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argumentError) override;

private:
    template <typename Body, typename... Outs>
    static HRESULT Call(Body&& body, Outs*... outs) noexcept;

    // A failed row of the last call that ran its rows, numbered as the client indexes
    // the row in its data.
    struct TFailedRow {
        LONG Row;
        int32_t Code;
        int32_t Pos;
        std::string Message;
    };

    bool stopAtFirstError_ = false;
    std::vector<TFailedRow> failures_;
    LONG rowLower_ = 0;     // the lower bounds of the last result, which Errors keeps
    LONG columnLower_ = 0;
};

}  // namespace quillet::server
