/*
 * Stateless lookups for the login phases: numeric results become the kind and cause of the
 * client's answer, and one push id is cut from a marked list.
 */
#include "services/login/loginmaps.h"

namespace NLoginMap {

namespace {

constexpr TUint32 KFailed = 2;
constexpr TUint32 KUnknownCause = 13;

} // namespace

TUint32 FinishResultToKind(TUint32 aResult) noexcept
{
    return aResult == 0 ? 0 : KFailed;
}

TUint32 FinishResultToCause(TUint32 aResult) noexcept
{
    switch (aResult) {
    case 3:
    case 4:
    case 5:
    case 6:
        return 2000;
    case 7:
        return 2001;
    case 8:
        return 2002;
    case 9:
        return 2003;
    case 22:
        return 2004;
    default:
        break;
    }
    // Results 11 to 21 shift down by ten, so 11 gives 1 and 21 gives 11; 10 and 23 match nothing
    // and give 13.
    if (aResult >= 11 && aResult <= 21)
        return aResult - 10;
    return KUnknownCause;
}

TUint32 RegisterCodeToCause(TUint32 aCode) noexcept
{
    if (aCode == 0)
        return 0;
    return aCode == 1 ? 14 : KUnknownCause;
}

std::string SelectPushId(const std::string& aAnswerText, const std::string& aPushIds)
{
    const bool voip = aAnswerText.find('<') != std::string::npos &&
                      aAnswerText.find('>') != std::string::npos;
    const std::string marker =
        std::string(voip ? "VoipPushRegistrationId=" : "PushRegistrationId=") + '"';
    const auto start = aPushIds.find(marker);
    if (start == std::string::npos)
        return aPushIds;
    // With PushRegistrationId="abc" the copy starts after the opening quote and stops before the
    // closing one, giving abc.
    const auto from = start + marker.size();
    const auto end = aPushIds.find('"', from);
    return end == std::string::npos ? aPushIds : aPushIds.substr(from, end - from);
}

} // namespace NLoginMap
