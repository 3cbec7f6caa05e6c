// Form2: the demo's one window. The user types an expression, is asked for the value of
// each of its variables, and sees the result in the chosen format.
#pragma once

#include <windows.h>

#include "uFormionClient.h"

#include <memory>
#include <string>

namespace quillet::demo {

class TForm2 {
public:
    // Creates the window (hidden) with its controls and runs FormCreate; failures inside
    // FormCreate are shown and the form is still made.
    explicit TForm2(HINSTANCE instance);
    ~TForm2();
    TForm2(const TForm2&) = delete;
    TForm2& operator=(const TForm2&) = delete;

    // The form's controls, indexes into its control table.
    enum TControl { Panel1, Label1, Memo1, Label2, Edit1, Button1, RG_ResultFormat, kControlCount };

    HWND Handle() const noexcept { return handle_; }
    void Show(int showCommand);

    // The program's error handler: a message box with the stop icon and the program's title.
    void ShowError(const std::wstring& message);

private:
    static constexpr int kResultFormatCount = 5;

    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    void FormCreate();
    // Button1Click in its three steps: the expression goes in late-bound (PutExpression),
    // and when it compiles every variable is asked for and the result is shown.
    void Button1Click();
    void AskForVariables(IFormion& formion);
    void ShowResult(IFormion& formion);
    void ServerCustomFunction(TFormionClient& sender, LONG index, const std::wstring& name, const VARIANT& args,
                              VARIANT* result);
    // The index of the checked result format, or -1 when none is.
    int ResultFormatIndex() const;
    // Runs an event handler the way the program's message loop does: a failure ends the
    // handler and is shown.
    template <typename F>
    void RunHandler(F&& handler);

    HWND handle_ = nullptr;
    HWND controls_[kControlCount] = {};
    HWND resultFormats_[kResultFormatCount] = {};
    HWND lastFocus_ = nullptr;
    HFONT font_ = nullptr;
    int dpi_ = 96;
    std::unique_ptr<TFormionClient> Server;
};

}  // namespace quillet::demo
