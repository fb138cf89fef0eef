// GDI objects as far as the engine handles them: a host hands one over and
// the engine deletes it later. Handles are real: each is known from its
// creation until DeleteObject, and deleting it twice fails.
#pragma once

#include "winport/base.h"

typedef void* HGDIOBJ;
typedef HGDIOBJ HBRUSH;
typedef DWORD COLORREF;

inline constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | (COLORREF(g) << 8) | (COLORREF(b) << 16); }

HBRUSH CreateSolidBrush(COLORREF colour);
// FALSE for a null or unknown handle (one deleted already).
BOOL DeleteObject(HGDIOBJ object);

namespace winport {

// GDI objects created and not yet deleted.
long LiveGdiObjectCount();

}  // namespace winport
