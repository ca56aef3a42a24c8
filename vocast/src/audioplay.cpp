/*
 * Feeds the wave output device from the base class's ring with a fixed set of blocks that
 * circulate: from iFree to iFilled to the device and, through OnBufferDone, back to iFree.
 * StartOutput primes the cycle with silence; after that each completed block triggers the next
 * read while iPlaying is set. The handler's lock guards both queues, iPlaying, iDraining and
 * iInFlight, and is released before the device is called.
 */
#include "vocast/audioplay.h"

#include <cstring>

#include "envoq/errors.h"
#include "fixedqueue.h"
#include "handlerlock.h"

CAudioPlay::CAudioPlay(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
    : CAudioPlayBase(aOwner, aUtility)
{
}

CAudioPlay* CAudioPlay::NewL(MEnvelopeHandler* aOwner, CQelUtility& aUtility)
{
    std::unique_ptr<CAudioPlay> self(new CAudioPlay(aOwner, aUtility));
    self->ConstructL();
    return self.release();
}

void CAudioPlay::ConstructL()
{
    // Set before the base ConstructL, which calls back into OpenDeviceL; that virtual call needs a
    // fully constructed object, so it cannot run from the base constructor.
    iBlockSize = KAuxBlockBytes;
    CAudioPlayBase::ConstructL();
}

CAudioPlay::~CAudioPlay()
{
    // Closing drops what the ring holds rather than playing it out.
    MarkClosing();
    // Deletes the device while the headers and blocks it was given still exist; those members are
    // released after this body.
    CloseDevice();
}

void CAudioPlay::OpenDeviceL()
{
    iFree = std::make_unique<TQueue>();
    iFilled = std::make_unique<TQueue>();
    iScratch = std::make_unique<TUint8[]>(KAuxBlockBytes);
    iHeaders = std::make_unique<TWaveBuffer[]>(KHeaderCount);
    iBlocks = std::make_unique<TUint8[]>(KHeaderCount * KAuxBlockBytes);
    const TInt opened = CWaveOut::Open(iDevice, *this);
    if (opened != KWaveOk)
        LeaveIfErrorL(-2, -8);
    for (TInt i = 0; i < KHeaderCount; ++i) {
        TWaveBuffer& header = iHeaders[i];
        // One allocation is sliced into the blocks: header 2 starts 2 * KAuxBlockBytes in.
        header.iData = iBlocks.get() + KAuxBlockBytes * i;
        header.iLength = KAuxBlockBytes;
        header.iUser = i;
        iFree->Push(&header);
    }
    PostAuxMessage(*this, *this, Owner(), EAuxPlayOpened);
}

void CAudioPlay::QueueSilence()
{
    TWaveBuffer* header = iFree->Pop();
    if (header == nullptr)
        return;
    std::memset(header->iData, 0, KAuxBlockBytes);
    header->iRecorded = KAuxBlockBytes;
    iFilled->Push(header);
}

void CAudioPlay::StartOutput()
{
    {
        TAuxLock lock(*this);
        if (iFree->IsEmpty() || iPlaying)
            return;
        iPlaying = true;
        iDraining = false;
        for (TInt i = 0; i < KBlocksAtDevice; ++i)
            QueueSilence();
    }
    FlushQueued();
}

void CAudioPlay::FlushQueued()
{
    for (;;) {
        TWaveBuffer* header;
        {
            TAuxLock lock(*this);
            header = iFilled->Pop();
        }
        if (header == nullptr)
            return;
        WriteToDevice(header, true);
    }
}

void CAudioPlay::WriteToDevice(TWaveBuffer* aBuffer, TBool aThrow)
{
    {
        TAuxLock lock(*this);
        if (!iPlaying) {
            iFree->Push(aBuffer);
            return;
        }
        // Counted before the write, since the completion may arrive on another thread before Write
        // returns.
        ++iInFlight;
    }
    const TInt result = iDevice->Write(aBuffer);
    if (result == KWaveOk)
        return;
    {
        // The block goes back to the free queue, never lost.
        TAuxLock lock(*this);
        --iInFlight;
        aBuffer->iRecorded = 0;
        iFree->Push(aBuffer);
    }
    if (aThrow)
        ThrowAuxError(result, MmResultText(result));
    ReportError(KErrGeneral, result);
}

void CAudioPlay::OnWaveEvent(TWaveEvent aEvent, TWaveBuffer* aBuffer) noexcept
{
    if (aEvent == EWaveDone)
        OnBufferDone(aBuffer);
}

void CAudioPlay::OnBufferDone(TWaveBuffer* aBuffer) noexcept
{
    TBool halted = false;
    {
        TAuxLock lock(*this);
        --iInFlight;
        aBuffer->iRecorded = 0;
        iFree->Push(aBuffer);
        if (!iPlaying)
            return;
        // Going through the scratch block means a free header is taken only once there are samples
        // to put in it.
        if (ReadSamples(iScratch.get(), KAuxBlockBytes) == KAuxBlockBytes) {
            if (TWaveBuffer* header = iFree->Pop()) {
                std::memcpy(header->iData, iScratch.get(), KAuxBlockBytes);
                header->iRecorded = KAuxBlockBytes;
                iFilled->Push(header);
            }
        }
        // With nothing to play, silence tops the device up to KBlocksAtDevice; otherwise
        // completions would end, and with iPlaying still set StartOutput would not restart them.
        // While draining no silence is added, so iInFlight can reach 0.
        if (!iDraining && iFilled->IsEmpty()) {
            for (TInt i = iInFlight; i < KBlocksAtDevice; ++i)
                QueueSilence();
        }
        halted = iDraining && iFilled->IsEmpty() && iInFlight == 0;
    }
    // Refills run on the device's thread: a failure is reported, not thrown.
    for (;;) {
        TWaveBuffer* header;
        {
            TAuxLock lock(*this);
            header = iFilled->Pop();
        }
        if (header == nullptr)
            break;
        WriteToDevice(header, false);
    }
    if (halted && StopPending())
        PostSelf(EPlayHalted);
}

TBool CAudioPlay::HaltOutput()
{
    TAuxLock lock(*this);
    iDraining = true;
    // True means nothing is outstanding, so no completion will come and the caller must finish the
    // stop itself.
    return !iPlaying || (iFilled->IsEmpty() && iInFlight == 0);
}

void CAudioPlay::ResetOutput()
{
    {
        TAuxLock lock(*this);
        // Cleared before Reset, so blocks completing from now on go to iFree without a refill.
        iPlaying = false;
    }
    if (iDevice != nullptr)
        iDevice->Reset();
}

void CAudioPlay::CloseDevice()
{
    if (iDevice == nullptr)
        return;
    ResetOutput();
    delete iDevice;
    iDevice = nullptr;
}
