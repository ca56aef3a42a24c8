// The voice-capture object: a microphone that captures by itself once polled,
// cleans what it records (noise suppression, gain control, high-pass) when its
// feature mode is on, and hands out what it has at each poll.
#pragma once

#include <memory>

#include "kvcommon/types.h"

// Results of the object's calls.
constexpr TInt KVcOk = 0;
constexpr TInt KVcNothing = 1;             // a poll found no audio
constexpr TInt KVcErrFail = -2147467259;   // 0x80004005
constexpr TInt KVcErrInvalid = -2147024809; // 0x80070057
constexpr TInt KVcErrType = -2147220991;   // 0x80040201: refused output type

// Properties, by id.
enum TVcProperty : TUint32
{
    EVcFeatureMode = 5,
    EVcFrameSize = 6, // read only
    EVcNoiseSuppression = 8,
    EVcGainControl = 9,
    EVcCenterClip = 12,
};

struct TVcValue
{
    enum TKind : TInt
    {
        EEmpty,
        EBool,
        EInt,
    };
    TKind iKind = EEmpty;
    TInt iValue = 0;
};

// A buffer the caller owns: the object appends up to its room.
class MVcBuffer
{
public:
    virtual TInt SetLength(TInt aLength) = 0;
    virtual TInt GetMaxLength(TInt* aLength) = 0;
    // Either pointer may be null.
    virtual TInt GetBufferAndLength(TUint8** aData, TInt* aLength) = 0;

protected:
    ~MVcBuffer() = default;
};

class CVoiceCapture
{
public:
    // Null when the settings offer none, or there is no input to capture
    // from or no processing.
    static std::unique_ptr<CVoiceCapture> Create();
    virtual ~CVoiceCapture() = default;

    virtual TInt SetProperty(TUint32 aId, const TVcValue& aValue) = 0;
    virtual TInt GetProperty(TUint32 aId, TVcValue& aValue) = 0;
    // Only 16-bit mono PCM at 8000 samples per second is offered.
    virtual TInt SetOutputType(TInt aSampleRate, TInt aChannels, TInt aBitsPerSample) = 0;
    // Appends what was captured since the last poll; the first poll starts
    // the capture. KVcNothing when there was nothing.
    virtual TInt ProcessOutput(MVcBuffer& aBuffer) = 0;
};
