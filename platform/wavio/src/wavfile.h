// The file back-end: a WAV file read as the microphone and one written with
// what is played.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "kvcommon/types.h"

// Reads the samples of an 8 kHz mono 16-bit PCM WAV file. Returns a device
// result: KWaveErrBadDevice when the file cannot be read, KWaveErrBadFormat
// when it holds anything else.
TInt ReadWavFile(const std::string& aPath, std::vector<TInt16>& aSamples);

// Writes an 8 kHz mono 16-bit PCM WAV file as samples arrive; the sizes in
// the header are kept right after every write, so a reader sees a valid file
// at any time.
class TWavWriter
{
public:
    TWavWriter() = default;
    ~TWavWriter() { Close(); }
    TWavWriter(const TWavWriter&) = delete;
    TWavWriter& operator=(const TWavWriter&) = delete;

    TInt Open(const std::string& aPath);
    // Opens again the file written before Close, to go on after its end.
    TInt Continue(const std::string& aPath);
    void Append(const TUint8* aBytes, TInt aLength) { Mix(iDataBytes, aBytes, aLength); }
    // Adds the samples from byte aAt of the data on to those there (clipped),
    // and appends what lies past the end, up to the most a WAV file holds.
    void Mix(TUint64 aAt, const TUint8* aBytes, TInt aLength);
    void Close() noexcept;

private:
    void WriteSizes();

    std::FILE* iFile = nullptr;
    TUint32 iDataBytes = 0;
};
