// Attachments: a registered user announces an upload and sends it block by
// block; the uploader and the recipients of its messages that carry the
// attachment download it; the uploader deletes it.
#include <exception>
#include <iostream>

#include "../connection.h"
#include "../envelopes.h"
#include "../server.h"
#include "../services.h"

namespace pttserver {

namespace {

using TResult = TAttachmentStore::TResult;

constexpr TInt64 KNone = 0;
// Causes of a refused announcement.
constexpr TInt64 KAnnounceNotAllowed = 2000;
constexpr TInt64 KAnnounceTooLarge = 2001;
constexpr TInt64 KAnnounceStoreFailed = 2002;
// Causes of a refused block, either way, and of a refused download start.
constexpr TInt64 KUnknownAttachment = 1;
constexpr TInt64 KOutOfRange = 2;
constexpr TInt64 KStoreFailed = 3;
constexpr TInt64 KNotUploadedYet = 2000;
// The offset of the closing request after the last block.
constexpr TInt64 KClosing = -1;

TInt64 CauseOf(TResult aResult)
{
    switch (aResult) {
    case TResult::EOk:
        return KNone;
    case TResult::EUnknown:
        return KUnknownAttachment;
    case TResult::EOutOfRange:
        return KOutOfRange;
    case TResult::EFailed:
        break;
    }
    return KStoreFailed;
}

TInt64 ResultOf(TResult aResult)
{
    return aResult == TResult::EOk ? KOk : KRefused;
}

// The store's database failing is reported as the disk failing.
template <typename F>
TResult Guarded(const char* aWhat, F aOperation)
{
    try {
        return aOperation();
    } catch (const std::exception& error) {
        std::clog << "pttserver: attachment " << aWhat << ": " << error.what() << "\n";
        return TResult::EFailed;
    }
}

// The uploader, and each recipient of a message from the uploader that
// carries the attachment.
bool MayDownload(TServer& aServer, const TAttachmentRecord& aRecord, const TUser& aUser)
{
    return aRecord.iOwner == aUser.iAddress ||
           aServer.OffMsgs().Carries(aUser.iAddress, aRecord.iOwner, aRecord.iId);
}

// The complete attachment aId that aUser may download.
TResult Downloadable(TServer& aServer, const TUser* aUser, TInt64 aId,
                     std::optional<TAttachmentRecord>& aRecord)
{
    if (aUser == nullptr)
        return TResult::EUnknown;
    aRecord = aServer.Attachments().Find(aId);
    if (!aRecord || !MayDownload(aServer, *aRecord, *aUser))
        return TResult::EUnknown;
    return TResult::EOk;
}

// Arguments: own address, the client's id, size low and high words. The
// size is an upper bound of what the blocks bring.
void UploadAttachment(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Own(aContext, request.Text(0));
    const TInt64 localId = request.Number(1);
    const std::uint64_t size =
        (std::uint64_t(request.Number(3)) << 32) | (std::uint64_t(request.Number(2)) & 0xFFFFFFFF);
    TInt64 cause = KNone;
    TInt64 id = 0;
    if (user == nullptr) {
        cause = KAnnounceNotAllowed;
    } else if (size > TAttachmentStore::KMaxSize) {
        cause = KAnnounceTooLarge;
    } else {
        const TResult result = Guarded("announce", [&] {
            id = aContext.iServer.Attachments().Announce(user->iAddress, size);
            return TResult::EOk;
        });
        if (result != TResult::EOk)
            cause = KAnnounceStoreFailed;
    }
    aContext.Answer(KUploadAttachmentCnf,
                    {localId, id, cause == KNone ? KOk : KRefused, cause});
}

TSipFrame BlockAnswer(const TPendingBlock& aBlock)
{
    return {TSipFrameKind::EAnswer,
            KUploadBlockCnf,
            aBlock.iTag,
            0,
            {aBlock.iId, aBlock.iOffset, ResultOf(aBlock.iResult), CauseOf(aBlock.iResult)}};
}

// Commits the blocks placed so far away from the strand, which meanwhile
// reads and places the next ones, then answers them in their order.
void CommitPlacedBlocks(TServer& aServer, TConnection& aConnection)
{
    TSession& session = aConnection.Session();
    if (session.iCommitting || session.iPendingBlocks.empty())
        return;
    session.iCommitting = true;
    auto batch = std::make_shared<std::vector<TPendingBlock>>(std::move(session.iPendingBlocks));
    session.iPendingBlocks.clear();
    auto connection = aConnection.shared_from_this();
    asio::post(aConnection.Strand().get_inner_executor(), [&aServer, connection, batch] {
        for (TPendingBlock& block : *batch) {
            if (block.iResult == TResult::EOk)
                block.iResult = Guarded("commit", [&] {
                    return aServer.Attachments().Commit(block.iId, block.iLast, block.iEnd);
                });
        }
        asio::post(connection->Strand(), [&aServer, connection, batch] {
            for (const TPendingBlock& block : *batch)
                connection->Send(BlockAnswer(block));
            connection->Session().iCommitting = false;
            CommitPlacedBlocks(aServer, *connection);
        });
    });
}

// Arguments: own address, id, offset, the block, last flag. Confirmed only
// once the block is on disk; answers keep the order of the blocks.
void UploadBlock(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TUser* user = Own(aContext, request.Text(0));
    const TInt64 id = request.Number(1);
    const TInt64 offset = request.Number(2);
    const std::string& block = request.Bytes(3);
    const bool last = request.Number(4) != 0;
    TResult result = TResult::EUnknown;
    if (user != nullptr && offset < 0)
        result = TResult::EOutOfRange;
    else if (user != nullptr)
        result = Guarded("block", [&] {
            return aContext.iServer.Attachments().Place(user->iAddress, id, std::uint64_t(offset),
                                                        block, last);
        });
    aContext.iConnection.Session().iPendingBlocks.push_back(
        {request.Frame().iTag, id, offset, std::uint64_t(offset) + block.size(), last, result});
    CommitPlacedBlocks(aContext.iServer, aContext.iConnection);
}

// Arguments: own address, id.
void DownloadAttachment(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TInt64 id = request.Number(1);
    std::optional<TAttachmentRecord> record;
    TResult result = Guarded("download", [&] {
        return Downloadable(aContext.iServer, Own(aContext, request.Text(0)), id, record);
    });
    TInt64 cause = CauseOf(result);
    if (result == TResult::EOk && !record->iComplete) {
        result = TResult::EUnknown;
        cause = KNotUploadedYet;
    }
    const TInt64 size = result == TResult::EOk ? TInt64(record->iSize) : 0;
    aContext.Answer(KDownloadAttachmentCnf, {id, size, ResultOf(result), cause});
}

// Arguments: own address, id, offset, the previous block's offset, length.
// The closing request after the last block is not answered.
void DownloadBlock(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    const TInt64 id = request.Number(1);
    const TInt64 offset = request.Number(2);
    const TInt64 length = request.Number(4);
    if (offset == KClosing)
        return;
    std::string bytes;
    std::optional<TAttachmentRecord> record;
    TResult result = Guarded("download", [&] {
        return Downloadable(aContext.iServer, Own(aContext, request.Text(0)), id, record);
    });
    if (result == TResult::EOk && (offset < 0 || length < 0))
        result = TResult::EOutOfRange;
    else if (result == TResult::EOk)
        result = Guarded("read", [&] {
            return aContext.iServer.Attachments().Read(id, std::uint64_t(offset),
                                                       std::uint64_t(length), bytes);
        });
    if (result != TResult::EOk)
        bytes.clear();
    aContext.Answer(KDownloadBlockCnf,
                    {id, offset, std::move(bytes), ResultOf(result), CauseOf(result)});
}

// Arguments: own address, ids. Only the user's own uploads go; the answer
// carries nothing.
void DeleteAttachment(TContext& aContext)
{
    const TRequest& request = aContext.iRequest;
    if (const TUser* user = Own(aContext, request.Text(0))) {
        for (TInt64 id : request.Numbers(1))
            Guarded("delete", [&] {
                aContext.iServer.Attachments().Delete(user->iAddress, id);
                return TResult::EOk;
            });
    }
    aContext.Answer(KDeleteAttachmentCnf, {});
}

} // namespace

void AddAttachmentServices(TServiceTable& aTable)
{
    aTable[TSipOperation::EUploadAttachment] = UploadAttachment;
    aTable[TSipOperation::EUploadBlock] = UploadBlock;
    aTable[TSipOperation::EDownloadAttachment] = DownloadAttachment;
    aTable[TSipOperation::EDownloadBlock] = DownloadBlock;
    aTable[TSipOperation::EDeleteAttachment] = DeleteAttachment;
}

} // namespace pttserver
