#include "Unit1.h"

#include "uInputBox.h"
#include "uOle.h"
#include "uVariantMath.h"

#include <commctrl.h>

#include <cstdint>
#include <iterator>
#include <new>

namespace quillet::demo {
namespace {

constexpr wchar_t kFormClass[] = L"TForm2";
constexpr wchar_t kPanelClass[] = L"TPanel";
constexpr wchar_t kDefaultExpression[] = L"MyFunction(A, B) * Sqrt(Sin(1.34) + PI ^ 3.5 + 6%) / 3";
constexpr int kButton1Id = 1001;

// Geometry at 96 pixels per inch.
constexpr int kFormLeft = 191, kFormTop = 115, kClientWidth = 427, kClientHeight = 236;
// The radio group lays its items out in one column below its caption, as a radio group
// control does: an even share of the height left under the caption line for each.
constexpr int kGroupCaptionHeight = 13;

struct TControlRow {
    const wchar_t* className;
    const wchar_t* text;
    DWORD style;
    DWORD exStyle;
    int left, top, width, height;
};

// The controls on Panel1. Their creation order is the keyboard order: each label comes
// just before the control its accelerator focuses, and the tab stops follow in tab order
// (Edit1, Memo1, Button1, then the radio group).
struct TControlPlace {
    TForm2::TControl control;
    TControlRow row;
};
constexpr TControlPlace kControlRows[] = {
    {TForm2::Label2, {WC_STATICW, L"The Result is:", SS_LEFT, 0, 16, 184, 65, 13}},
    {TForm2::Edit1, {WC_EDITW, L"", ES_AUTOHSCROLL | WS_TABSTOP | WS_GROUP, WS_EX_CLIENTEDGE, 16, 200, 257, 21}},
    {TForm2::Label1, {WC_STATICW, L"&Expression:", SS_LEFT, 0, 16, 8, 54, 13}},
    {TForm2::Memo1,
     {WC_EDITW, L"", ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP | WS_GROUP,
      WS_EX_CLIENTEDGE, 16, 32, 257, 137}},
    {TForm2::Button1, {WC_BUTTONW, L"&Calculation", BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 0, 304, 24, 89, 25}},
    {TForm2::RG_ResultFormat, {WC_BUTTONW, L" Result format: ", BS_GROUPBOX | WS_GROUP, 0, 288, 72, 129, 153}},
};

std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The program's title: its executable's name without folder and extension.
std::wstring ProgramTitle() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    if (const auto slash = name.find_last_of(L"\\/"); slash != std::wstring::npos) name.erase(0, slash + 1);
    if (const auto dot = name.rfind(L'.'); dot != std::wstring::npos) name.erase(dot);
    return name;
}

// A currency amount as general number text: no currency symbol, no thousands separator,
// only the decimals needed (at most four), the user's decimal separator.
std::wstring CurrencyText(CY amount) {
    const bool negative = amount.int64 < 0;
    // Unsigned, so that the most negative amount has a magnitude too.
    const std::uint64_t magnitude =
        negative ? 0 - static_cast<std::uint64_t>(amount.int64) : static_cast<std::uint64_t>(amount.int64);
    std::wstring text = (negative ? L"-" : L"") + std::to_wstring(magnitude / 10000);
    std::uint64_t fraction = magnitude % 10000;
    if (fraction != 0) {
        wchar_t separator[8] = L".";
        GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
        std::wstring digits = std::to_wstring(fraction + 10000).substr(1);
        while (digits.back() == L'0') digits.pop_back();
        text += separator + digits;
    }
    return text;
}

// A text view of the result: AsString, AsHexadecimal or AsOctal.
std::wstring TextOf(IParserResult& result, HRESULT (STDMETHODCALLTYPE IParserResult::*read)(BSTR*)) {
    TBstr text;
    OleCheck((result.*read)(text.Put()));
    return text.Text();
}

// The result formats: the radio group's items in order, and what each shows in Edit1.
struct TResultFormat {
    const wchar_t* item;
    std::wstring (*show)(IParserResult& result);
};
constexpr TResultFormat kResultFormats[] = {
    {L"&Normal", [](IParserResult& r) { return TextOf(r, &IParserResult::get_AsString); }},
    {L"&Hexadecmial", [](IParserResult& r) { return TextOf(r, &IParserResult::get_AsHexadecimal); }},
    {L"&Octal", [](IParserResult& r) { return TextOf(r, &IParserResult::get_AsOctal); }},
    {L"&Boolean",
     [](IParserResult& r) {
         VARIANT_BOOL value = VARIANT_FALSE;
         OleCheck(r.get_AsBoolean(&value));
         return std::wstring(value ? L"True" : L"False");
     }},
    {L"Cu&rrency",
     [](IParserResult& r) {
         CY value{};
         OleCheck(r.get_AsCurrency(&value));
         return CurrencyText(value);
     }},
};

// A VARIANT holding text, as a BSTR.
void HoldText(TVariant& value, std::wstring_view text) {
    BSTR held = TBstr(text).Detach();
    VARIANT* v = value.Put();
    V_VT(v) = VT_BSTR;
    V_BSTR(v) = held;
}

// Sets the expression late-bound, by name, as a scripting client would: the property
// put of "Expression" with one wide-string argument.
void PutExpression(IFormion& formion, std::wstring_view text) {
    server::TComPtr<IDispatch> dispatch;
    OleCheck(formion.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(dispatch.Put())));
    TBstr memberName(L"Expression");
    LPOLESTR names[] = {memberName.Get()};
    DISPID member = DISPID_UNKNOWN;
    OleCheck(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member));
    TVariant value;
    HoldText(value, text);
    DISPID putId = DISPID_PROPERTYPUT;
    DISPPARAMS params{value.Get(), &putId, 1, 1};
    EXCEPINFO exception{};
    const HRESULT hr = dispatch->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params,
                                        nullptr, &exception, nullptr);
    if (hr == DISP_E_EXCEPTION) {
        if (exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
        // What the call filled in, owned from here on.
        TBstr source, description, helpFile;
        *source.Put() = exception.bstrSource;
        *description.Put() = exception.bstrDescription;
        *helpFile.Put() = exception.bstrHelpFile;
        const HRESULT code = exception.scode ? exception.scode : hr;
        throw EDemoError(description.Text().empty() ? SystemErrorText(code) : description.Text());
    }
    if (FAILED(hr)) throw EDemoError(SystemErrorText(hr));
}

// What the prompt for a variable proposes: "0" while it holds nothing, otherwise its
// value as text.
std::wstring ProposedValue(IParserVariable& variable) {
    VARIANT_BOOL isNull = VARIANT_FALSE;
    OleCheck(variable.get_IsNull(&isNull));
    if (isNull) return L"0";
    TVariant value, text;
    OleCheck(variable.get_Value(value.Put()));
    OleCheck(VariantChangeTypeEx(text.Get(), value.Get(), LOCALE_USER_DEFAULT, 0, VT_BSTR));
    return std::wstring(V_BSTR(text.Get()), SysStringLen(V_BSTR(text.Get())));
}

LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The panel only holds the controls: their notifications belong to the form.
    switch (message) {
    case WM_COMMAND:
    case WM_NOTIFY:
        return SendMessageW(GetParent(window), message, wParam, lParam);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// The memo keeps Enter for new lines but leaves Tab and Escape to the keyboard navigation.
LRESULT CALLBACK MemoProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    if (message == WM_GETDLGCODE) {
        LRESULT code = DefSubclassProc(window, message, wParam, lParam);
        const auto* key = reinterpret_cast<const MSG*>(lParam);
        if (key && key->message == WM_KEYDOWN && (key->wParam == VK_TAB || key->wParam == VK_ESCAPE))
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
        else if (key && key->message == WM_CHAR && (key->wParam == L'\t' || key->wParam == 27))
            code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB | DLGC_WANTCHARS);
        return code;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

void RegisterClasses(HINSTANCE instance) {
    WNDCLASSEXW form{};
    form.cbSize = sizeof form;
    form.lpfnWndProc = DefWindowProcW;  // replaced per window once the object is known
    form.hInstance = instance;
    form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    form.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    form.lpszClassName = kFormClass;
    RegisterClassExW(&form);

    WNDCLASSEXW panel = form;
    panel.lpfnWndProc = PanelProc;
    panel.hIcon = nullptr;
    panel.lpszClassName = kPanelClass;
    RegisterClassExW(&panel);
}

}  // namespace

TForm2::TForm2(HINSTANCE instance) {
    RegisterClasses(instance);
    const HDC screen = GetDC(nullptr);
    dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    constexpr DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
    constexpr DWORD exStyle = WS_EX_CONTROLPARENT;
    RECT frame{0, 0, MulDiv(kClientWidth, dpi_, 96), MulDiv(kClientHeight, dpi_, 96)};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    handle_ = CreateWindowExW(exStyle, kFormClass, L"Quillet Demo", style, MulDiv(kFormLeft, dpi_, 96),
                              MulDiv(kFormTop, dpi_, 96), frame.right - frame.left, frame.bottom - frame.top,
                              nullptr, nullptr, instance, nullptr);
    if (!handle_) throw EDemoError(SystemErrorText(HRESULT_FROM_WIN32(GetLastError())));
    SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TForm2::WindowProc));
    CreateControls();
    RunHandler([this] { FormCreate(); });
}

TForm2::~TForm2() {
    if (handle_) DestroyWindow(handle_);
    Server.reset();
    if (font_) DeleteObject(font_);
}

void TForm2::Show(int showCommand) {
    ShowWindow(handle_, showCommand);
    UpdateWindow(handle_);
    // The first control in tab order has the focus when the form opens.
    SetFocus(controls_[Edit1]);
}

void TForm2::CreateControls() {
    const auto scale = [this](int value) { return MulDiv(value, dpi_, 96); };
    const HINSTANCE instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(handle_, GWLP_HINSTANCE));
    font_ = CreateFontW(-MulDiv(8, dpi_, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                        L"MS Sans Serif");
    const auto create = [&](HWND parent, const TControlRow& row, int id) {
        const HWND control = CreateWindowExW(row.exStyle, row.className, row.text, WS_CHILD | WS_VISIBLE | row.style,
                                             scale(row.left), scale(row.top), scale(row.width), scale(row.height),
                                             parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance,
                                             nullptr);
        if (!control) throw EDemoError(SystemErrorText(HRESULT_FROM_WIN32(GetLastError())));
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        return control;
    };

    // A borderless panel filling the form carries every control.
    controls_[Panel1] = create(handle_, {kPanelClass, L"", WS_CLIPSIBLINGS, WS_EX_CONTROLPARENT, 0, 0, kClientWidth,
                                         kClientHeight}, 0);
    for (const TControlPlace& place : kControlRows)
        controls_[place.control] =
            create(controls_[Panel1], place.row, place.control == Button1 ? kButton1Id : 0);
    // Labels take the width of their text in the font actually used, so that no
    // substituted font cuts them short.
    for (const TControl label : {Label1, Label2}) {
        const HDC dc = GetDC(controls_[label]);
        const HGDIOBJ old = SelectObject(dc, font_);
        const std::wstring text = WindowText(controls_[label]);
        RECT extent{0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &extent, DT_CALCRECT | DT_SINGLELINE);
        SelectObject(dc, old);
        ReleaseDC(controls_[label], dc);
        RECT place;
        GetWindowRect(controls_[label], &place);
        SetWindowPos(controls_[label], nullptr, 0, 0, extent.right - extent.left, place.bottom - place.top,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    static_assert(std::size(kResultFormats) == kResultFormatCount);
    const TControlRow& group = kControlRows[std::size(kControlRows) - 1].row;
    const int itemHeight = (group.height - kGroupCaptionHeight - 5) / kResultFormatCount;
    const int captionMargin = kGroupCaptionHeight + 1 + (group.height - kGroupCaptionHeight - 5) % kResultFormatCount / 2;
    for (int i = 0; i < kResultFormatCount; ++i) {
        const DWORD style = BS_AUTORADIOBUTTON | (i == 0 ? WS_GROUP | WS_TABSTOP : 0);
        resultFormats_[i] = create(controls_[Panel1],
                                   {WC_BUTTONW, kResultFormats[i].item, style, 0, group.left + 8,
                                    group.top + captionMargin + i * itemHeight, group.width - 10, itemHeight},
                                   0);
    }
    SendMessageW(resultFormats_[0], BM_SETCHECK, BST_CHECKED, 0);
    SetWindowSubclass(controls_[Memo1], MemoProc, 1, 0);
}

LRESULT CALLBACK TForm2::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* form = reinterpret_cast<TForm2*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!form) return DefWindowProcW(window, message, wParam, lParam);
    return form->HandleMessage(message, wParam, lParam);
}

LRESULT TForm2::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == kButton1Id && HIWORD(wParam) == BN_CLICKED) {
            RunHandler([this] { Button1Click(); });
            return 0;
        }
        break;
    case WM_NEXTDLGCTL: {
        // Keyboard navigation asks the form, as it would ask a dialog, to move the focus:
        // to a given control, or to the next (previous) tab stop. A label's accelerator
        // arrives this way.
        const HWND target = LOWORD(lParam) ? reinterpret_cast<HWND>(wParam)
                                           : GetNextDlgTabItem(handle_, GetFocus(), wParam != 0);
        if (target) SetFocus(target);
        return 0;
    }
    case WM_CLOSE:
        // While a prompt or message box is open the form is disabled and a click is still
        // running: it cannot be closed from under it.
        if (!IsWindowEnabled(handle_)) return 0;
        break;
    case WM_ACTIVATE:
        // Keyboard focus comes back to where it was when the form is activated again.
        if (LOWORD(wParam) == WA_INACTIVE) {
            lastFocus_ = GetFocus();
        } else if (lastFocus_ && IsWindow(lastFocus_)) {
            SetFocus(lastFocus_);
            return 0;
        }
        break;
    case WM_DESTROY:
        // The server object goes while the component services are still joined.
        Server.reset();
        PostQuitMessage(0);
        handle_ = nullptr;
        return 0;
    }
    return DefWindowProcW(handle_, message, wParam, lParam);
}

template <typename F>
void TForm2::RunHandler(F&& handler) {
    try {
        handler();
    } catch (const EDemoError& failure) {
        ShowError(failure.Message());
    } catch (const std::bad_alloc&) {
        ShowError(SystemErrorText(E_OUTOFMEMORY));
    }
}

void TForm2::ShowError(const std::wstring& message) {
    std::wstring text = message;
    if (!text.empty() && text.back() > L'.') text += L'.';
    MessageBoxW(handle_, text.c_str(), ProgramTitle().c_str(), MB_OK | MB_ICONSTOP);
}

void TForm2::FormCreate() {
    Server = std::make_unique<TFormionClient>();
    Server->SetOnCustomFunction([this](TFormionClient& sender, LONG index, const std::wstring& name,
                                       const VARIANT& args, VARIANT* result) {
        ServerCustomFunction(sender, index, name, args, result);
    });
    // The first call through the component creates and connects the server object.
    server::TComPtr<IParserFunctions> functions;
    OleCheck(Server->DefaultInterface()->get_Functions(functions.Put()));
    TBstr name(L"MyFunction");
    server::TComPtr<IParserFunction> declared;
    OleCheck(functions->Add(name.Get(), 2, VARIANT_TRUE, declared.Put()));
    declared.Reset();
    // Memo lines end with a line break, the last one included.
    const HWND memo = controls_[Memo1];
    const int end = GetWindowTextLengthW(memo);
    SendMessageW(memo, EM_SETSEL, end, end);
    SendMessageW(memo, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>((std::wstring(kDefaultExpression) + L"\r\n").c_str()));
}

void TForm2::Button1Click() {
    // Held for the whole click: the prompts below run message loops.
    const server::TComPtr<IFormion> formion(Server->DefaultInterface());
    PutExpression(*formion.Get(), WindowText(controls_[Memo1]));
    VARIANT_BOOL compiled = VARIANT_FALSE;
    OleCheck(formion->get_Compiled(&compiled));
    if (!compiled) return;
    AskForVariables(*formion.Get());
    ShowResult(*formion.Get());
}

void TForm2::AskForVariables(IFormion& formion) {
    server::TComPtr<IParserVariables> variables;
    OleCheck(formion.get_Variables(variables.Put()));
    LONG count = 0;
    OleCheck(variables->Count(&count));
    for (LONG i = 0; i < count; ++i) {
        TVariant index;
        V_VT(index.Get()) = VT_I4;
        V_I4(index.Get()) = i;
        server::TComPtr<IParserVariable> variable;
        OleCheck(variables->get_Item(*index.Get(), variable.Put()));
        const std::wstring proposed = ProposedValue(*variable.Get());
        TBstr name;
        OleCheck(variable->get_Name(name.Put()));
        const std::wstring answer =
            InputBox(handle_, L"Variables", L"Please enter the value of " + name.Text(), proposed);
        TVariant assigned;
        HoldText(assigned, answer);
        OleCheck(variable->put_Value(*assigned.Get()));
    }
}

void TForm2::ShowResult(IFormion& formion) {
    server::TComPtr<IParserResult> result;
    OleCheck(formion.get_Result(result.Put()));
    const int format = ResultFormatIndex();
    if (format < 0) return;  // no format chosen: nothing is shown
    SetWindowTextW(controls_[Edit1], kResultFormats[format].show(*result.Get()).c_str());
}

void TForm2::ServerCustomFunction(TFormionClient&, LONG, const std::wstring& name, const VARIANT& args,
                                  VARIANT* result) {
    VariantClear(result);
    if (CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name.c_str(), -1, L"MyFunction", -1) != CSTR_EQUAL)
        return;  // not ours: the result stays empty and the server fails the call

    TVariant arguments;
    OleCheck(VariantCopyInd(arguments.Get(), const_cast<VARIANT*>(&args)));
    if (!(arguments.Type() & VT_ARRAY) || !V_ARRAY(arguments.Get()) || SafeArrayGetDim(V_ARRAY(arguments.Get())) != 1)
        throw EDemoError(L"Invalid variant operation");
    SAFEARRAY* array = V_ARRAY(arguments.Get());
    LONG lower = 0, upper = -1;
    OleCheck(SafeArrayGetLBound(array, 1, &lower));
    OleCheck(SafeArrayGetUBound(array, 1, &upper));
    if (upper - lower < 1) throw EDemoError(L"Not enough arguments for function 'MyFunction'");
    TVariant a, b;
    const auto element = [&](LONG at, TVariant& out) {
        if ((arguments.Type() & VT_TYPEMASK) == VT_VARIANT) {
            OleCheck(SafeArrayGetElement(array, &at, out.Put()));
        } else {
            // An array of plain values: read the element into a variant of that type.
            VARIANT* value = out.Put();
            V_VT(value) = static_cast<VARTYPE>(arguments.Type() & VT_TYPEMASK);
            OleCheck(SafeArrayGetElement(array, &at, &value->bVal));
        }
    };
    element(lower, a);
    element(lower + 1, b);

    // (A + B) * (A - B)
    TVariant sum, difference;
    VariantArith(TArithOp::Add, *a.Get(), *b.Get(), sum.Get());
    VariantArith(TArithOp::Subtract, *a.Get(), *b.Get(), difference.Get());
    VariantArith(TArithOp::Multiply, *sum.Get(), *difference.Get(), result);
    ToHandedOutValue(result);
}

int TForm2::ResultFormatIndex() const {
    for (int i = 0; i < kResultFormatCount; ++i)
        if (SendMessageW(resultFormats_[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
    return -1;
}

}  // namespace quillet::demo
