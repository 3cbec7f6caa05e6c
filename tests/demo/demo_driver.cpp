// Drives QuilletDemo's real window from outside, as a user would: it starts the program,
// finds its windows by class and caption, types and clicks through synthesized input
// (SendInput) and standard control messages, and reads what the controls show.
//
//   demo_driver <QuilletDemo.exe> example <screenshot.png>   the default example (A = 3, B = 2)
//   demo_driver <QuilletDemo.exe> registered <screenshot.png> every behaviour with the server
//   demo_driver <QuilletDemo.exe> unregistered                 the server is not registered
//
// Prints one line per check; the exit code is the number of failed checks (0: all passed).
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

int failures = 0;

std::string Utf8(const std::wstring& text) {
    std::string out(static_cast<size_t>(text.size()) * 4 + 1, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                           static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(static_cast<size_t>(length > 0 ? length : 0));
    // One line per check: line breaks inside texts are shown escaped.
    std::string escaped;
    for (char c : out) escaped += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return escaped;
}

void Check(bool ok, int line, const std::string& what) {
    std::printf("%s line %d: %s\n", ok ? "ok  " : "FAIL", line, what.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}
#define CHECK(ok, what) Check((ok), __LINE__, (what))

void CheckText(int line, const std::string& what, const std::wstring& actual, const std::wstring& expected) {
    Check(actual == expected, line, what + ": \"" + Utf8(actual) + "\"" +
                                        (actual == expected ? "" : " (expected \"" + Utf8(expected) + "\")"));
}
#define CHECK_TEXT(what, actual, expected) CheckText(__LINE__, (what), (actual), (expected))

// Polls until the condition holds or the timeout passes; true when it held.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = 20000) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition()) return true;
        if (GetTickCount64() >= end) return false;
        Sleep(50);
    }
}

std::wstring ClassName(HWND window) {
    wchar_t name[128] = {};
    GetClassNameW(window, name, 128);
    return name;
}

std::wstring Text(HWND window) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length)) return L"<no answer>";
    std::wstring text(length + 1, L'\0');
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                        5000, &copied);
    text.resize(copied);
    return text;
}

std::vector<HWND> Children(HWND parent) {
    std::vector<HWND> found;
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) {
            reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

HWND Child(HWND parent, const std::function<bool(HWND)>& match) {
    for (HWND child : Children(parent))
        if (match(child)) return child;
    return nullptr;
}

HWND ChildByText(HWND parent, const wchar_t* className, const std::wstring& text) {
    return Child(parent, [&](HWND c) { return ClassName(c) == className && Text(c) == text; });
}

// The program under test, started and watched by this driver.
class TDemo {
public:
    explicit TDemo(const std::wstring& path) {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + path + L"\"";
        if (!CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process_)) {
            std::printf("FAIL cannot start %s (error %lu)\n", Utf8(path).c_str(), GetLastError());
            std::exit(100);
        }
    }
    ~TDemo() {
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    // A visible top-level window of the program with this class and caption.
    HWND TopLevel(const wchar_t* className, const wchar_t* caption) const {
        struct TSearch {
            DWORD pid;
            const wchar_t* className;
            const wchar_t* caption;
            HWND found;
        } search{process_.dwProcessId, className, caption, nullptr};
        EnumWindows(
            [](HWND window, LPARAM data) {
                auto* s = reinterpret_cast<TSearch*>(data);
                DWORD pid = 0;
                GetWindowThreadProcessId(window, &pid);
                if (pid == s->pid && IsWindowVisible(window) && ClassName(window) == s->className &&
                    Text(window) == s->caption) {
                    s->found = window;
                    return FALSE;
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }
    HWND WaitTopLevel(const wchar_t* className, const wchar_t* caption, DWORD timeoutMs = 20000) const {
        HWND found = nullptr;
        WaitFor([&] { return (found = TopLevel(className, caption)) != nullptr; }, timeoutMs);
        return found;
    }
    bool Exited(DWORD timeoutMs, DWORD* exitCode) const {
        if (WaitForSingleObject(process_.hProcess, timeoutMs) != WAIT_OBJECT_0) return false;
        GetExitCodeProcess(process_.hProcess, exitCode);
        return true;
    }

private:
    PROCESS_INFORMATION process_{};
};

// --- synthesized input --------------------------------------------------------------------

void SendKeys(std::initializer_list<WORD> down) {
    std::vector<INPUT> inputs;
    for (WORD key : down) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = key;
        inputs.push_back(in);
    }
    for (auto it = down.end(); it != down.begin();) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wVk = *--it;
        in.ki.dwFlags = KEYEVENTF_KEYUP;
        inputs.push_back(in);
    }
    SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
    Sleep(150);
}
void PressAlt(wchar_t letter) { SendKeys({VK_MENU, static_cast<WORD>(letter)}); }

void ClickAt(HWND window) {
    RECT r;
    GetWindowRect(window, &r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    INPUT in[3] = {};
    for (INPUT& i : in) {
        i.type = INPUT_MOUSE;
        i.mi.dx = MulDiv(x, 65535, width - 1);
        i.mi.dy = MulDiv(y, 65535, height - 1);
    }
    in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    SendInput(3, in, sizeof(INPUT));
    Sleep(150);
}

HWND FocusOf(HWND window) {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

// Brings a window of the program to the foreground and waits until it is there, so
// that synthesized keys reach it.
void Activate(HWND window) {
    SetForegroundWindow(window);
    WaitFor([&] { return GetForegroundWindow() == window && FocusOf(window) != nullptr; }, 5000);
    Sleep(100);
}

// --- screenshot ---------------------------------------------------------------------------

std::uint32_t Crc32(const unsigned char* data, size_t size, std::uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void PutBigEndian(std::vector<unsigned char>& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void PutChunk(std::vector<unsigned char>& png, const char* type, const std::vector<unsigned char>& data) {
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    PutBigEndian(png, Crc32(png.data() + start, png.size() - start));
}

// A PNG of 8-bit RGB rows, compressed with stored (uncompressed) deflate blocks: a small
// picture, and no library needed.
bool WritePng(const std::wstring& path, int width, int height, const std::vector<unsigned char>& rgb) {
    std::vector<unsigned char> raw;
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgb.begin() + y * width * 3, rgb.begin() + (y + 1) * width * 3);
    }
    std::vector<unsigned char> z = {0x78, 0x01};
    for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        const size_t n = std::min<size_t>(65535, raw.size() - at);
        z.push_back(at + n >= raw.size() ? 1 : 0);
        z.push_back(static_cast<unsigned char>(n));
        z.push_back(static_cast<unsigned char>(n >> 8));
        z.push_back(static_cast<unsigned char>(~n));
        z.push_back(static_cast<unsigned char>(~n >> 8));
        z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
        if (n == 0) break;
    }
    std::uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBigEndian(z, (b << 16) | a);

    std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<unsigned char> header;
    PutBigEndian(header, static_cast<std::uint32_t>(width));
    PutBigEndian(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", z);
    PutChunk(png, "IEND", {});

    FILE* file = _wfopen(path.c_str(), L"wb");
    if (!file) return false;
    const bool written = std::fwrite(png.data(), 1, png.size(), file) == png.size();
    return std::fclose(file) == 0 && written;
}

// Copies the window's area of the screen into a PNG file.
bool SaveScreenshot(HWND window, const std::wstring& path) {
    RECT r;
    GetWindowRect(window, &r);
    const int width = r.right - r.left, height = r.bottom - r.top;
    const HDC screen = GetDC(nullptr);
    const HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    const HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    const auto* pixels = static_cast<const unsigned char*>(bits);
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        rgb[i * 3] = pixels[i * 4 + 2];
        rgb[i * 3 + 1] = pixels[i * 4 + 1];
        rgb[i * 3 + 2] = pixels[i * 4];
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return copied && WritePng(path, width, height, rgb);
}

// --- the form -----------------------------------------------------------------------------

struct TFormItem {
    const wchar_t* text;
    wchar_t accelerator;
};
// The result formats, in the radio group's order.
constexpr TFormItem kFormats[] = {
    {L"&Normal", L'N'}, {L"&Hexadecmial", L'H'}, {L"&Octal", L'O'}, {L"&Boolean", L'B'}, {L"Cu&rrency", L'R'}};
constexpr wchar_t kDefaultLine[] = L"MyFunction(A, B) * Sqrt(Sin(1.34) + PI ^ 3.5 + 6%) / 3";
constexpr wchar_t kProgramTitle[] = L"QuilletDemo";

std::wstring DecimalSeparator() {
    wchar_t separator[8] = L".";
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
    return separator;
}

std::wstring WithSeparator(std::wstring text) {
    for (auto& c : text)
        if (c == L'.') return text.replace(static_cast<size_t>(&c - text.data()), 1, DecimalSeparator());
    return text;
}

struct TForm {
    HWND window = nullptr, memo = nullptr, edit = nullptr, button = nullptr, group = nullptr;
    HWND formats[5] = {};
    HWND label1 = nullptr, label2 = nullptr;

    explicit TForm(HWND form) : window(form) {
        for (HWND c : Children(form)) {
            const std::wstring cls = ClassName(c);
            const LONG style = GetWindowLongW(c, GWL_STYLE);
            if (cls == L"Edit") (style & ES_MULTILINE ? memo : edit) = c;
        }
        button = ChildByText(form, L"Button", L"&Calculation");
        group = ChildByText(form, L"Button", L" Result format: ");
        label1 = ChildByText(form, L"Static", L"&Expression:");
        label2 = ChildByText(form, L"Static", L"The Result is:");
        for (int i = 0; i < 5; ++i) formats[i] = ChildByText(form, L"Button", kFormats[i].text);
    }
    bool Complete() const {
        bool all = memo && edit && button && group && label1 && label2;
        for (HWND f : formats) all = all && f;
        return all;
    }
    int CheckedFormat() const {
        for (int i = 0; i < 5; ++i)
            if (SendMessageW(formats[i], BM_GETCHECK, 0, 0) == BST_CHECKED) return i;
        return -1;
    }
};

// Answers the next "Variables" prompt: checks the prompt and the proposed text, then types
// the answer and confirms (or cancels). The way to answer alternates between the keyboard
// and the dialog's buttons.
enum class TAnswer { EnterKey, OkButton, EscapeKey, CancelButton };

void AnswerPrompt(const TDemo& demo, int line, const std::wstring& variable, const std::wstring& proposed,
                  const std::wstring& answer, TAnswer how) {
    const HWND box = demo.WaitTopLevel(L"#32770", L"Variables");
    Check(box != nullptr, line, "input box \"Variables\" for " + Utf8(variable));
    if (!box) return;
    const HWND prompt = Child(box, [](HWND c) { return ClassName(c) == L"Static"; });
    const HWND edit = Child(box, [](HWND c) { return ClassName(c) == L"Edit"; });
    CheckText(line, "prompt", prompt ? Text(prompt) : L"", L"Please enter the value of " + variable);
    CheckText(line, "proposed value of " + Utf8(variable), edit ? Text(edit) : L"", proposed);
    if (edit) SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(answer.c_str()));
    switch (how) {
    case TAnswer::EnterKey:
        Activate(box);
        SendKeys({VK_RETURN});
        break;
    case TAnswer::EscapeKey:
        Activate(box);
        SendKeys({VK_ESCAPE});
        break;
    case TAnswer::OkButton:
        PostMessageW(ChildByText(box, L"Button", L"OK"), BM_CLICK, 0, 0);
        break;
    case TAnswer::CancelButton:
        PostMessageW(ChildByText(box, L"Button", L"Cancel"), BM_CLICK, 0, 0);
        break;
    }
    Check(WaitFor([&] { return !IsWindow(box); }, 10000), line, "input box closed");
}

// Waits for the program's error box, checks its text and closes it. The wait is
// long: on a loaded machine Wine has been seen to take over 20 s to fail a
// creation, and a passing run does not wait for it.
void ExpectErrorBox(const TDemo& demo, int line, const std::function<bool(const std::wstring&)>& textOk,
                    const std::string& what) {
    const HWND box = demo.WaitTopLevel(L"#32770", kProgramTitle, 90000);
    Check(box != nullptr, line, "error box captioned \"QuilletDemo\" (" + what + ")");
    if (!box) return;
    const HWND text = Child(box, [](HWND c) { return ClassName(c) == L"Static" && !Text(c).empty(); });
    const std::wstring message = text ? Text(text) : L"";
    Check(textOk(message), line, "error message: \"" + Utf8(message) + "\"");
    PostMessageW(ChildByText(box, L"Button", L"OK"), BM_CLICK, 0, 0);
    Check(WaitFor([&] { return !IsWindow(box); }, 10000), line, "error box closed");
}

void SetMemo(const TForm& form, const std::wstring& text) {
    SendMessageW(form.memo, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Clicks "&Calculation": by a button click message, by its accelerator, or with the mouse.
enum class TClick { Message, Accelerator, Mouse };
void Calculate(const TForm& form, TClick how = TClick::Message) {
    switch (how) {
    case TClick::Message: PostMessageW(form.button, BM_CLICK, 0, 0); break;
    case TClick::Accelerator:
        Activate(form.window);
        PressAlt(L'C');
        break;
    case TClick::Mouse:
        Activate(form.window);
        ClickAt(form.button);
        break;
    }
}

void SelectFormat(const TForm& form, int index) {
    Activate(form.window);
    PressAlt(kFormats[index].accelerator);
    WaitFor([&] { return form.CheckedFormat() == index; }, 5000);
}

// Waits for Edit1 to show the expected text and checks it.
void ExpectResult(const TForm& form, int line, const std::string& what, const std::wstring& expected) {
    WaitFor([&] { return Text(form.edit) == expected; }, 10000);
    CheckText(line, what, Text(form.edit), expected);
}

bool NoPromptFor(const TDemo& demo, DWORD ms) {
    return !WaitFor([&] { return demo.TopLevel(L"#32770", L"Variables") != nullptr; }, ms);
}

void CloseDemo(const TDemo& demo, const TForm& form) {
    PostMessageW(form.window, WM_CLOSE, 0, 0);
    DWORD exitCode = 1;
    CHECK(demo.Exited(20000, &exitCode) && exitCode == 0, "program ends with exit code 0 when its form is closed");
}

HWND StartForm(const TDemo& demo) {
    const HWND window = demo.WaitTopLevel(L"TForm2", L"Quillet Demo");
    CHECK(window != nullptr, "the form \"Quillet Demo\" opens");
    return window;
}

// The default example: A = 3 and B = 2, shown in the first format.
const std::wstring kExampleNormal = WithSeparator(L"12.4711532753184");

void RunDefaultExample(const TDemo& demo, const TForm& form, const std::wstring& screenshot, bool firstTime) {
    Calculate(form, TClick::Accelerator);
    AnswerPrompt(demo, __LINE__, L"A", firstTime ? L"0" : L"3", L"3", TAnswer::EnterKey);
    AnswerPrompt(demo, __LINE__, L"B", firstTime ? L"0" : L"2", L"2", TAnswer::OkButton);
    ExpectResult(form, __LINE__, "default example, A = 3, B = 2, format &Normal", kExampleNormal);
    if (!screenshot.empty()) {
        Sleep(300);  // let the form repaint after the last prompt closed
        const bool saved = SaveScreenshot(form.window, screenshot);
        CHECK(saved, "screenshot saved to " + Utf8(screenshot));
    }
    std::printf("result shown: &Normal: %s\n", Utf8(Text(form.edit)).c_str());
}

int RunExample(const std::wstring& program, const std::wstring& screenshot) {
    TDemo demo(program);
    const HWND window = StartForm(demo);
    if (!window) return ++failures;
    const TForm form(window);
    CHECK(form.Complete(), "every control of the form is there");
    if (!form.Complete()) return failures;
    RunDefaultExample(demo, form, screenshot, true);
    CloseDemo(demo, form);
    return failures;
}

void CheckLayout(const TForm& form) {
    const HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    RECT client, frame;
    GetClientRect(form.window, &client);
    GetWindowRect(form.window, &frame);
    CHECK(client.right == MulDiv(427, dpi, 96) && client.bottom == MulDiv(236, dpi, 96),
          "client area 427 x 236 at 96 dpi (dpi " + std::to_string(dpi) + ": " + std::to_string(client.right) + " x " +
              std::to_string(client.bottom) + ")");
    CHECK(frame.left == MulDiv(191, dpi, 96) && frame.top == MulDiv(115, dpi, 96),
          "placed at 191, 115 (" + std::to_string(frame.left) + ", " + std::to_string(frame.top) + ")");
    // Control places relative to the form's client area, at 96 dpi.
    // Labels size themselves to their text: only their places are fixed.
    struct TPlace {
        HWND control;
        const char* name;
        int left, top, width, height;
        bool sized = true;
    } places[] = {{form.label1, "Label1", 16, 8, 54, 13, false},     {form.memo, "Memo1", 16, 32, 257, 137},
                  {form.label2, "Label2", 16, 184, 65, 13, false},   {form.edit, "Edit1", 16, 200, 257, 21},
                  {form.button, "Button1", 304, 24, 89, 25}, {form.group, "RG_ResultFormat", 288, 72, 129, 153}};
    for (const TPlace& p : places) {
        RECT r;
        GetWindowRect(p.control, &r);
        MapWindowPoints(nullptr, form.window, reinterpret_cast<POINT*>(&r), 2);
        const bool ok = r.left == MulDiv(p.left, dpi, 96) && r.top == MulDiv(p.top, dpi, 96) &&
                        (!p.sized || (r.right - r.left == MulDiv(p.width, dpi, 96) &&
                                      r.bottom - r.top == MulDiv(p.height, dpi, 96)));
        CHECK(ok, std::string(p.name) + " at " + std::to_string(r.left) + ", " + std::to_string(r.top) + " size " +
                      std::to_string(r.right - r.left) + " x " + std::to_string(r.bottom - r.top));
    }
    CHECK((GetWindowLongW(form.memo, GWL_STYLE) & WS_VSCROLL) != 0, "Memo1 has a vertical scroll bar");
}

void CheckKeyboard(const TForm& form) {
    Activate(form.window);
    CHECK(WaitFor([&] { return FocusOf(form.window) == form.edit; }, 5000), "Edit1 (tab order 0) has the focus at start");
    // Tab order: Edit1, Memo1, Button1, the radio group, and round again.
    const HWND order[] = {form.memo, form.button, form.formats[0], form.edit};
    const char* names[] = {"Memo1", "Button1", "RG_ResultFormat (its checked item)", "Edit1"};
    for (int i = 0; i < 4; ++i) {
        SendKeys({VK_TAB});
        CHECK(WaitFor([&] { return FocusOf(form.window) == order[i]; }, 3000), std::string("Tab moves to ") + names[i]);
    }
    PressAlt(L'E');
    CHECK(WaitFor([&] { return FocusOf(form.window) == form.memo; }, 3000), "Alt+E (\"&Expression:\") focuses Memo1");
    // Arrow keys move within the radio group.
    SelectFormat(form, 0);
    SendKeys({VK_DOWN});
    CHECK(WaitFor([&] { return form.CheckedFormat() == 1; }, 3000), "Down arrow in the radio group checks the next item");
    for (int i : {4, 2, 3, 1, 0}) {
        SelectFormat(form, i);
        CHECK(form.CheckedFormat() == i, std::string("accelerator Alt+") + static_cast<char>(kFormats[i].accelerator) +
                                             " checks \"" + Utf8(kFormats[i].text) + "\"");
    }
}

int RunRegistered(const std::wstring& program, const std::wstring& screenshot) {
    TDemo demo(program);
    const HWND window = StartForm(demo);
    if (!window) return ++failures;
    CHECK(demo.TopLevel(L"#32770", kProgramTitle) == nullptr, "no error box at start");
    const TForm form(window);
    CHECK(form.Complete(), "every control of the form is there");
    if (!form.Complete()) return failures;

    CHECK_TEXT("Memo1 at start", Text(form.memo), std::wstring(kDefaultLine) + L"\r\n");
    CHECK(form.CheckedFormat() == 0, "the first format \"&Normal\" is selected at start");
    CHECK_TEXT("Edit1 at start", Text(form.edit), L"");

    // Expressions without variables go straight to the result. The server keeps every
    // variable it has met, so these run first, while there are none.
    struct TRow {
        const wchar_t* expression;
        int format;
        const wchar_t* shown;
    } rows[] = {
        {L"1 + 2 * 3", 0, L"7"},
        {L"myfunction(2, 1)", 0, L"3"},       // other letter case still reaches the handler
        {L"MYFUNCTION(2.5, 0.5)", 0, L"6"},  // Doubles: (3) * (2)
        {L"2 - 2", 3, L"False"},
        {L"255", 1, L"FF"},
        {L"7 / 2", 4, L"3.5"},
    };
    for (const TRow& row : rows) {
        SelectFormat(form, row.format);
        SetMemo(form, row.expression);
        Calculate(form);
        CHECK(NoPromptFor(demo, 1500), "no prompt for \"" + Utf8(row.expression) + "\"");
        ExpectResult(form, __LINE__,
                     "\"" + Utf8(row.expression) + "\" in format \"" + Utf8(kFormats[row.format].text) + "\"",
                     WithSeparator(row.shown));
    }

    // A syntax error: shown in a message box, no prompt, Edit1 keeps its text.
    SelectFormat(form, 0);
    std::wstring before = Text(form.edit);
    SetMemo(form, L"(1 + 2");  // no names: a failed compilation still keeps the variables it met
    Calculate(form);
    ExpectErrorBox(
        demo, __LINE__,
        [](const std::wstring& m) { return m.find(L"Unmatched (), missing ')'") == 0 && m.back() == L'.'; },
        "syntax error");
    CHECK(demo.TopLevel(L"#32770", L"Variables") == nullptr, "no prompt after a syntax error");
    CHECK_TEXT("Edit1 after a syntax error", Text(form.edit), before);

    // An evaluation error: a division by zero, shown when the result is read.
    SetMemo(form, L"1 / 0");
    Calculate(form);
    ExpectErrorBox(demo, __LINE__, [](const std::wstring& m) { return !m.empty() && m.back() == L'.'; },
                   "evaluation error");
    CHECK_TEXT("Edit1 after an evaluation error", Text(form.edit), before);

    // The default example: A then B, each proposed as 0 the first time.
    SetMemo(form, std::wstring(kDefaultLine) + L"\r\n");
    RunDefaultExample(demo, form, screenshot, true);

    // Every format; each click proposes the values given before.
    const std::wstring shown[] = {kExampleNormal, L"C", L"14", L"True", WithSeparator(L"12.4712")};
    for (int i = 0; i < 5; ++i) {
        SelectFormat(form, i);
        SetWindowTextW(form.edit, L"");
        constexpr TClick kClicks[] = {TClick::Accelerator, TClick::Message, TClick::Mouse};
        Calculate(form, kClicks[i % 3]);
        AnswerPrompt(demo, __LINE__, L"A", L"3", L"3", i % 2 ? TAnswer::OkButton : TAnswer::EnterKey);
        AnswerPrompt(demo, __LINE__, L"B", L"2", L"2", i % 2 ? TAnswer::EnterKey : TAnswer::OkButton);
        ExpectResult(form, __LINE__, "default example in format \"" + Utf8(kFormats[i].text) + "\"", shown[i]);
        std::printf("result shown: %s: %s\n", Utf8(kFormats[i].text).c_str(), Utf8(Text(form.edit)).c_str());
    }

    // Cancelled prompts keep the proposed values, by Escape and by the Cancel button.
    SelectFormat(form, 0);
    SetWindowTextW(form.edit, L"");
    Calculate(form);
    AnswerPrompt(demo, __LINE__, L"A", L"3", L"7", TAnswer::EscapeKey);
    AnswerPrompt(demo, __LINE__, L"B", L"2", L"8", TAnswer::CancelButton);
    ExpectResult(form, __LINE__, "cancelled prompts keep A = 3, B = 2", kExampleNormal);

    // A text that is no number fails when assigned, and the variables after it are not
    // asked for. Every variable met so far is asked for, in the order they were met.
    before = Text(form.edit);
    SetMemo(form, L"X + Y");
    Calculate(form);
    AnswerPrompt(demo, __LINE__, L"A", L"3", L"3", TAnswer::EnterKey);
    AnswerPrompt(demo, __LINE__, L"B", L"2", L"2", TAnswer::EnterKey);
    AnswerPrompt(demo, __LINE__, L"X", L"0", L"abc", TAnswer::EnterKey);
    ExpectErrorBox(demo, __LINE__, [](const std::wstring& m) { return !m.empty(); }, "a value that is no number");
    CHECK(NoPromptFor(demo, 1000), "Y is not asked for after the failed assignment");
    CHECK_TEXT("Edit1 after the failed assignment", Text(form.edit), before);

    CloseDemo(demo, form);
    return failures;
}

int RunUnregistered(const std::wstring& program) {
    TDemo demo(program);
    const auto notRegistered = [](const std::wstring& m) {
        return m.find(L"not registered") != std::wstring::npos && m.back() == L'.';
    };
    // The error comes while the form is being created, before it shows.
    ExpectErrorBox(demo, __LINE__, notRegistered, "creating the server at start");
    const HWND window = StartForm(demo);
    if (!window) return ++failures;
    const TForm form(window);
    CHECK(form.Complete(), "every control of the form is there");
    if (!form.Complete()) return failures;
    CHECK_TEXT("Memo1 stays empty", Text(form.memo), L"");
    CHECK(form.CheckedFormat() == 0, "the first format is selected");
    // The form's layout and keyboard do not depend on the server.
    CheckLayout(form);
    CheckKeyboard(form);
    SelectFormat(form, 0);
    // Every click tries to connect again and shows the error again.
    SetMemo(form, L"1 + 2");
    for (int click = 0; click < 2; ++click) {
        Calculate(form, click == 0 ? TClick::Accelerator : TClick::Mouse);
        ExpectErrorBox(demo, __LINE__, notRegistered, "click " + std::to_string(click + 1));
        CHECK(demo.TopLevel(L"#32770", L"Variables") == nullptr, "no prompt");
        CHECK_TEXT("Edit1", Text(form.edit), L"");
    }
    CloseDemo(demo, form);
    return failures;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: demo_driver <QuilletDemo.exe> example|registered|unregistered [screenshot.png]\n");
        return 100;
    }
    const std::wstring program = argv[1], mode = argv[2], screenshot = argc > 3 ? argv[3] : L"";
    int failed = 0;
    if (mode == L"example") failed = RunExample(program, screenshot);
    else if (mode == L"registered") failed = RunRegistered(program, screenshot);
    else if (mode == L"unregistered") failed = RunUnregistered(program);
    else {
        std::fprintf(stderr, "demo_driver: unknown mode\n");
        return 100;
    }
    std::printf("%d check(s) failed\n", failed);
    return failed;
}
