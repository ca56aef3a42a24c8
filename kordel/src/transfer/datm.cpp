/*
 * Downloads the queued attachments one after another, each into a partial file that gets the
 * target's name only when it is complete. StartNextL opens the file and asks for the start,
 * HandleDownloadStartCnfL takes the size and the key, and HandleCipherStreamL brings the stream
 * that decrypts into the file. After that, answers in TakeBlockL and requests in NextBlockL
 * alternate until CompleteL. iAsked lists the blocks in flight in the order asked, and KNone in an
 * offset or the size means "not known yet". Finishing, failing and stopping a download all close
 * its files and start the next.
 */
#include "transfer/datm.h"

#include <algorithm>

#include "kordel/textconv.h"
#include "kvcommon/leave.h"

namespace {

const TText16 KPartSuffix[] = u".part";

} // namespace

CDATM* CDATM::NewL(CATM& aOwner, MTransferHost& aHost)
{
    std::unique_ptr<CDATM> self(new CDATM(aOwner, aHost));
    self->ConstructL();
    return self.release();
}

CDATM::CDATM(CATM& aOwner, MTransferHost& aHost) noexcept : CTMList(aHost), iOwner(aOwner)
{
    // Blocks start at 4096 bytes and follow the answer time: 4096 bytes answered in 100 ms give
    // 4096 * 1900 / 100 = 77824 for the next.
    iSizer.Init(KMinimumBlock, KMaximumBlock, KDownloadTargetMs);
}

void CDATM::ConstructL()
{
    iHost.Timers().CreateTimerL(KDownloadTimerId, iHost.TimerHandler(), 1000, iTimer);
}

CDATM::~CDATM()
{
    // Only closes: a partial file stays on the disk, while Stop would delete it.
    CloseFiles();
}

// The downloading state is missing on purpose of the check in StartNextL: a call made while a
// download runs must not start it again.
TBool CDATM::IsQueueStartable(const COffMsgAttachment& aAttachment) noexcept
{
    const TUint32 state = aAttachment.iState;
    return state == EAttachmentIdle || state == EAttachmentQueuedDownload ||
           state == EAttachmentDownloaded || state == EAttachmentDownloadStopped;
}

void CDATM::DeleteFileL(const TDesC16& aPath)
{
    std::unique_ptr<HBufC8> path(Utf16ToUtf8ZL(aPath));
    TReleased<MAttachmentFileUtility> utility(iHost.NewFileUtilityL());
    utility->DeleteL(PathOf(*path), 0);
}

void CDATM::QueueL(const COffMsgAttachment& aAttachment)
{
    COffMsgAttachment& copy = AppendL(aAttachment);
    {
        std::unique_ptr<HBufC8> path(Utf16ToUtf8ZL(copy.GetFilePath()));
        TReleased<MAttachmentFileUtility> utility(iHost.NewFileUtilityL());
        TInt error = KErrNone;
        utility->PrepareFileL(PathOf(*path), 0, 0, &error);
    }
    COffMsgAttachment& queued = *Find(aAttachment.iId);
    queued.iState = EAttachmentQueuedDownload;
    queued.iCause = 0;
    queued.ReportDownloadL(iHost);
    // Starts the new entry only if it is first in line; otherwise the running download stays as it
    // is.
    StartNextL();
}

// Starts or resumes the first entry of the queue. It may be called at any time: with an empty
// queue, or a download running unpaused, it changes nothing.
void CDATM::StartNextL()
{
    COffMsgAttachment* current = Current();
    if (!current)
        return;
    if (!iHost.MayTransfer()) {
        // Remembered as a pause, so the next call that may transfer resumes a download already
        // begun.
        iPaused = true;
        return;
    }
    if (iPaused) {
        iPaused = false;
        // The connection may have changed during the pause, so the size is measured anew from the
        // minimum.
        iSizer.Reset();
        if (iStream) {
            iHost.Timers().ArmTimer(iTimer);
            // Blocks whose answers did not land while paused went with the
            // connection: asked for again as they were, so late answers fit.
            if (!iAsked.empty()) {
                // Moved out first because AskL appends to iAsked while the loop runs.
                const std::vector<TAsked> asked = std::move(iAsked);
                iAsked.clear();
                // With no measurement marked, AskL starts one with the first block asked again.
                iMeasured = KNone;
                for (const TAsked& block : asked)
                    AskL(*current, block.iOffset, block.iLength);
                return;
            }
            RequestNextBlockL();
            return;
        }
        // Paused before its stream came: it starts over rather than wait in
        // state 4 for an answer that was dropped.
        DiscardPartL();
        // The downloading state is not startable, so without this the check below would return and
        // the queue would stand still.
        if (current->iState == EAttachmentDownloading)
            current->iState = EAttachmentQueuedDownload;
    }
    if (!IsQueueStartable(*current))
        return;
    iSizer.Reset();
    iPartPath.reset();
    {
        const TPtrC16 target = current->GetFilePath();
        const TPtrC16 suffix(KPartSuffix);
        // The buffer must hold both texts, as appending does not enlarge it.
        TOwnedText part(HBufC16::NewL(target.Length() + suffix.Length()));
        part->Des().Copy(target);
        part->Des().Append(suffix);
        iPartPath = std::move(part);
    }
    iWriter.reset(iHost.NewFileWriterL());
    std::unique_ptr<HBufC8> path(Utf16ToUtf8ZL(*iPartPath));
    // A leave while opening fails this attachment alone, and FailL goes on with the next.
    if (TrapLeave([&] { iWriter->OpenL(PathOf(*path)); }) != KErrNone) {
        FailL(*current, KAttachmentCausePartFile);
        return;
    }
    iHost.Timers().ArmTimer(iTimer);
    current->iProgress = 0;
    current->iState = EAttachmentDownloading;
    current->iCause = 0;
    ReportL(*current);
    iHost.StartDownloadL(current->iId, iSizer.BlockSize());
}

void CDATM::HandleDownloadStartCnfL(TUint32 aId, TUint64 aSize, TUint32 aResult,
                                    TUint32 aCause)
{
    COffMsgAttachment* current = Current();
    // Only the current download has a start under way.
    if (!current || current->iId != aId || iTotalSize != KNone || iStream)
        return;
    if (aResult != 1) {
        FailL(*current, DownloadStartCause(aCause));
        return;
    }
    // All ones stands for "not known yet" and is no size a file can have.
    if (aSize == KNone) {
        FailL(*current, KAttachmentCauseBadData);
        return;
    }
    current->UpdateInBoxL(iHost);
    std::unique_ptr<HBufC8> keyData(current->KeyDataL(iHost));
    if (keyData->Length() == 0) {
        FailL(*current, KAttachmentCauseNoKey);
        return;
    }
    // Set only once the key is there. HandleCipherStreamL takes a known size as the sign that a
    // stream was asked for.
    iTotalSize = aSize;
    current->SetKeyDataL(*keyData);
    iHost.GetBlockCipherStreamL(*keyData, aId);
}

void CDATM::HandleCipherStreamL(MCipherStream* aStream, TUint32 aId)
{
    // Takes ownership at once, so the early returns release the stream.
    TReleased<MCipherStream> stream(aStream);
    COffMsgAttachment* current = Current();
    // A stream for a download that went meanwhile is dropped.
    if (!current || current->iId != aId || iTotalSize == KNone || iStream)
        return;
    if (!stream) {
        FailL(*current, KAttachmentCauseNoKey);
        return;
    }
    iStream = std::move(stream);
    // While paused the stream is only kept; StartNextL asks for the first block on resuming.
    if (!iPaused)
        RequestNextBlockL();
}

void CDATM::RequestNextBlockL()
{
    NextBlockL(false);
}

void CDATM::RequestNextBlockParallelL()
{
    NextBlockL(true);
}

// Sends one request and notes its place and length, against which TakeBlockL checks the answer.
// One block is measured at a time, so a block asked while another is measured starts no clock.
void CDATM::AskL(COffMsgAttachment& aAttachment, TUint64 aOffset, TUint32 aLength)
{
    iHost.DownloadBlockL(aAttachment.iId, aOffset, iLastOffset, aLength);
    iAsked.push_back({aOffset, aLength});
    if (iMeasured == KNone) {
        iMeasured = aOffset;
        iSizer.StartMeasure(aLength);
    }
}

void CDATM::AskAheadL(COffMsgAttachment& aAttachment, TBool aParallel)
{
    // In parallel mode each answer of the uploader asks for one block.
    do {
        // Goes on behind the last block asked for, or, with none in flight, behind the last one
        // received.
        const TUint64 offset = iAsked.empty() ? iNextOffset
                                              : iAsked.back().iOffset + iAsked.back().iLength;
        if (offset >= iTotalSize)
            return;
        // The last block is cut to the rest: at 4096 bytes a block, a file of 10000 bytes ends
        // with 1808 bytes at offset 8192.
        AskL(aAttachment, offset,
             TUint32(std::min<TUint64>(iTotalSize - offset, iSizer.BlockSize())));
    } while (!aParallel && iSizer.BlockSize() == KMaximumBlock &&
             iAsked.size() < KBlocksInFlight);
}

void CDATM::NextBlockL(TBool aParallel)
{
    COffMsgAttachment* current = Current();
    if (!current || iPaused || !iStream)
        return;
    const TUint32 block = iSizer.BlockSize();
    // Nothing has been received yet, so this is the first block.
    if (iNextOffset == KNone && iLastOffset == KNone) {
        // The first block is already on its way; asking again would bring it twice.
        if (!iAsked.empty())
            return;
        iStarted = true;
        // The stream needs its output before the first block is written to it.
        iStream->SetOutput(iWriter.get());
        // An empty file asks for zero bytes at offset 0. Its empty answer sets iNextOffset to 0,
        // which is not below the size, so the download completes without reaching the division
        // below.
        AskL(*current, 0, TUint32(std::min<TUint64>(iTotalSize, block)));
        return;
    }
    if (iNextOffset < iTotalSize) {
        // A requested switch takes effect here, between two blocks. No block is asked for, since
        // the uploader's answers do that from now on.
        if (!aParallel && iSwitch) {
            iSwitch = false;
            iOwner.Uploader()->SetParallelL(true);
            return;
        }
        // Counted from the start of the last block received: 4096 of 10000 bytes gives 40. The
        // inbox is written only when the whole percent changes, and 100 is set by CompleteL.
        const TUint32 progress = TUint32(iLastOffset * 100 / iTotalSize);
        if (progress != current->iProgress) {
            current->iProgress = progress;
            current->UpdateInBoxL(iHost);
        }
        // Several blocks are in flight only at the largest size and outside parallel mode;
        // otherwise the next waits for the answer.
        if (iAsked.empty() || (!aParallel && block == KMaximumBlock &&
                               iAsked.size() < KBlocksInFlight))
            AskAheadL(*current, aParallel);
        return;
    }
    // The end has been received, but the file is finished only when no answer is outstanding.
    if (iAsked.empty())
        CompleteL(*current, aParallel);
}

void CDATM::CompleteL(COffMsgAttachment& aAttachment, TBool aParallel)
{
    // The last of the plaintext, and the check that the whole authenticates,
    // come with the stream's end: the target name only after both.
    const TInt finished = iStream->Close();
    iStream.reset();
    if (finished != KErrNone) {
        FailL(aAttachment, KAttachmentCauseBadData);
        return;
    }
    // The writer closes after the stream, whose end still writes into it, and before the rename.
    const TInt written = iWriter->Close();
    iWriter.reset();
    if (written != KErrNone) {
        FailL(aAttachment, KAttachmentCausePartFile);
        return;
    }
    std::unique_ptr<HBufC8> part(Utf16ToUtf8ZL(*iPartPath));
    std::unique_ptr<HBufC8> target(Utf16ToUtf8ZL(aAttachment.GetFilePath()));
    TInt renamed;
    {
        TReleased<MAttachmentFileUtility> utility(iHost.NewFileUtilityL());
        TInt error = KErrNone;
        renamed = utility->RenameL(PathOf(*part), PathOf(*target), 1, &error);
    }
    if (renamed != KErrNone) {
        FailL(aAttachment, KAttachmentCausePartFile);
        return;
    }
    aAttachment.iState = EAttachmentDownloaded;
    aAttachment.iCause = 0;
    aAttachment.iProgress = 100;
    ReportL(aAttachment);
    // Needs the attachment and iLastOffset, so it comes before RemoveCurrentL and CloseFiles,
    // which end them.
    iHost.DownloadBlockL(aAttachment.iId, KNone, iLastOffset, 0);
    RemoveCurrentL();
    CloseFiles();
    // A flag still set means that the switch was requested but no further block came to carry it
    // out. The uploader is told, and the next download starts without it.
    const TBool wantedSwitch = iSwitch;
    iSwitch = false;
    if (!aParallel && wantedSwitch)
        iOwner.Uploader()->SetParallelL(false);
    StartNextL();
}

void CDATM::HandleBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aData, TUint32 aResult,
                         TUint32 aCause)
{
    TakeBlockL(aId, aOffset, aData, aResult, aCause, false);
}

void CDATM::HandleBlockParallelL(TUint32 aId, TUint64 aOffset, const TDesC8& aData,
                                 TUint32 aResult, TUint32 aCause)
{
    TakeBlockL(aId, aOffset, aData, aResult, aCause, true);
}

void CDATM::TakeBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aData, TUint32 aResult,
                       TUint32 aCause, TBool aParallel)
{
    COffMsgAttachment* current = Current();
    if (!current || current->iId != aId || iAsked.empty())
        return;
    // Before the first block iNextOffset is KNone, which stands for offset 0 here.
    const TUint64 expected = iNextOffset == KNone ? 0 : iNextOffset;
    // The answer to a block asked for again after a pause, which came already.
    if (aResult == 1 && iNextOffset != KNone && aOffset < expected)
        return;
    // Answers are matched with requests in the order asked. The late repeat above returns before
    // this, so the request stays listed for its own answer.
    const TAsked asked = iAsked.front();
    iAsked.erase(iAsked.begin());
    if (asked.iOffset == iMeasured) {
        iSizer.StopMeasure();
        // The next in flight is measured from this answer on.
        iMeasured = KNone;
        if (!iAsked.empty()) {
            iMeasured = iAsked.front().iOffset;
            iSizer.StartMeasure(iAsked.front().iLength);
        }
    }
    if (aResult != 1) {
        FailL(*current, DownloadBlockCause(aCause));
        return;
    }
    // The block must be the one asked for: its place and its length. A
    // repeated, misplaced, short or overlong block would corrupt the file,
    // and an empty one before the end would be asked for forever.
    if (aOffset != expected || asked.iOffset != expected ||
        TUint32(aData.Length()) != asked.iLength ||
        (aData.Length() == 0 && expected < iTotalSize)) {
        FailL(*current, KAttachmentCauseBadData);
        return;
    }
    // A sink that leaves fails the download as one that refuses does.
    if (aData.Length() > 0 &&
        TrapLeave([&] { User::LeaveIfError(iStream->WriteL(aData.Ptr(), aData.Length())); }) !=
            KErrNone) {
        FailL(*current, KAttachmentCauseBadData);
        return;
    }
    // The offsets move only after the write has succeeded: 4096 bytes at 4096 give iLastOffset
    // 4096 and iNextOffset 8192.
    iLastOffset = aOffset;
    iNextOffset = aOffset + TUint64(aData.Length());
    if (!aParallel)
        RequestNextBlockL();
}

void CDATM::ReportL(COffMsgAttachment& aAttachment)
{
    aAttachment.UpdateInBoxL(iHost);
    aAttachment.ReportDownloadL(iHost);
}

// Reports the failure, takes the entry out of the queue and goes on with the next, so a failed
// download is not tried again by itself.
void CDATM::FailL(COffMsgAttachment& aAttachment, TUint32 aCause)
{
    aAttachment.iState = EAttachmentDownloadStopped;
    aAttachment.iCause = aCause;
    ReportL(aAttachment);
    // Compared before RemoveL, after which the reference must not be used.
    const TBool current = &aAttachment == Current();
    RemoveL(aAttachment.iId);
    // Only the partial file goes: the target holds what the user had there.
    if (current)
        DiscardPartL();
    StartNextL();
}

void CDATM::DiscardPartL()
{
    // The path is moved out because CloseFiles clears it, and the file is closed before it is
    // deleted.
    TOwnedText part = std::move(iPartPath);
    CloseFiles();
    if (part)
        DeleteFileL(*part);
}

void CDATM::CloseFiles() noexcept
{
    iStarted = false;
    iAsked.clear();
    iMeasured = KNone;
    // The stream goes before the writer, which it was given as its output.
    iStream.reset();
    // What is left of a failed download goes with its partial file.
    if (iWriter)
        static_cast<void>(iWriter->Close());
    iWriter.reset();
    // With all three unknown again, the next download begins as a first one.
    iNextOffset = iLastOffset = iTotalSize = KNone;
    iHost.Timers().CancelTimer(iTimer);
    iPartPath.reset();
}

void CDATM::HandleTimerL(TUint32 aTimerId)
{
    if (aTimerId != KDownloadTimerId)
        return;
    iHost.Timers().CancelTimer(iTimer);
    // Armed again only while the queue has an entry, so the progress reports end with the queue.
    if (COffMsgAttachment* current = Current()) {
        current->ReportDownloadL(iHost);
        iHost.Timers().ArmTimer(iTimer);
    }
}

void CDATM::StopDownloadL(TUint32 aId)
{
    COffMsgAttachment* attachment = Find(aId);
    if (!attachment)
        return;
    // Found out before RemoveL, which ends the entry that the pointer names.
    const TBool current = attachment == Current();
    attachment->iState = EAttachmentIdle;
    attachment->iCause = 0;
    ReportL(*attachment);
    RemoveL(aId);
    if (current) {
        DiscardPartL();
        StartNextL();
    }
}

void CDATM::RemoveDownloadsL(const TIdList& aIds)
{
    const COffMsgAttachment* current = Current();
    // The id is copied, since the entry may be removed in the loop; afterwards the pointer is only
    // tested for null.
    const TUint32 currentId = current ? current->iId : 0;
    TBool currentGone = false;
    for (TInt i = 0; i < aIds.Count(); ++i) {
        if (current && !currentGone && aIds[i] == currentId) {
            currentGone = true;
            DiscardPartL();
        }
        if (COffMsgAttachment* attachment = Find(aIds[i])) {
            attachment->iState = EAttachmentIdle;
            attachment->iCause = 0;
            ReportL(*attachment);
            RemoveL(aIds[i]);
        }
    }
    // The next download starts after the loop, so none that is still to be removed gets started in
    // between.
    if (currentGone)
        StartNextL();
}

// Stream, files and the list of blocks in flight stay. An answer that still arrives is written,
// but NextBlockL asks for no more until StartNextL ends the pause.
void CDATM::Pause()
{
    iHost.Timers().CancelTimer(iTimer);
    iPaused = true;
}

// Only leaves a mark; NextBlockL makes the switch when it next has a block to ask for.
void CDATM::RequestParallelSwitch()
{
    if (!iOwner.Uploader()->IsParallel() && !iSwitch)
        iSwitch = true;
}

void CDATM::Stop() noexcept
{
    // Deleting the file can leave, and this method must not, so the leave is trapped. DiscardPartL
    // closes the files before deleting, so they are closed even then.
    if (Current() && iPartPath)
        TrapLeave([&] { DiscardPartL(); });
    else
        CloseFiles();
    // The entries go without a report to the host, and no next download is started.
    Clear();
    iPaused = false;
    iSwitch = false;
}
