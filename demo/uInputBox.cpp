/*
 * Shows a modal dialog and returns the string typed into it. InputBox keeps the state on its own
 * stack and passes its address to InputBoxProc, which fills the controls from it and, on OK,
 * writes the text back before EndDialog lets InputBox continue.
 */
#include "uInputBox.h"

#include "uResource.h"

namespace quillet::demo {
namespace {

// The references stay valid because the dialog is modal: the arguments of InputBox outlive it.
struct TInputBoxState {
    const std::wstring& caption;
    const std::wstring& prompt;
    std::wstring text;
};

// The buffer has one extra character for the terminator, and the resize keeps only what was
// copied: "abc" takes a buffer of 4 and gives a text of 3.
std::wstring WindowText(HWND window) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

INT_PTR CALLBACK InputBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        auto* state = reinterpret_cast<TInputBoxState*>(lParam);
        // Only WM_INITDIALOG carries the state's address, so it is kept in the dialog for the
        // later IDOK.
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetWindowTextW(dialog, state->caption.c_str());
        SetDlgItemTextW(dialog, IDC_INPUTBOX_PROMPT, state->prompt.c_str());
        const HWND edit = GetDlgItem(dialog, IDC_INPUTBOX_EDIT);
        SetWindowTextW(edit, state->text.c_str());
        // The proposed text is selected, so typing replaces it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
        SetFocus(edit);
        return FALSE;  // focus set here
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK: {
            auto* state = reinterpret_cast<TInputBoxState*>(GetWindowLongPtrW(dialog, DWLP_USER));
            state->text = WindowText(GetDlgItem(dialog, IDC_INPUTBOX_EDIT));
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

}  // namespace

std::wstring InputBox(HWND owner, const std::wstring& caption, const std::wstring& prompt,
                      const std::wstring& proposed) {
    TInputBoxState state{caption, prompt, proposed};
    const INT_PTR answer = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_INPUTBOX), owner,
                                           InputBoxProc, reinterpret_cast<LPARAM>(&state));
    // A dialog that could not be created answers 0 or -1, not IDOK, so that case gives proposed as
    // well.
    return answer == IDOK ? state.text : proposed;
}

}  // namespace quillet::demo
