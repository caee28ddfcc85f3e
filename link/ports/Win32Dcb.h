// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 line settings record and ours, field by field. Our flags word is
// the record's word of bit fields, bit for bit.
#pragma once

#ifndef NOMINMAX
#  define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#  define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// The platform's calls carry the plain names; keep the API's A/W macro away.
#undef CreateFile

#include "link/Platform.h"

namespace tervu::link::win32 {

// Copies ours into native; the fields ours lacks (XON/XOFF limits and
// characters) keep their values.
void ToNative(const Dcb& ours, DCB& native);
Dcb FromNative(const DCB& native);

} // namespace tervu::link::win32
