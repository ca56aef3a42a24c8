// The transfer engines fed the server's answers as the input says: right or
// wrong offsets, lengths and results, pauses and stops. Whatever comes, the
// target file holds exactly the plaintext or does not exist, and no partial
// file outlives its download.
#include <cstdint>
#include <cstdlib>

#include "transferfakes.h"

using namespace transfertest;

namespace {

// Hands out the input as a stream of choices. Past the end it yields zeros instead of reading on,
// so a short or empty input still gets through the whole setup in RunL.
class TInput
{
public:
    TInput(const std::uint8_t* aData, std::size_t aSize) : iData(aData), iSize(aSize) {}
    bool More() const { return iAt < iSize; }
    std::uint8_t Byte() { return iAt < iSize ? iData[iAt++] : 0; }
    // Big-endian: bytes 00 01 00 00 give 65536. A word cut off by the end of input is filled with
    // zero low bytes.
    TUint32 Word()
    {
        TUint32 value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | Byte();
        return value;
    }

private:
    const std::uint8_t* iData;
    std::size_t iSize;
    std::size_t iAt = 0;
};

// The last request of each kind in the log.
struct TAsked
{
    bool iAsked = false;
    TUint64 iOffset = 0;
    TUint32 iLength = 0;
};

// Parses the offset after the first '@' and the length after the last '+': "fetch x@4096+1024"
// gives 4096 and 1024. Later entries overwrite earlier ones, and a kind without a new entry keeps
// its previous values.
void Scan(const TLog& aLog, TAsked& aUpload, TAsked& aDownload)
{
    for (const std::string& entry : aLog) {
        const bool upload = entry.rfind("block ", 0) == 0;
        if (!upload && entry.rfind("fetch ", 0) != 0)
            continue;
        const TInt64 offset = std::stoll(entry.substr(entry.find('@') + 1));
        TAsked& asked = upload ? aUpload : aDownload;
        asked = {offset >= 0, TUint64(offset), TUint32(std::stoul(entry.substr(entry.rfind('+') + 1)))};
    }
}

void RunL(TInput& aInput)
{
    THost host;
    std::unique_ptr<CATM> atm(CATM::NewL(host));
    // Between 0 and 255 * 97 = 24735 bytes, so the empty file is covered too.
    const std::string plain(std::size_t(aInput.Byte()) * 97, 'p');
    const std::string server = Encipher(plain);
    host.iFiles["/up"] = plain;
    QueueDownloadL(*atm, 4, TPtrC16(u"/down"));
    atm->HandleDownloadStartCnfL(4, aInput.Byte() & 1 ? server.size() : aInput.Word(), 1, 0);
    atm->HandleCipherStreamL(host.NewDecryptStream(), 4);
    QueueUploadL(*atm, 1, TPtrC16(u"/up"), TPtrC16(u"me@example.org"));
    atm->HandleUploadAnnounceCnfL(1, 9, 1, 0);
    atm->HandleDataCnfL(TPtrC16(u"user/crypt-certificates"), host.iRequestCounter, TPtrC8());
    atm->HandleEnvelopeCreatedL(Des8("env"), host.iRequestCounter);

    TAsked upload;
    TAsked download;
    // Each step consumes at least the op byte, so the loop ends with the input or after 400 steps.
    for (int step = 0; step < 400 && aInput.More(); ++step) {
        Scan(host.Take(), upload, download);
        const std::uint8_t op = aInput.Byte();
        // The low four bits of op pick the event, 0x10 asks for wrong values and 0x20 takes the
        // result from the input. So 0x13 is an upload confirmation with an arbitrary offset and
        // result 1.
        const bool right = (op & 0x10) == 0;
        const TUint32 result = (op & 0x20) ? aInput.Byte() % 4 : 1;
        switch (op & 0x0F) {
        case 0:
        case 1:
        case 2: {
            TUint64 offset = right ? download.iOffset : aInput.Word();
            TUint32 length = right ? download.iLength : aInput.Word() % 70000;
            // substr throws when it starts past the end, so only the start is clamped; the engine
            // is still told the unclamped offset. With 1000 server bytes, offset 5000 delivers an
            // empty block said to be at 5000.
            const TUint64 from = std::min<TUint64>(offset, server.size());
            atm->HandleDownloadBlockCnfL(4, offset, Des8(server.substr(from, length)), result,
                                         aInput.Byte());
            break;
        }
        case 3:
        case 4:
        case 5:
            atm->HandleUploadBlockCnfL(9, right ? upload.iOffset : aInput.Word(), result,
                                       aInput.Byte());
            break;
        case 6:
            atm->PauseTransfers();
            break;
        case 7:
            atm->StartPendingTransfersL();
            break;
        case 8:
            // Here 0x10 selects the timer instead: op 0x08 fires the download timer, 0x18 the
            // upload one.
            atm->HandleTimerL(op & 0x10 ? KUploadTimerId : KDownloadTimerId);
            break;
        case 9:
            atm->Downloader()->StopDownloadL(4);
            break;
        case 10:
            atm->Uploader()->StopUploadL(9);
            break;
        case 11:
            atm->HandleDownloadStartCnfL(4, aInput.Word(), result, aInput.Byte());
            break;
        case 12:
            // Id 5 was never queued, so this also offers a stream for an unknown download.
            atm->HandleCipherStreamL(host.NewDecryptStream(), aInput.Byte() & 1 ? 4 : 5);
            break;
        default:
            atm->HandleEnvelopeCreatedL(Des8("late"), aInput.Byte());
            break;
        }
        // Checked after every step, so a target file that appears before its content is complete
        // is caught at once.
        if (host.iFiles.count("/down") && host.iFiles["/down"] != plain)
            std::abort();
        // The partial file may exist only while its download is still queued, paused or not.
        if (!atm->IsDownloadQueued(4) && host.iFiles.count("/down.part"))
            std::abort();
    }
    atm->StopTransfers();
    if (host.iFiles.count("/down.part") || host.iWakelock != 0)
        std::abort();
    // The engine must be destroyed before streams are counted, as it may hold some until then. The
    // host is declared first and so outlives it.
    atm.reset();
    if (host.iLiveStreams != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    TInput input(aData, aSize);
    // A leave ends the run early without counting as a failure, and the checks after that point
    // are skipped.
    TrapLeave([&] { RunL(input); });
    return 0;
}
