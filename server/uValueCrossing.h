// How values cross between the engine and automation clients, in one place:
// engine values become VARIANTs by one conversion wherever the server hands a
// value out, and client VARIANTs become engine values wherever it takes one in.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <string_view>

#include "uValues.h"

namespace quillet::server {

// Engine value -> VARIANT: 8-, 16-bit unsigned and small integers to VT_I4; 32-bit
// unsigned and 64-bit integers to VT_I4 when they fit, else VT_R8; engine text to
// VT_BSTR through the ANSI code page; arrays element by element; everything else
// unchanged. `out` must be empty (VariantInit) on entry; throws on failure and
// leaves it empty then.
void ToVariant(const Variant& value, VARIANT& out);

// Client VARIANT -> engine value, unchanged in kind. References (script variables
// arrive as VT_BYREF | VT_VARIANT) are followed first. What the engine cannot
// compute with is refused with a clear failure: objects, errors, records, arrays,
// nested references, references to nothing and unknown types.
Variant FromVariant(const VARIANT& in);

// Refuses, by the same failure as FromVariant, a VARIANT that is a reference with a
// null pointer, or a reference to a VARIANT that is one: a client's bug, which the
// system's own copies and coercions would follow into a crash.
void CheckReferences(const VARIANT& in);

// Wide text -> 8-bit engine text in the system's ANSI code page. Only an exact
// conversion passes: a character the code page cannot represent (one it would write
// as '?' or as a look-alike, such as 'p' for U+03C0) fails the call, naming the
// character, before anything is stored.
std::string FromBstr(BSTR text);
std::string EngineText(std::u16string_view text);
// 8-bit engine text -> BSTR, through the system's ANSI code page.
BSTR ToBstr(std::string_view text);

inline VARIANT_BOOL ToVariantBool(bool v) noexcept { return v ? VARIANT_TRUE : VARIANT_FALSE; }

}  // namespace quillet::server
