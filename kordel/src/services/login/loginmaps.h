// The login's tables: the login object's finish results and the server's
// registration codes as the client's answer kinds and causes, and the push
// id the server's version answer selects.
#pragma once

#include <string>

#include "kvcommon/types.h"

namespace NLoginMap {

TUint32 FinishResultToKind(TUint32 aResult) noexcept;
TUint32 FinishResultToCause(TUint32 aResult) noexcept;
TUint32 RegisterCodeToCause(TUint32 aCode) noexcept;

// The push id between the marker and the next double quote of aPushIds (the
// VoIP marker when the answer text holds both '<' and '>'); aPushIds itself
// when it has no such id. Both UTF-8.
std::string SelectPushId(const std::string& aAnswerText, const std::string& aPushIds);

} // namespace NLoginMap
