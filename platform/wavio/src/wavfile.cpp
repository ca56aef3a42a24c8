/*
 * Loads a whole WAV file into samples, and writes one that can grow and be mixed into. Writing
 * starts with Open or Continue; Mix then changes the data and has WriteSizes bring the header up
 * to date. iDataBytes is the length of the data so far and outlives Close, which is what lets
 * Continue go on with the same file.
 */
#include "wavfile.h"

#include <algorithm>
#include <cstring>

#include "wavio/wavedev.h"

namespace {

constexpr TInt KHeaderBytes = 44;
// The RIFF size is 36 more than the data size and must fit 32 bits: this limit makes it 0xFFFFFFFE
// at most. Being even, the limit does not split a sample.
constexpr TUint32 KMaxDataBytes = 0xFFFFFFFEu - 36;

TUint32 Le32(const TUint8* aBytes) noexcept
{
    return TUint32(aBytes[0]) | TUint32(aBytes[1]) << 8 | TUint32(aBytes[2]) << 16 |
           TUint32(aBytes[3]) << 24;
}

TUint16 Le16(const TUint8* aBytes) noexcept
{
    return TUint16(aBytes[0] | aBytes[1] << 8);
}

void PutLe32(TUint8* aBytes, TUint32 aValue) noexcept
{
    for (TInt i = 0; i < 4; ++i)
        aBytes[i] = TUint8(aValue >> (8 * i));
}

void PutLe16(TUint8* aBytes, TUint16 aValue) noexcept
{
    aBytes[0] = TUint8(aValue);
    aBytes[1] = TUint8(aValue >> 8);
}

} // namespace

TInt ReadWavFile(const std::string& aPath, std::vector<TInt16>& aSamples)
{
    std::FILE* file = std::fopen(aPath.c_str(), "rb");
    if (file == nullptr)
        return KWaveErrBadDevice;
    std::vector<TUint8> image;
    TUint8 chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;)
        image.insert(image.end(), chunk, chunk + got);
    std::fclose(file);

    if (image.size() < 12 || std::memcmp(image.data(), "RIFF", 4) != 0 ||
        std::memcmp(image.data() + 8, "WAVE", 4) != 0)
        return KWaveErrBadFormat;
    TBool formatOk = false;
    for (std::size_t at = 12; at + 8 <= image.size();) {
        const TUint8* header = image.data() + at;
        const std::size_t size = Le32(header + 4);
        const std::size_t body = at + 8;
        // body is at most the image size here, so the subtraction cannot wrap, as body + size
        // could where size_t has 32 bits.
        if (size > image.size() - body)
            return KWaveErrBadFormat;
        if (std::memcmp(header, "fmt ", 4) == 0 && size >= 16) {
            const TUint8* fmt = image.data() + body;
            formatOk = Le16(fmt) == 1 && Le16(fmt + 2) == 1 &&
                       Le32(fmt + 4) == TUint32(KWaveSampleRate) && Le16(fmt + 14) == 16;
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!formatOk)
                return KWaveErrBadFormat;
            aSamples.resize(size / 2);
            for (std::size_t i = 0; i < aSamples.size(); ++i)
                aSamples[i] = TInt16(Le16(image.data() + body + 2 * i));
            return KWaveOk;
        }
        // Chunks start at even offsets: one of 5 bytes is followed by a pad byte.
        at = body + size + (size & 1);
    }
    return KWaveErrBadFormat;
}

TInt TWavWriter::Open(const std::string& aPath)
{
    Close();
    iFile = std::fopen(aPath.c_str(), "wb");
    if (iFile == nullptr)
        return KWaveErrBadDevice;
    iDataBytes = 0;
    WriteSizes();
    return KWaveOk;
}

// Unlike "wb", "r+b" keeps the content. iDataBytes must still be that of this file, so the same
// writer has to have written it.
TInt TWavWriter::Continue(const std::string& aPath)
{
    Close();
    iFile = std::fopen(aPath.c_str(), "r+b");
    return iFile != nullptr ? KWaveOk : KWaveErrBadDevice;
}

void TWavWriter::Mix(TUint64 aAt, const TUint8* aBytes, TInt aLength)
{
    if (iFile == nullptr || aLength <= 0 || aAt > iDataBytes)
        return;
    const TUint32 at = TUint32(aAt);
    // With 1000 bytes there, 320 bytes at 900 overlap by 100; these are mixed, the other 220
    // appended, and iDataBytes becomes 1220.
    const TUint32 overlap = std::min(TUint32(aLength), iDataBytes - at);
    if (overlap > 0) {
        std::vector<TUint8> mixed(overlap);
        std::fseek(iFile, long(KHeaderBytes) + long(at), SEEK_SET);
        mixed.resize(std::fread(mixed.data(), 1, overlap, iFile) & ~std::size_t(1));
        for (std::size_t i = 0; i < mixed.size(); i += 2) {
            // Summed in TInt so that 30000 + 10000 gives 40000 and is clipped to 32767 instead of
            // wrapping.
            const TInt sum = TInt16(Le16(mixed.data() + i)) + TInt16(Le16(aBytes + i));
            PutLe16(mixed.data() + i, TUint16(std::clamp(sum, -32768, 32767)));
        }
        // Goes back over what was read; C also demands a seek between reading and writing one
        // stream.
        std::fseek(iFile, long(KHeaderBytes) + long(at), SEEK_SET);
        std::fwrite(mixed.data(), 1, mixed.size(), iFile);
    }
    // The sizes in the header are 32 bits.
    const TUint32 room = KMaxDataBytes - iDataBytes;
    const TUint32 appended = std::min(TUint32(aLength) - overlap, room);
    if (appended > 0) {
        std::fseek(iFile, long(KHeaderBytes) + long(iDataBytes), SEEK_SET);
        iDataBytes += TUint32(std::fwrite(aBytes + overlap, 1, appended, iFile));
    }
    WriteSizes();
}

// Needs an open file. The position is left after the header, so Mix seeks before each access.
void TWavWriter::WriteSizes()
{
    TUint8 header[KHeaderBytes];
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36 + iDataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, 1);
    PutLe32(header + 24, KWaveSampleRate);
    PutLe32(header + 28, 2 * KWaveSampleRate);
    PutLe16(header + 32, 2);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, iDataBytes);
    std::fseek(iFile, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, iFile);
    std::fflush(iFile);
}

void TWavWriter::Close() noexcept
{
    if (iFile == nullptr)
        return;
    std::fclose(iFile);
    iFile = nullptr;
}
