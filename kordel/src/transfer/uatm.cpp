/*
 * Uploads queued attachments one at a time: it announces the file, collects a certificate for each
 * recipient, has the file key wrapped for each, then sends the enciphered bytes in blocks.
 * Requests do not wait for their answers; the matching Handle method picks the answer up and
 * starts the next step, so progress lives in iCertificateIndex, iEnvelopeIndex, iInFlight and
 * iPosition. A forwarded attachment (iStored) reuses its key and sends no blocks. FinishL and
 * FailL remove the entry, reset that state and start the next one. While a download is also
 * running, acknowledgements pass turns between the two engines.
 */
#include "transfer/uatm.h"

#include <algorithm>

#include "kordel/envelopeids.h"
#include "kordel/internalmessages.h"
#include "kordel/itemlist.h"
#include "kordel/textconv.h"
#include "kvcommon/leave.h"

namespace {

const TText16 KCertificatesType[] = u"user/crypt-certificates";

} // namespace

CUATM* CUATM::NewL(CATM& aOwner, MTransferHost& aHost)
{
    std::unique_ptr<CUATM> self(new CUATM(aOwner, aHost));
    self->ConstructL();
    return self.release();
}

CUATM::CUATM(CATM& aOwner, MTransferHost& aHost) noexcept : CTMList(aHost), iOwner(aOwner)
{
    iSizer.Init(KMinimumBlock, KMaximumBlock, KUploadTargetMs);
}

void CUATM::ConstructL()
{
    iReadBuffer.reset(new TUint8[KReadBufferSize]);
    iHost.Timers().CreateTimerL(KUploadTimerId, iHost.TimerHandler(), 1000, iTimer);
}

CUATM::~CUATM()
{
    iHost.Timers().CancelTimer(iTimer);
}

// EAttachmentUploading is not among these states, which keeps StartNextL, called for each newly
// queued attachment, from announcing the one under way a second time.
TBool CUATM::IsQueueStartable(const COffMsgAttachment& aAttachment) noexcept
{
    const TUint32 state = aAttachment.iState;
    return state == EAttachmentIdle || state == EAttachmentQueuedUpload ||
           state == EAttachmentUploaded || state == EAttachmentFailed;
}

void CUATM::QueueL(const COffMsgAttachment& aAttachment)
{
    AppendL(aAttachment);
    COffMsgAttachment& queued = *Find(aAttachment.iId);
    queued.iState = EAttachmentQueuedUpload;
    queued.iCause = 0;
    TReleased<MAttachmentFileSource> source(iHost.NewFileSourceL());
    std::unique_ptr<HBufC8> path(Utf16ToUtf8ZL(queued.GetFilePath()));
    // Opened only to learn the size for the first report. A failure is not reported here:
    // OpenAndAnnounceL opens the file again when its turn comes and fails the attachment then.
    if (TrapLeave([&] { source->OpenL(PathOf(*path)); }) == KErrNone) {
        queued.iProgress = 0;
        queued.iSize = source->Size();
    }
    source->Close();
    source.reset();
    ReportL(queued, queued.iId);
    StartNextL();
}

// Starts or resumes the first entry, and may be called at any time: an entry already under way is
// left alone unless iPaused is set. When transfers are not allowed it only sets iPaused, so a
// later call takes the resume path.
void CUATM::StartNextL()
{
    COffMsgAttachment* current = Current();
    if (!current)
        return;
    if (!iHost.MayTransfer()) {
        iPaused = true;
        return;
    }
    // Tested before iPaused, because StartForwardedL handles a resume itself.
    if (current->iStored) {
        StartForwardedL();
        return;
    }
    if (!iPaused) {
        if (!IsQueueStartable(*current))
            return;
        iSizer.Reset();
        OpenAndAnnounceL(*current);
        return;
    }
    iPaused = false;
    iSizer.Reset();
    // iCurrentId takes the entry's id only once the server has accepted the announcement, so a
    // match means that the indexes, key and blocks in flight are still good.
    if (iCurrentId == current->iId) {
        // Announced already: goes on where it stopped.
        iHost.Timers().ArmTimer(iTimer);
        RequestCertificatesL();
        return;
    }
    // The pause came before the announcement was answered, so what was opened for it is dropped
    // and the attachment is announced afresh.
    ResetTransferL();
    OpenAndAnnounceL(*current);
}

void CUATM::OpenAndAnnounceL(COffMsgAttachment& aAttachment)
{
    TReleased<MAttachmentFileSource> source(iHost.NewFileSourceL());
    std::unique_ptr<HBufC8> path(Utf16ToUtf8ZL(aAttachment.GetFilePath()));
    if (TrapLeave([&] { source->OpenL(PathOf(*path)); }) != KErrNone) {
        FailL(aAttachment, KAttachmentCauseFileOpen);
        return;
    }
    iSource = std::move(source);
    iHost.Timers().ArmTimer(iTimer);
    aAttachment.iSize = iSource->Size();
    aAttachment.iState = EAttachmentUploading;
    aAttachment.iCause = 0;
    // The server is told the length of the ciphertext, while iSize stays that of the plain file.
    iHost.AnnounceUploadL(aAttachment.iId, aAttachment.iSize + KCipherOverhead);
}

void CUATM::TakeStoredKeyL(COffMsgAttachment& aAttachment)
{
    // There is no announcement for a stored attachment, so its present id serves as the current
    // one.
    iCurrentId = aAttachment.iId;
    aAttachment.iState = EAttachmentUploading;
    aAttachment.iCause = 0;
    // No token gives no key, which fails the attachment below.
    const TInt error = TrapLeave([&] { iKey = iHost.KeyFromDataL(aAttachment.KeyData()); });
    if (error == KErrNoMemory)
        User::Leave(error);
}

void CUATM::StartForwardedL()
{
    COffMsgAttachment* current = Current();
    if (!iPaused) {
        if (!current || !IsQueueStartable(*current))
            return;
        TakeStoredKeyL(*current);
    } else {
        iPaused = false;
        if (!current)
            return;
        // A pause before the key was taken leaves the entry queued. Past that point the key and
        // the indexes survive the pause and the work goes on from them.
        if (current->iState == EAttachmentQueuedUpload)
            TakeStoredKeyL(*current);
    }
    // Envelopes under no key would reach the recipients as success that
    // nobody can open.
    if (!iKey) {
        FailL(*current, KAttachmentCauseNoKey);
        return;
    }
    RequestCertificatesL();
}

void CUATM::HandleUploadAnnounceCnfL(TUint32 aOldId, TUint32 aNewId, TUint32 aResult,
                                     TUint32 aCause)
{
    COffMsgAttachment* attachment = Find(aOldId);
    if (!attachment)
        return;
    if (aResult != 1) {
        FailL(*attachment, UploadAnnounceCause(aCause));
        return;
    }
    attachment->iId = aNewId;
    iCurrentId = aNewId;
    // Reported under the old id, by which the attachment was known until now; later reports use
    // the new one.
    ReportL(*attachment, aOldId);
    RequestCertificatesL();
}

void CUATM::RequestCertificatesL()
{
    COffMsgAttachment* current = Current();
    if (!current || iPaused)
        return;
    // The index stays on the recipient being asked about until HandleDataCnfL has a certificate,
    // so a resume asks for the same one again. With three recipients of whom only the second has a
    // certificate, requests go out for 0 and 2, and then the envelopes start.
    for (; iCertificateIndex < current->iUsers.Count(); ++iCertificateIndex) {
        const CUser& user = *current->iUsers[iCertificateIndex];
        if (user.Certificate().Length() == 0) {
            iRequestNumber = iHost.NextRequestNumber();
            iHost.RequestCertificateL(user.Address(), iRequestNumber);
            return;
        }
    }
    PrepareEnvelopesL();
}

void CUATM::HandleDataCnfL(const TDesC16& aContentType, TUint32 aRequestNumber,
                           const TDesC8& aData)
{
    COffMsgAttachment* current = Current();
    // Zero means that no request is open and is tested separately, as an answer numbered 0 would
    // otherwise match. Answers that arrive during a pause are dropped too; the resume asks again
    // under a new number.
    if (aContentType.Compare(TPtrC16(KCertificatesType)) != 0 || iRequestNumber == 0 ||
        aRequestNumber != iRequestNumber || !current || iPaused ||
        iCertificateIndex >= current->iUsers.Count())
        return;
    iRequestNumber = 0;
    const TPtrC16 address = current->iUsers[iCertificateIndex]->Address();
    // A certificate that cannot be checked or had fails this attachment: a
    // leave would reset the connection, and the resumed upload would ask
    // again without end.
    TBool trusted = false;
    std::unique_ptr<HBufC8> own;
    TInt error = KErrNone;
    if (aData.Length() > 0) {
        // The server hands the certificate out; it must be the recipient's
        // own, on a chain we trust, or the key goes to whoever the server says.
        error = TrapLeave([&] { trusted = iHost.IsRecipientCertificateL(address, aData); });
    } else if (SameAddress(address, iHost.OwnAddress())) {
        error = TrapLeave([&] { own.reset(iHost.OwnCertificateL()); });
    }
    if (error == KErrNoMemory)
        User::Leave(error);
    // Without either, a key wrapped for anyone else would leave the
    // recipient unable to open what is reported sent.
    if (!trusted && !own) {
        FailL(*current, KAttachmentCauseNoCertificate);
        return;
    }
    // Only a certificate from the server is cached; the user's own can be had from the token
    // again.
    if (trusted)
        SetCertificateL(*current, aData, true);
    else
        SetCertificateL(*current, *own, false);
    ++iCertificateIndex;
    RequestCertificatesL();
}

void CUATM::SetCertificateL(COffMsgAttachment& aAttachment, const TDesC8& aCertificate,
                            TBool aCache)
{
    CUser& user = *aAttachment.iUsers[iCertificateIndex];
    user.SetCertificateL(aCertificate);
    ShareCertificateL(user.Address(), aCertificate);
    if (aCache)
        aAttachment.CacheCertificateL(iHost, user.Address(), aCertificate);
}

void CUATM::ShareCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate)
{
    // Entry 0 has just been given the certificate. Setting it in the waiting attachments lets
    // RequestCertificatesL skip this recipient when their turn comes.
    for (TInt i = 1; i < iQueue.Count(); ++i) {
        for (TInt j = 0; j < iQueue[i]->iUsers.Count(); ++j) {
            CUser& user = *iQueue[i]->iUsers[j];
            if (SameAddress(user.Address(), aAddress))
                user.SetCertificateL(aCertificate);
        }
    }
}

void CUATM::PrepareEnvelopesL()
{
    iEnvelopePending = false;
    COffMsgAttachment* current = Current();
    if (!current || iPaused)
        return;
    // The stream and key are made once per attachment. Testing iKey keeps a resume before the
    // first envelope from replacing them, and a stored attachment brings its own key.
    if (iEnvelopeIndex == 0 && !current->iStored && !iKey) {
        // Without a token there is no key: the attachment fails rather than
        // the leave resetting the connection, after which it would ask again.
        const TInt error = TrapLeave([&] { iStream.reset(iHost.NewEncryptStreamL(iKey)); });
        if (error == KErrNoMemory)
            User::Leave(error);
        if (error != KErrNone) {
            FailL(*current, KAttachmentCauseNoKey);
            return;
        }
        // From here on the ciphertext comes back through WriteL into iUnsent.
        iStream->SetOutput(this);
    }
    RequestNextEnvelopeL(*current);
}

void CUATM::RequestNextEnvelopeL(COffMsgAttachment& aAttachment)
{
    // As with certificates, the index moves on only when the envelope has been stored, so a resume
    // repeats the request that was open.
    for (; iEnvelopeIndex < aAttachment.iUsers.Count(); ++iEnvelopeIndex) {
        const CUser& user = *aAttachment.iUsers[iEnvelopeIndex];
        if (user.Certificate().Length() > 0) {
            iRequestNumber = iHost.NextRequestNumber();
            iEnvelopePending = true;
            // The request holds the key until the worker has answered.
            iHost.CreateAttachmentEnvelopeL(iKey, user.Certificate(), iRequestNumber);
            return;
        }
    }
    if (!aAttachment.iStored) {
        iSending = true;
        // On a resume, what was in flight before the pause goes again.
        ResendBlockL();
        return;
    }
    FinishL(aAttachment);
}

void CUATM::HandleEnvelopeCreatedL(const TDesC8& aEnvelope, TUint32 aRequestNumber)
{
    COffMsgAttachment* current = Current();
    if (iRequestNumber == 0 || aRequestNumber != iRequestNumber || !current)
        return;
    iRequestNumber = 0;
    iEnvelopePending = false;
    // The answer is then only announced to the manager. The envelope is not stored and
    // iEnvelopeIndex stays, so the next PrepareEnvelopesL asks for this recipient's envelope
    // again.
    if (iNotifyPending) {
        iNotifyPending = false;
        iHost.PostToManagerL(EAttachmentEnvelopeCreatedInd,
                             CAttachmentEnvelopeCreatedInd::NewL(current->iId));
        return;
    }
    if (aEnvelope.Length() == 0) {
        // The worker could not wrap the key: the recipient could not open it.
        FailL(*current, KAttachmentCauseNoKey);
        return;
    }
    const TPtrC16 address = iEnvelopeIndex < current->iUsers.Count()
                                ? current->iUsers[iEnvelopeIndex]->Address()
                                : TPtrC16();
    current->StoreEnvelopeL(iHost, address, aEnvelope);
    ++iEnvelopeIndex;
    PrepareEnvelopesL();
}

// Receives the stream's output. Running out of memory is returned as a code, so that no exception
// passes through the stream that is calling.
TInt CUATM::WriteL(const TUint8* aBytes, TInt aLength)
{
    if (aLength <= 0)
        return KErrNone;
    try {
        iUnsent.insert(iUnsent.end(), aBytes, aBytes + aLength);
    } catch (const std::bad_alloc&) {
        return KErrNoMemory;
    }
    return KErrNone;
}

// Reads and enciphers up to one block of the file, adding the output to iUnsent. False means a
// read error; the end of the file is a success, and shows by iSource being null afterwards.
TBool CUATM::RefillL()
{
    iReadLength = 0;
    // No more than a block: what a block leaves over is copied to the next.
    const TInt limit = TInt(std::min<TUint64>(
        {iSource->Size(), iSizer.BlockSize(), TUint64(KReadBufferSize)}));
    // The starting value only lets the loop begin. Short reads are repeated until the limit is
    // reached or a read gives nothing; an empty file has limit 0 and goes straight to the end case
    // below.
    TInt read = 1;
    while (iReadLength < limit && read > 0) {
        read = iSource->Read(iReadBuffer.get() + iReadLength, limit - iReadLength);
        if (read < 0)
            return false;
        iReadLength += read;
    }
    if (iReadLength == 0) {
        // The end of the file: the stream's final output completes the text.
        if (iStream)
            User::LeaveIfError(iStream->Close());
        iStream.reset();
        iSource->Close();
        iSource.reset();
        return true;
    }
    iUnsent.reserve(iUnsent.size() + 2 * std::size_t(iReadLength));
    User::LeaveIfError(iStream->WriteL(iReadBuffer.get(), iReadLength));
    return true;
}

void CUATM::SendNextBlockL()
{
    // Blocks go out only once the current attachment has its envelopes.
    if (iPaused || !iSending)
        return;
    // One block at a time while the size is still below its maximum, since each size has to be
    // measured first; at the maximum up to KBlocksInFlight are under way. Nothing follows the last
    // block.
    while (!iLastBlock && (iInFlight.empty() || (iSizer.BlockSize() == KMaximumBlock &&
                                                 iInFlight.size() < KBlocksInFlight))) {
        const std::size_t block = iSizer.BlockSize();
        // A stream may hold back part of its output, so a short refill is
        // not yet the end of the file; only a read that gives nothing is.
        while (iUnsent.size() < block && iSource) {
            if (!RefillL()) {
                FailL(*Current(), KAttachmentCauseFileOpen);
                return;
            }
        }
        const std::size_t unsent = iUnsent.size();
        // With blocks of 4096 and 5000 bytes unsent, 4096 go out and 904 stay. Those 904 are the
        // last block once the source is gone. Exactly 4096 are the last only if the source is
        // gone, because an open one may still add output.
        if (unsent > block || (unsent == block && iSource))
            SendL(TInt(block), false);
        else
            SendL(TInt(unsent), true);
    }
}

void CUATM::SendL(TInt aLength, TBool aLast)
{
    // The block takes the unsent buffer; what follows it moves to another.
    std::vector<TUint8> rest = TakeBuffer();
    rest.assign(iUnsent.begin() + aLength, iUnsent.end());
    iUnsent.resize(std::size_t(aLength));
    // iPosition counts confirmed bytes only, so those in flight are added: with 8192 confirmed and
    // 4096 in flight the new block starts at 12288.
    iInFlight.push_back({iPosition + Sent(), aLast, std::move(iUnsent)});
    iUnsent = std::move(rest);
    IssueL(iInFlight.back());
}

void CUATM::IssueL(const TInFlightBlock& aBlock)
{
    const TInt length = TInt(aBlock.iBytes.size());
    iHost.UploadBlockL(iCurrentId, aBlock.iOffset, TPtrC8(aBlock.iBytes.data(), length),
                       aBlock.iLast);
    iLastBlock = aBlock.iLast;
    // One block is measured at a time, and ~0 marks that none is. Blocks issued meanwhile wait for
    // MeasureFront.
    if (iMeasured == ~TUint64(0)) {
        iMeasured = aBlock.iOffset;
        iSizer.StartMeasure(TUint32(length));
    }
}

std::vector<TUint8> CUATM::TakeBuffer()
{
    if (iSpare.empty())
        return {};
    std::vector<TUint8> buffer = std::move(iSpare.back());
    iSpare.pop_back();
    // Clearing a vector keeps its capacity, which is the point of the spares: the next block need
    // not allocate again.
    buffer.clear();
    return buffer;
}

// Starts timing the oldest block in flight from the moment the one before it was answered. With
// none in flight the next IssueL starts a measurement.
void CUATM::MeasureFront() noexcept
{
    iMeasured = ~TUint64(0);
    if (!iInFlight.empty()) {
        iMeasured = iInFlight.front().iOffset;
        iSizer.StartMeasure(TUint32(iInFlight.front().iBytes.size()));
    }
}

void CUATM::ResendBlockL()
{
    if (iPaused)
        return;
    iMeasured = ~TUint64(0);
    // Cleared so that sending can go on; IssueL sets it again if the last block is among those
    // repeated.
    iLastBlock = false;
    if (iInFlight.empty()) {
        SendNextBlockL();
        return;
    }
    // The very bytes of the unacknowledged blocks, never enciphered again.
    for (const TInFlightBlock& block : iInFlight)
        IssueL(block);
}

std::size_t CUATM::Sent() const noexcept
{
    std::size_t sent = 0;
    for (const TInFlightBlock& block : iInFlight)
        sent += block.iBytes.size();
    return sent;
}

void CUATM::ConsumeFront() noexcept
{
    // Enough kept for every block in flight and the one being filled.
    if (iSpare.size() <= KBlocksInFlight)
        iSpare.push_back(std::move(iInFlight.front().iBytes));
    iInFlight.erase(iInFlight.begin());
}

void CUATM::HandleBlockCnfL(TUint32 aId, TUint64 aOffset, TUint32 aResult, TUint32 aCause)
{
    HandleAckL(aId, aOffset, aResult, aCause, false);
}

void CUATM::HandleBlockCnfParallelL(TUint32 aId, TUint64 aOffset, TUint32 aResult,
                                    TUint32 aCause)
{
    HandleAckL(aId, aOffset, aResult, aCause, true);
}

void CUATM::HandleAckL(TUint32 aId, TUint64 aOffset, TUint32 aResult, TUint32 aCause,
                       TBool aParallel)
{
    COffMsgAttachment* current = Current();
    if (!current)
        return;
    CDATMObserver& downloader = *iOwner.Downloader();
    // The block is not consumed here, so it stays in iInFlight and a resume sends it again. In a
    // parallel transfer the turn goes to the download, which would otherwise stand still.
    if (iHost.IsDeleteWaiting()) {
        if (aParallel && downloader.IsStarted()) {
            iParallel = false;
            downloader.RequestNextBlockL();
        }
        return;
    }
    if (aId != current->iId)
        return;
    if (aResult != 1) {
        FailL(*current, UploadBlockCause(aCause));
        return;
    }
    // Answers are expected in the order of sending. One below iPosition is a late duplicate; any
    // other mismatch makes all blocks in flight go again.
    if (iInFlight.empty() || aOffset != iInFlight.front().iOffset) {
        // The answer to a block sent again after a pause, confirmed already.
        if (aOffset < iPosition)
            return;
        iSizer.StopMeasure();
        if (aParallel)
            BalanceBlockSizes(iSizer, downloader.BlockSizer());
        ResendBlockL();
        return;
    }
    iConfirmed = iPosition;
    const TUint32 sent = TUint32(iInFlight.front().iBytes.size());
    // Taken before ConsumeFront, as the count of 1 includes the block being confirmed.
    const TBool lastConfirmed = iLastBlock && iInFlight.size() == 1;
    ConsumeFront();
    // iConfirmed holds the bytes before this block. For a file of 100000 bytes with 49152 before
    // it and 16384 in it, 65536 * 100 / 100000 gives 65. An empty file counts as 100, which avoids
    // dividing by zero.
    const TUint64 progress =
        current->iSize == 0 ? 100 : (sent + iConfirmed) * 100 / current->iSize;
    if (progress != current->iProgress) {
        current->iProgress = TUint32(std::min<TUint64>(progress, 0xFFFFFFFFu));
        current->UpdateInBoxByIdL(iHost, current->iId);
    }
    if (aOffset == iMeasured) {
        iSizer.StopMeasure();
        MeasureFront();
    }
    if (aParallel)
        BalanceBlockSizes(iSizer, downloader.BlockSizer());
    if (lastConfirmed) {
        FinishL(*current);
        return;
    }
    // The ciphertext is longer than the file, so progress may pass 100. The last block has
    // returned above, so a tiny file whose overhead alone exceeds the limit still finishes.
    if (progress > 120) {
        FailL(*current, UploadBlockCause(aCause));
        return;
    }
    if (progress > 100 && progress < 120)
        current->iProgress = 100;
    iPosition += sent;
    // When a download is running, the upload sends nothing more by itself: it asks for the switch
    // and goes on from SetParallelL.
    if (!aParallel) {
        if (iSending && downloader.IsStarted()) {
            if (!iPaused)
                downloader.RequestParallelSwitch();
        } else {
            SendNextBlockL();
        }
        return;
    }
    // Pause clears iParallel, so an acknowledgement that was still under way then sends nothing.
    if (!iParallel)
        return;
    // While both engines have work, one acknowledgement gives each of them a turn. When one has
    // dropped out, the parallel mode ends and the other goes on alone.
    if (iSending && downloader.IsStarted()) {
        downloader.RequestNextBlockParallelL();
        SendNextBlockL();
    } else if (iSending) {
        iParallel = false;
        SendNextBlockL();
    } else if (downloader.IsStarted()) {
        iParallel = false;
        downloader.RequestNextBlockL();
    }
}

void CUATM::SetParallelL(TBool aOn)
{
    CDATMObserver& downloader = *iOwner.Downloader();
    if (aOn && !iSending) {
        // The upload that asked went meanwhile: the download goes on alone.
        iParallel = false;
        downloader.RequestNextBlockL();
        return;
    }
    iParallel = aOn;
    if (aOn) {
        // If the download has measurements and the upload hardly any, the download's sizer starts
        // over, so that the two are balanced from a similar footing.
        if (iSizer.MeasurementCount() <= 1 && downloader.BlockSizer().MeasurementCount() > 1)
            downloader.BlockSizer().Reset();
        downloader.RequestNextBlockParallelL();
    }
    SendNextBlockL();
}

void CUATM::FinishL(COffMsgAttachment& aAttachment)
{
    aAttachment.iProgress = 100;
    aAttachment.iState = EAttachmentUploaded;
    aAttachment.iCause = 0;
    // Copied because RemoveL deletes aAttachment. The removal also has to precede StartNextL,
    // which takes whatever is first in the queue.
    const TUint32 id = aAttachment.iId;
    ReportL(aAttachment, id);
    RemoveL(id);
    ResetTransferL();
    StartNextL();
}

void CUATM::ReportL(COffMsgAttachment& aAttachment, TUint32 aId)
{
    aAttachment.UpdateInBoxByIdL(iHost, aId);
    aAttachment.ReportUploadL(iHost, aId);
}

// Deletes aAttachment and may already have started the next upload on return, so callers must
// return at once and touch neither the reference nor the transfer state.
void CUATM::FailL(COffMsgAttachment& aAttachment, TUint32 aCause)
{
    aAttachment.iState = EAttachmentFailed;
    aAttachment.iCause = aCause;
    const TUint32 id = aAttachment.iId;
    ReportL(aAttachment, id);
    RemoveL(id);
    ResetTransferL();
    StartNextL();
}

void CUATM::HandleTimerL(TUint32 aTimerId)
{
    if (aTimerId != KUploadTimerId)
        return;
    iHost.Timers().CancelTimer(iTimer);
    if (COffMsgAttachment* current = Current()) {
        current->ReportUploadL(iHost, current->iId);
        // Armed again only while something is queued, which repeats the progress report and lets
        // the timer rest once the queue is empty.
        iHost.Timers().ArmTimer(iTimer);
    }
}

void CUATM::RemoveUploadsL(const TIdList& aIds)
{
    const COffMsgAttachment* current = Current();
    TBool currentGone = false;
    for (TInt i = 0; i < aIds.Count(); ++i) {
        // Compared before RemoveL deletes the entry; once it is gone, currentGone keeps the old
        // pointer out of further comparisons.
        if (current && !currentGone && Find(aIds[i]) == current)
            currentGone = true;
        RemoveL(aIds[i]);
    }
    // The next upload starts only after the whole list is handled, or it might be one that is
    // about to be removed.
    if (currentGone) {
        ResetTransferL();
        StartNextL();
    }
}

void CUATM::StopUploadL(TUint32 aId)
{
    COffMsgAttachment* attachment = Find(aId);
    if (!attachment)
        return;
    // Noted now, as RemoveL deletes the attachment and moves the next one to the front.
    const TBool current = attachment == Current();
    attachment->iState = EAttachmentUploadStopped;
    attachment->iCause = 0;
    ReportL(*attachment, aId);
    RemoveL(aId);
    if (current) {
        ResetTransferL();
        StartNextL();
    }
}

TBool CUATM::IsCurrentUpload(TUint32 aId)
{
    const COffMsgAttachment* current = Current();
    return current && current->iId == aId;
}

// Keeps the source, stream, key, indexes and blocks in flight, so that StartNextL can go on from
// them.
void CUATM::Pause()
{
    iHost.Timers().CancelTimer(iTimer);
    iPaused = true;
    iParallel = false;
}

// A set flag pauses here and a cleared one resumes; HandleInactivityL reads its flag the other way
// round.
TInt CUATM::HandleActivityL(TBool aFlag, TUint32)
{
    if (aFlag)
        iPaused = true;
    else
        StartNextL();
    return 0;
}

TInt CUATM::HandleInactivityL(TBool aFlag, TUint32)
{
    if (aFlag)
        StartNextL();
    else
        iPaused = true;
    return 0;
}

// Drops everything that belongs to one attachment's transfer, but leaves the queue, iPaused,
// iParallel and iCurrentId alone.
void CUATM::ReleaseTransfer() noexcept
{
    iSending = false;
    if (iSource)
        iSource->Close();
    iSource.reset();
    iStream.reset();
    // The crypto worker may still hold the key; it goes with its last holder.
    iKey.reset();
    iHost.Timers().CancelTimer(iTimer);
    iPosition = 0;
    iConfirmed = ~TUint64(0);
    iLastBlock = false;
    iInFlight.clear();
    iMeasured = ~TUint64(0);
    iReadLength = 0;
    // Emptied here rather than at the next first block, so that a pause
    // during the first block keeps the ciphertext that the resume sends.
    iUnsent = std::vector<TUint8>();
    iSpare.clear();
    iRequestNumber = 0;
    iEnvelopePending = false;
    iNotifyPending = false;
    iCertificateIndex = 0;
    iEnvelopeIndex = 0;
}

void CUATM::ResetTransferL()
{
    ReleaseTransfer();
    // In parallel mode the download gets its turns from upload acknowledgements. None will follow
    // now, so it is set going on its own.
    if (iParallel) {
        iParallel = false;
        CDATMObserver& downloader = *iOwner.Downloader();
        if (downloader.IsStarted())
            downloader.RequestNextBlockL();
    }
}

void CUATM::ClearQueue() noexcept
{
    // The downloader is stopped with the uploader: nothing to hand it back.
    iParallel = false;
    ReleaseTransfer();
    Clear();
}
