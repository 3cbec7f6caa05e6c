// QuilletDemo: a one-window client of the Quillet automation server.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "Unit1.h"
#include "uOle.h"

namespace {

// Joins the component services in a single-threaded apartment for the program's lifetime.
class TApartment {
public:
    TApartment() : joined_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~TApartment() {
        if (joined_) CoUninitialize();
    }
    TApartment(const TApartment&) = delete;
    TApartment& operator=(const TApartment&) = delete;

private:
    bool joined_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
    TApartment apartment;
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    try {
        quillet::demo::TForm2 form(instance);
        form.Show(showCommand);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            // The form is navigated like a dialog: Tab, arrows and accelerators.
            if (form.Handle() && IsDialogMessageW(form.Handle(), &message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return static_cast<int>(message.wParam);
    } catch (const quillet::demo::EDemoError& failure) {
        MessageBoxW(nullptr, failure.Message().c_str(), L"QuilletDemo", MB_OK | MB_ICONSTOP);
        return 1;
    }
}
