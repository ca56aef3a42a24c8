// Session identifiers: the client's field layout, fresh ones and the text
// form.
#pragma once

#include "ombrex/session.h"

// The engine's byte layout: the three numbers little-endian, then Data4.
TGuid GuidFromWindows(const _T_GUID& aGuid) noexcept;
_T_GUID GuidToWindows(const TGuid& aGuid) noexcept;
// A fresh random identifier (RFC 4122 version 4).
TGuid NewGuid();
// The 36-character 8-4-4-4-12 form, either case. An empty text, or one of
// another length or shape, gives the null identifier.
TGuid ParseGuidText(const TDesC16& aText);
