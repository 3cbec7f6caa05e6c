// The modal input box: a caption, a prompt, an edit box with a proposed text, OK and Cancel.
#pragma once

#include <windows.h>

#include <string>

namespace quillet::demo {

// OK returns the edited text; Cancel, Escape and closing the box return proposed unchanged.
std::wstring InputBox(HWND owner, const std::wstring& caption, const std::wstring& prompt,
                      const std::wstring& proposed);

}  // namespace quillet::demo
