// A scripted host for the transfer engines (tests and the fuzz target): it logs every call the engines
// make, keeps files in memory, and stands in for the token's cipher streams
// with a toy cipher whose end carries a checksum that the deciphering side
// checks, holding back that many bytes as real streams do.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cryptoapi/securityerrors.h"
#include "horlo/horlo.h"
#include "kordel/atm.h"
#include "kordel/clientanswers.h"
#include "kordel/envelopeids.h"
#include "kordel/textconv.h"
#include "kvcommon/cryptoobject.h"

namespace transfertest {

using TLog = std::vector<std::string>;

inline std::string Narrow(const TDesC16& aText)
{
    return Utf16ToUtf8String(aText);
}

inline std::string Bytes(const TDesC8& aBytes)
{
    return std::string(reinterpret_cast<const char*>(aBytes.Ptr()), aBytes.Length());
}

// The result only points into aBytes. A temporary string may be passed within a single call, as
// its bytes last until that full expression ends, but the view must not be stored beyond that.
inline TPtrC8 Des8(const std::string& aBytes)
{
    return TPtrC8(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
}

using TFiles = std::map<std::string, std::string>;

// XOR with one mask is its own inverse, so the same loop enciphers and deciphers: 'a' is 0x61,
// becomes 0x3B, and 0x3B masked again is 0x61.
constexpr TUint8 KCipherMask = 0x5A;
// Must equal the size of the 32-bit sum in Tag, whose bytes are copied with this length.
constexpr std::size_t KTagLength = 4;

// The sum depends on the order of the bytes as well as their values, and wraps at 32 bits. Empty
// text still gives a tag, so an empty file enciphers to 4 bytes and not to nothing.
inline std::string Tag(const std::string& aPlain)
{
    TUint32 sum = 0x12345678;
    for (unsigned char c : aPlain)
        sum = sum * 31 + c;
    return std::string(reinterpret_cast<const char*>(&sum), KTagLength);
}

// What the recipient gets for aPlain: every byte masked, then the tag.
inline std::string Encipher(const std::string& aPlain)
{
    // The tag is taken over the plain bytes, not the masked ones, just as CToyStream does it.
    // Tests can therefore compare an upload with this result byte for byte.
    std::string out = aPlain;
    for (char& c : out)
        c = char(c ^ KCipherMask);
    return out + Tag(aPlain);
}

// Works in either direction, chosen at construction. The plain text of the whole stream is
// gathered in iPlain, because the tag can only be computed at Close. Each object counts itself in
// aLive until it is released, so the counter must outlive the stream.
class CToyStream final : public MCipherStream
{
public:
    CToyStream(bool aDecipher, int& aLive) : iDecipher(aDecipher), iLive(aLive) { ++iLive; }
    // Only the pointer is kept: the stream never frees its output, which must stay alive for as
    // long as bytes are written.
    void SetOutput(IOutputStream* aOutput) override { iOutput = aOutput; }
    TInt WriteL(const TUint8* aBytes, TInt aLength) override
    {
        std::string in(reinterpret_cast<const char*>(aBytes), aLength);
        if (!iDecipher) {
            // Remembered before masking, since the closing tag is computed over plain bytes.
            iPlain += in;
            for (char& c : in)
                c = char(c ^ KCipherMask);
            return Out(in);
        }
        iHeld += in;
        // Up to 4 held bytes could all belong to the tag, so nothing can be passed on yet.
        if (iHeld.size() <= KTagLength)
            return 0;
        // Everything except the last 4 bytes is certain to be text. With 4 bytes held and 10 more
        // written, 14 are there: the first 10 are deciphered and passed on, and 4 stay back.
        std::string ready = iHeld.substr(0, iHeld.size() - KTagLength);
        iHeld.erase(0, ready.size());
        for (char& c : ready)
            c = char(c ^ KCipherMask);
        iPlain += ready;
        return Out(ready);
    }
    // Enciphering ends by writing the tag, so the output must still be attached at this point.
    // Deciphering writes nothing more and compares the held tail with the tag of what came out. A
    // changed, cut or too short text gives -1.
    TInt Close() override
    {
        if (!iDecipher)
            return Out(Tag(iPlain));
        return iHeld == Tag(iPlain) ? 0 : -1;
    }
    void Release() override
    {
        --iLive;
        delete this;
    }

private:
    // Having no output or no bytes counts as success; otherwise the sink's own code goes back to
    // the caller.
    TInt Out(const std::string& aBytes)
    {
        if (!iOutput || aBytes.empty())
            return 0;
        return iOutput->WriteL(reinterpret_cast<const TUint8*>(aBytes.data()), TInt(aBytes.size()));
    }

    bool iDecipher;
    int& iLive;
    IOutputStream* iOutput = nullptr;
    std::string iPlain;
    std::string iHeld;
};

class CFileSource final : public MAttachmentFileSource
{
public:
    explicit CFileSource(const TFiles& aFiles) : MAttachmentFileSource(nullptr), iFiles(aFiles) {}
    void OpenL(const char* aPath) override
    {
        const auto found = iFiles.find(aPath);
        if (found == iFiles.end())
            User::Leave(KErrNotFound);
        // The content is copied at opening, so later changes to the map do not reach a file that
        // is being read.
        iData = found->second;
    }
    // Gives at most 3000 bytes a call whatever the room, so a caller that fills larger blocks has
    // to loop. A file of 10000 bytes read with room for 4096 comes as 3000, 3000, 3000 and 1000,
    // and then 0 at the end.
    TInt Read(TUint8* aDestination, TInt aRoom) override
    {
        // Small reads, as a file may give.
        const std::size_t n = std::min<std::size_t>({std::size_t(aRoom), iData.size() - iAt,
                                                     std::size_t(3000)});
        std::copy_n(iData.data() + iAt, n, aDestination);
        iAt += n;
        return TInt(n);
    }
    TUint64 Size() const override { return iData.size(); }
    void Close() override {}
    void Release() override { delete this; }

private:
    const TFiles& iFiles;
    std::string iData;
    std::size_t iAt = 0;
};

class CFileWriter final : public MAttachmentFileWriter
{
public:
    explicit CFileWriter(TFiles& aFiles) : MAttachmentFileWriter(nullptr), iFiles(aFiles) {}
    void OpenL(const char* aPath) override
    {
        iPath = aPath;
        // Paths under /readonly/ stand for places that cannot be written. The leave comes before
        // the map is touched, so no empty file appears there.
        if (iPath.rfind("/readonly/", 0) == 0)
            User::Leave(KErrSecurityBadPath);
        // Creates the file or empties an existing one, so writing starts from nothing either way.
        iFiles[iPath].clear();
    }
    TInt WriteL(const TUint8* aBytes, TInt aLength) override
    {
        // Bytes show up in the shared map at once, so a test can look at a partly written file
        // before Close.
        iFiles[iPath].append(reinterpret_cast<const char*>(aBytes), aLength);
        return 0;
    }
    TInt Close() override { return 0; }
    void Release() override { delete this; }

private:
    TFiles& iFiles;
    std::string iPath;
};

class CFileUtility final : public MAttachmentFileUtility
{
public:
    CFileUtility(TFiles& aFiles, TLog& aLog)
        : MAttachmentFileUtility(nullptr), iFiles(aFiles), iLog(aLog)
    {
    }
    TInt PrepareFileL(const char* aPath, TInt, TInt, TInt* aError) override
    {
        iLog.push_back("prepare " + std::string(aPath));
        return Answer(0, aError);
    }
    // Only aReplace equal to 1 may overwrite an existing target. A taken target is otherwise
    // answered with KErrNotFound, the same code as for a missing source, and both files stay as
    // they were.
    TInt RenameL(const char* aFrom, const char* aTo, TInt aReplace, TInt* aError) override
    {
        iLog.push_back("rename " + std::string(aFrom) + " " + std::string(aTo));
        const auto found = iFiles.find(aFrom);
        if (found == iFiles.end() || (aReplace != 1 && iFiles.count(aTo) != 0))
            return Answer(KErrNotFound, aError);
        iFiles[aTo] = found->second;
        iFiles.erase(found);
        return Answer(0, aError);
    }
    // Deleting a file that is not there also answers 0; the log entry is made in both cases.
    TInt DeleteL(const char* aPath, TInt) override
    {
        iLog.push_back("delete " + std::string(aPath));
        iFiles.erase(aPath);
        return 0;
    }
    void Release() override { delete this; }

private:
    // Hands the code back twice, as the return value and through aError when the caller gave one.
    static TInt Answer(TInt aCode, TInt* aError)
    {
        if (aError)
            *aError = aCode;
        return aCode;
    }

    TFiles& iFiles;
    TLog& iLog;
};

// Carries no key material. What matters is its lifetime, counted in aLive, which lets tests see
// whether somebody still holds the key.
class CKey final : public CBaseCryptoObject
{
public:
    explicit CKey(int& aLive) : CBaseCryptoObject(nullptr), iLive(aLive) { ++iLive; }
    ~CKey() override { --iLive; }
    void Release() override { delete this; }

private:
    int& iLive;
};

// The timer task as the engines see it: arming and cancelling, logged.
class CTimers final : public MHorlo
{
public:
    explicit CTimers(TLog& aLog) : iLog(aLog) {}
    void StartTimerL(TTimerId, MEnvelopeHandler*, TInt, TUserTimer&) override {}
    // Counted rather than logged, so arming does not disturb tests that compare log entries
    // exactly. CreateTimerL does write to the log.
    void ArmTimer(TUserTimer&) override { ++iArms; }
    void CancelTimer(TUserTimer&) override {}
    void CreateTimerL(TTimerId aTimerId, MEnvelopeHandler*, TInt aMilliseconds,
                      TUserTimer&) override
    {
        iLog.push_back("timer " + std::to_string(aTimerId) + " " + std::to_string(aMilliseconds));
    }
    void CancelAllTimers() override {}
    void DestroyL(MEnvelopeHandler*) override {}
    int iArms = 0;

private:
    TLog& iLog;
};

// One report of an attachment to the client.
struct TReport
{
    // The kind and id come from the indication, the other three values from the attachment it
    // carries. Plain numbers are kept because both objects are freed once the report has been
    // taken.
    TUint32 iKind;
    TUint32 iId;
    TUint32 iState;
    TUint32 iCause;
    TUint32 iProgress;
};

// Keeps three separate records: iLog for requests to the server, the worker and the file utility,
// iBox for updates to the stored messages, and iReports for what the client is told. Nothing is
// answered from here. Requests are only noted, and the test decides when, and whether, to feed the
// answer to the manager.
class THost final : public MTransferHost
{
public:
    // iTimers keeps a reference to iLog, which is declared ahead of it and so exists first and is
    // destroyed later.
    THost() : iTimers(iLog) {}

    // MAttachmentSync: the box's side is logged, the reports kept.
    void UpdateReceivedAttachmentL(const CAttachment& aRecord) override
    {
        iBox.push_back("received " + std::to_string(aRecord.iId) + " state " +
                       std::to_string(aRecord.iState));
    }
    void UpdateUnsentAttachmentL(const CAttachment& aRecord, TUint32 aId) override
    {
        iBox.push_back("unsent " + std::to_string(aId) + "->" + std::to_string(aRecord.iId) +
                       " state " + std::to_string(aRecord.iState));
    }
    TIdList* GetMsgIdsByAttachmentL(TInt aListKind, TUint32) override
    {
        auto ids = std::make_unique<TIdList>(1);
        // Gives one made-up id that reveals the list asked for: list kind 2 yields 102. The caller
        // receives ownership of the list.
        ids->AppendL(TUint32(100 + aListKind));
        return ids.release();
    }
    TIdList* GetMsgIdsByAttachmentAndTypeL(TInt aListKind, TUint32 aId, TUint32) override
    {
        return GetMsgIdsByAttachmentL(aListKind, aId);
    }
    void SetRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate) override
    {
        iBox.push_back("cache " + Narrow(aAddress) + " " + Bytes(aCertificate));
    }
    void SetRecipientKeyDataL(TUint32 aId, const TDesC16& aAddress,
                              const TDesC8& aKeyData) override
    {
        iBox.push_back("envelope " + std::to_string(aId) + " " + Narrow(aAddress) + " " +
                       Bytes(aKeyData));
    }
    TPtrC8 GetAttachmentData(TUint32) override { return Des8(iBoxKeyData); }
    void SendNextUnsentOffMsgL() override { iBox.push_back("send next"); }
    void PostToClientL(TInt aId, CBase* aPayload) override
    {
        // The payload belongs to this method whatever the id. The cast below is valid for this one
        // id only, so all others are freed unread.
        if (aId != EAppExUpdateAttachmentsInd) {
            delete aPayload;
            return;
        }
        std::unique_ptr<CAppExUpdateAttachmentsInd> report(
            static_cast<CAppExUpdateAttachmentsInd*>(aPayload));
        // The attachment gets an owner of its own, so it is freed on return along with the report.
        std::unique_ptr<CBase> copy(report->iAttachment);
        auto* attachment = static_cast<CAttachment*>(report->iAttachment);
        iReports.push_back({report->iKind, report->iAttachmentId, attachment->iState,
                            attachment->iCause, attachment->iProgress});
    }

    TPtrC16 OwnAddress() override { return TPtrC16(u"me@example.org"); }
    TBool MayTransfer() override { return iMayTransfer; }
    // Counts up before returning, so the first number is 1 and iRequestCounter equals the number
    // given out last. Tests rely on that to quote the current request in their answers.
    TUint32 NextRequestNumber() override { return ++iRequestCounter; }
    // A plain balance of acquires and releases: 0 after a test means that every acquire was
    // matched.
    void AcquireWakelockL() override { ++iWakelock; }
    void ReleaseWakelockL() override { --iWakelock; }
    MHorlo& Timers() override { return iTimers; }
    MEnvelopeHandler* TimerHandler() override { return nullptr; }
    TBool IsDeleteWaiting() override { return iDeleteWaiting; }
    void PostToManagerL(TInt aId, CBase* aPayload) override
    {
        // The payload is dropped and the message goes no further; only its id can be checked.
        delete aPayload;
        iLog.push_back("post " + std::to_string(aId));
    }

    void AnnounceUploadL(TUint32 aId, TUint64 aSize) override
    {
        iLog.push_back("announce " + std::to_string(aId) + " " + std::to_string(aSize));
    }
    void RequestCertificateL(const TDesC16& aAddress, TUint32 aRequestNumber) override
    {
        iLog.push_back("certificate " + Narrow(aAddress) + " #" + std::to_string(aRequestNumber));
    }
    void UploadBlockL(TUint32 aId, TUint64 aOffset, const TDesC8& aBlock, TBool aLast) override
    {
        iLog.push_back("block " + std::to_string(aId) + " @" + std::to_string(aOffset) + " +" +
                       std::to_string(aBlock.Length()) + (aLast ? " last" : ""));
        // The bytes are copied, because aBlock is just a view of the sender's buffer. Resent
        // blocks are recorded again.
        iBlocks.push_back({aOffset, Bytes(aBlock)});
    }
    void StartDownloadL(TUint32 aId, TUint32 aBlockSize) override
    {
        iLog.push_back("start " + std::to_string(aId) + " " + std::to_string(aBlockSize));
    }
    void DownloadBlockL(TUint32 aId, TUint64 aOffset, TUint64 aPreviousOffset,
                        TUint32 aLength) override
    {
        // Offsets are printed as signed numbers, so one with all 64 bits set reads "@-1". Requests
        // in the parallel tests tells the closing fetch by that sign.
        iLog.push_back("fetch " + std::to_string(aId) + " @" + std::to_string(TInt64(aOffset)) +
                       " prev " + std::to_string(TInt64(aPreviousOffset)) + " +" +
                       std::to_string(aLength));
    }

    // Sources, writers and the utility made here share iFiles, so a finished download can be read
    // from the map under its target path.
    MAttachmentFileSource* NewFileSourceL() override { return new CFileSource(iFiles); }
    MAttachmentFileWriter* NewFileWriterL() override { return new CFileWriter(iFiles); }
    MAttachmentFileUtility* NewFileUtilityL() override { return new CFileUtility(iFiles, iLog); }
    MCipherStream* NewEncryptStreamL(TKeyObject& aKey) override
    {
        // Leaves before anything is made, so aKey stays as it was and both live counts are
        // unchanged.
        if (iTokenLeave != KErrNone)
            User::Leave(iTokenLeave);
        aKey = KeyObject(new CKey(iLiveKeys));
        return new CToyStream(false, iLiveStreams);
    }
    TKeyObject KeyFromDataL(const TDesC8& aKeyData) override
    {
        if (iTokenLeave != KErrNone)
            User::Leave(iTokenLeave);
        // Empty key data gives an empty key object and no leave, so callers have to check what
        // they get.
        return aKeyData.Length() > 0 ? KeyObject(new CKey(iLiveKeys)) : TKeyObject();
    }
    HBufC8* OwnCertificateL() override
    {
        if (iCertificateLeave != KErrNone)
            User::Leave(iCertificateLeave);
        return CopyBytesL(Des8("own-cert"));
    }
    TBool IsRecipientCertificateL(const TDesC16& aAddress, const TDesC8& aCertificate) override
    {
        if (iCertificateLeave != KErrNone)
            User::Leave(iCertificateLeave);
        // A certificate counts as the recipient's if it is "cert:" followed by the address exactly
        // as passed in, capitals included.
        return Bytes(aCertificate) == "cert:" + Narrow(aAddress);
    }
    void CreateAttachmentEnvelopeL(const TKeyObject& aKey, const TDesC8& aCertificate,
                                   TUint32 aRequestNumber) override
    {
        // Keeps a hold on the key, as a worker busy wrapping it would. The key then outlives the
        // engine's own hold until the test resets or moves iWorkerKey.
        iWorkerKey = aKey;
        iLog.push_back("wrap " + Bytes(aCertificate) + " #" + std::to_string(aRequestNumber));
    }
    void GetBlockCipherStreamL(const TDesC8& aKeyData, TUint32 aId) override
    {
        iLog.push_back("stream " + Bytes(aKeyData) + " " + std::to_string(aId));
    }

    // The worker's answer: a deciphering stream for the download.
    MCipherStream* NewDecryptStream() { return new CToyStream(true, iLiveStreams); }
    // What the uploaded blocks put together give.
    std::string Uploaded() const
    {
        std::string all;
        for (const auto& [offset, bytes] : iBlocks) {
            // Takes a block only if it starts where the text so far ends, so resent ones are
            // skipped. After a block of 4096 bytes at 0, a second one at 0 is passed over and the
            // next must start at 4096. A gap leaves the result short, which shows in the
            // comparison.
            if (offset == all.size())
                all += bytes;
        }
        return all;
    }
    // Log entries since the last call.
    TLog Take()
    {
        // Moves a mark forward and leaves the entries in iLog, so the full history can still be
        // searched.
        TLog taken(iLog.begin() + TInt(iTaken), iLog.end());
        iTaken = iLog.size();
        return taken;
    }

    TLog iLog;
    TLog iBox;
    std::vector<TReport> iReports;
    // In the order of sending, resends included, so its size counts transmissions and not distinct
    // blocks.
    std::vector<std::pair<TUint64, std::string>> iBlocks;
    TFiles iFiles;
    // GetAttachmentData returns a view of this string, so it must not change while an engine still
    // uses that view.
    std::string iBoxKeyData = "key-envelope";
    CTimers iTimers;
    TKeyObject iWorkerKey;
    // Keys and streams hold references to these counters and change them when they die, so the
    // manager must be gone before the host.
    int iLiveKeys = 0;
    int iLiveStreams = 0;
    int iWakelock = 0;
    TUint32 iRequestCounter = 0;
    TBool iMayTransfer = true;
    TBool iDeleteWaiting = false;
    // What checking or finding a certificate leaves with; none when 0.
    // What the holder's token calls leave with; none without a token.
    TInt iTokenLeave = KErrNone;
    // Read by the two certificate calls and apart from iTokenLeave, so a test can make one kind of
    // failure happen without the other.
    TInt iCertificateLeave = KErrNone;

private:
    std::size_t iTaken = 0;
};

inline void QueueUploadL(CATM& aAtm, TUint32 aId, const TDesC16& aPath,
                         const TDesC16& aRecipient)
{
    RTextList recipients;
    recipients.AppendOwnedL(CopyTextL(aRecipient));
    // Freed when this function returns, while the transfer goes on, so the manager cannot keep
    // using this object. The final false marks the attachment as not stored, meaning its file has
    // to be uploaded.
    std::unique_ptr<COffMsgAttachment> upload(
        COffMsgAttachment::NewL(aId, recipients, aPath, false));
    aAtm.QueueUploadL(*upload);
}

inline void QueueDownloadL(CATM& aAtm, TUint32 aId, const TDesC16& aTarget)
{
    RTextList none;
    std::unique_ptr<COffMsgAttachment> download(
        COffMsgAttachment::NewL(aId, none, aTarget, false));
    // A download has no recipients, and the path names the file to be written.
    aAtm.QueueDownloadL(*download);
}

} // namespace transfertest
