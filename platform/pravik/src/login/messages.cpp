/*
 * Turns the login messages into bytes and back. Each message starts with KMagic and a type byte,
 * followed by its fields in a fixed order that the matching Parse must repeat exactly. Signed
 * messages are built in two parts, the body that gets signed and then the signature as the last
 * field. ToBeSigned joins a label, a transcript hash and a body into the bytes that signatures and
 * proofs cover.
 */
#include "messages.h"

#include <cstring>

namespace LoginMessages {

namespace {

TWireWriter Header(TType aType)
{
    TWireWriter writer;
    writer.Raw(KMagic, sizeof KMagic);
    writer.U8(aType);
    return writer;
}

// Reads what the writing Header put down. A message of another type fails here, before its fields
// are read.
bool Header(TWireReader& aReader, TType aType)
{
    TUint8 magic[sizeof KMagic];
    TUint type = 0;
    return aReader.Raw(magic, sizeof magic) && std::memcmp(magic, KMagic, sizeof KMagic) == 0 &&
           aReader.U8(type) && type == aType;
}

void ChainL(TWireWriter& aWriter, const std::vector<TBytes>& aChain)
{
    aWriter.U8(TUint(aChain.size()));
    for (const TBytes& cert : aChain)
        aWriter.Field(cert);
}

// The count is checked before the vector is sized, so a message cannot ask for more than KMaxChain
// entries. Zero is refused as well, which lets callers use front() on a parsed chain.
bool Chain(TWireReader& aReader, std::vector<TBytes>& aChain)
{
    TUint count = 0;
    if (!aReader.U8(count) || count == 0 || count > KMaxChain)
        return false;
    aChain.assign(count, TBytes());
    for (TBytes& cert : aChain)
        if (!aReader.Field(cert) || cert.empty())
            return false;
    return true;
}

// For fields written with Raw, which carry no length of their own; the buffer must be sized before
// the read.
bool Fixed(TWireReader& aReader, TBytes& aOut, std::size_t aLength)
{
    aOut.assign(aLength, 0);
    return aReader.Raw(aOut.data(), aLength);
}

// The signature must be the last thing in the message. Callers rely on this when they cut it and
// its two length bytes off the end to get the signed body.
bool Signature(TWireReader& aReader, TBytes& aSignature)
{
    return aReader.Field(aSignature) && !aSignature.empty() && aReader.AtEnd();
}

} // namespace

TBytes EncodeL(const TClientHello& aMessage)
{
    TWireWriter writer = Header(EClientHello);
    writer.Raw(aMessage.iNonce);
    writer.Raw(aMessage.iPublic);
    writer.U8(aMessage.iMethods);
    writer.Field(aMessage.iClientText);
    writer.Field(aMessage.iAddress);
    return std::move(writer.Bytes());
}

// The part the signature covers. It stays apart from EncodeL because the signer needs these bytes
// before a signature exists.
TBytes BodyL(const TServerHello& aMessage)
{
    TWireWriter writer = Header(EServerHello);
    writer.Raw(aMessage.iNonce);
    writer.Raw(aMessage.iPublic);
    writer.U8(aMessage.iMethod);
    writer.Field(aMessage.iText);
    ChainL(writer, aMessage.iChain);
    return std::move(writer.Bytes());
}

TBytes EncodeL(const TServerHello& aMessage)
{
    TWireWriter writer;
    writer.Raw(BodyL(aMessage));
    writer.Field(aMessage.iSignature);
    return std::move(writer.Bytes());
}

TBytes EncodeL(TType aType, const TBytes& aPayload)
{
    TWireWriter writer = Header(aType);
    writer.Field(aPayload);
    return std::move(writer.Bytes());
}

TBytes EncodeL(const TCertificateProof& aMessage)
{
    TWireWriter writer = Header(ECertificateProof);
    ChainL(writer, aMessage.iChain);
    writer.Field(aMessage.iSignature);
    return std::move(writer.Bytes());
}

TBytes BodyL(const TFinish& aMessage)
{
    TWireWriter writer = Header(EFinish);
    writer.U32(aMessage.iResult);
    writer.U32(aMessage.iCode);
    writer.Field(aMessage.iAddress);
    writer.Field(aMessage.iScram);
    return std::move(writer.Bytes());
}

TBytes EncodeL(const TFinish& aMessage)
{
    TWireWriter writer;
    writer.Raw(BodyL(aMessage));
    writer.Field(aMessage.iSignature);
    return std::move(writer.Bytes());
}

// Zero stands for data that is not a login message. The length must exceed the magic, not just
// equal it, because the type byte is read right after it.
TUint TypeOf(const TUint8* aData, std::size_t aLength)
{
    if (aData == nullptr || aLength <= sizeof KMagic ||
        std::memcmp(aData, KMagic, sizeof KMagic) != 0)
        return 0;
    return aData[sizeof KMagic];
}

// The && chain reads the fields in the order EncodeL wrote them and stops at the first failure, so
// aMessage may be partly filled when this returns false. AtEnd refuses trailing bytes.
bool Parse(const TUint8* aData, std::size_t aLength, TClientHello& aMessage)
{
    TWireReader reader(aData, aLength);
    return aData != nullptr && Header(reader, EClientHello) &&
           Fixed(reader, aMessage.iNonce, KNonceLength) &&
           Fixed(reader, aMessage.iPublic, 32) && reader.U8(aMessage.iMethods) &&
           reader.Field(aMessage.iClientText) && reader.Field(aMessage.iAddress) &&
           reader.AtEnd();
}

bool Parse(const TUint8* aData, std::size_t aLength, TServerHello& aMessage)
{
    TWireReader reader(aData, aLength);
    return aData != nullptr && Header(reader, EServerHello) &&
           Fixed(reader, aMessage.iNonce, KNonceLength) &&
           Fixed(reader, aMessage.iPublic, 32) && reader.U8(aMessage.iMethod) &&
           reader.Field(aMessage.iText) && Chain(reader, aMessage.iChain) &&
           Signature(reader, aMessage.iSignature);
}

// Serves the messages that carry a single field; an empty payload is refused.
bool Parse(const TUint8* aData, std::size_t aLength, TType aType, TBytes& aPayload)
{
    TWireReader reader(aData, aLength);
    return aData != nullptr && Header(reader, aType) && reader.Field(aPayload) &&
           !aPayload.empty() && reader.AtEnd();
}

bool Parse(const TUint8* aData, std::size_t aLength, TCertificateProof& aMessage)
{
    TWireReader reader(aData, aLength);
    return aData != nullptr && Header(reader, ECertificateProof) &&
           Chain(reader, aMessage.iChain) && Signature(reader, aMessage.iSignature);
}

bool Parse(const TUint8* aData, std::size_t aLength, TFinish& aMessage)
{
    TWireReader reader(aData, aLength);
    return aData != nullptr && Header(reader, EFinish) && reader.U32(aMessage.iResult) &&
           reader.U32(aMessage.iCode) && reader.Field(aMessage.iAddress) &&
           reader.Field(aMessage.iScram) && Signature(reader, aMessage.iSignature);
}

// The + 1 keeps the label's closing zero as a separator: "ab" becomes 61 62 00, so no label can
// run on into the bytes after it. Transcript and body are joined without a length between them,
// which stays unambiguous while the transcript is a hash of fixed size.
TBytes ToBeSigned(const char* aLabel, const TBytes& aTranscript, const TBytes& aBody)
{
    TBytes out(aLabel, aLabel + std::strlen(aLabel) + 1);
    out.insert(out.end(), aTranscript.begin(), aTranscript.end());
    out.insert(out.end(), aBody.begin(), aBody.end());
    return out;
}

} // namespace LoginMessages
