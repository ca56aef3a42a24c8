/*
 * Shared helpers for the audio device classes: turning a multimedia result code into text,
 * throwing it as an exception, and posting a message to the owner without letting a leave escape.
 */
#include "vocast/auxdevice.h"

#include "envoq/errors.h"

const char* MmResultText(TInt aResult) noexcept
{
    static const char* const KTexts[] = {
        nullptr,
        "Unspecified error",
        "Device ID out of range",
        "Driver failed enable",
        "Device already allocated",
        "Device handle is invalid",
        "No device driver present",
        "Memory allocation error",
        "Function isn't supported",
        "Error value out of range",
        "Invalid flag passed",
        "Invalid parameter passed",
        "Handle being used simultaneously on another thread (eg callback)",
        "Specified alias not found",
        "Bad registry database",
        "Registry key not found",
        "Registry read error",
        "Registry write error",
        "Registry delete error",
        "Registry value not found",
        "Driver does not call DriverCallback",
    };
    // Slot 0 is null and is kept out by this range; 0 itself ends at the last return, as do gaps
    // such as 33.
    if (aResult >= 1 && aResult <= 20)
        return KTexts[aResult];
    if (aResult == 32)
        return "Attempted to open with an unsupported waveform-audio format.";
    if (aResult == 35)
        return "Device is synchronous but waveOutOpen was called without using the "
               "WAVE_ALLOWSYNC flag.";
    return "Unknown Error.";
}

void ThrowAuxError(TInt aError, const char* aText, std::source_location aWhere)
{
    // Carries the location passed in, not this function's own line.
    throw QelException(aWhere.file_name(), TInt(aWhere.line()), -1, aError, aText);
}

void PostAuxMessage(MQelCom& aDevice, MEnvelopeHandler& aSender, MEnvelopeHandler* aOwner,
                    TInt aId) noexcept
{
    if (aOwner == nullptr)
        return;
    // Trapped because callers include noexcept functions such as PostSelf; a failed post is
    // reported with its id.
    const TInt error = TrapLeave([&] { aOwner->PostMsgL(aId, &aSender, 0, 0); });
    if (error != KErrNone)
        aDevice.ReportError(error, aId);
}
