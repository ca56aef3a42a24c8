// The capture and play device interfaces of a voice leg, their messages to
// the owner and the texts of device results.
#pragma once

#include <source_location>

#include "vocast/mediadata.h"

// Messages of a capture device to its owner (sender the device, 'AUXC').
enum TAuxCapMessage : TInt
{
    EAuxCapOpened = 8000,
    EAuxCapStopped = 8001,
    EAuxCapDrained = 8002,
};

// Messages of a play device to its owner (sender the device, 'AUXP').
enum TAuxPlayMessage : TInt
{
    EAuxPlayOpened = 9000,
    EAuxPlayFinished = 9001,
    EAuxPlayStarted = 9002,
    EAuxPlayDry = 9003,
    EAuxPlayTick = 9006,
    EAuxPlayLow = 9007,
};

constexpr TUint32 KAuxCapComId = FourCC("AUXC");
constexpr TUint32 KAuxPlayComId = FourCC("AUXP");

// 16-bit mono PCM at 8000 samples per second in 20 ms blocks.
constexpr TInt KAuxBlockBytes = 320;

// The text of a device result.
const char* MmResultText(TInt aResult) noexcept;
// Throws the QelException of a failing device call (code -1).
[[noreturn]] void ThrowAuxError(TInt aError, const char* aText,
                                std::source_location aWhere = std::source_location::current());
// Posts a device message (parameters 0 and 0) to aOwner from any thread; a
// failed post is reported to aDevice's utility.
void PostAuxMessage(MQelCom& aDevice, MEnvelopeHandler& aSender, MEnvelopeHandler* aOwner,
                    TInt aId) noexcept;

class IAuxCap : public CMediaDataStream
{
public:
    enum TState : TInt
    {
        ECreated = 0,
        EOpen = 1,
        ECapturing = 2,
        EStopRequested = 3,
    };

    // A capture device takes no media input.
    void Write(CMediaData* /*aUnit*/) override {}
    ~IAuxCap() override = default;
    // Throws QelException unless the device is open and idle.
    virtual void Start() = 0;
    // Acts only while capturing.
    virtual void Stop() = 0;
    // While set, recorded audio is dropped instead of forwarded.
    virtual void SetMute(TBool aMute) = 0;
    virtual TInt State() = 0;

protected:
    explicit IAuxCap(MEnvelopeHandler* aOwner) noexcept : CMediaDataStream(aOwner) {}
};

class IAuxPlay : public CMediaDataStream
{
public:
    // Passed through unchanged to SetDirection.
    enum EAuxDirection : TInt
    {
        EAuxDirectionNone = 0,
        EAuxDirectionIn = 1,
        EAuxDirectionOut = 2,
    };

    ~IAuxPlay() override = default;
    // Plays out what is queued, then stops and drops the rest; EAuxPlayFinished.
    virtual void Stop() = 0;
    // Finishes once less than one block is queued.
    virtual void StopWhenDrained() = 0;
    virtual void SetVolume(TUint16 aVolume) = 0;
    virtual void Reserved() = 0;
    virtual void SetDirection(EAuxDirection aDirection) = 0;
    virtual void ResetReceived() = 0;
    // Feeds silence until aBlocks blocks were received since ResetReceived.
    virtual void PadWithSilence(TInt aBlocks) = 0;

protected:
    explicit IAuxPlay(MEnvelopeHandler* aOwner) noexcept : CMediaDataStream(aOwner) {}
};
