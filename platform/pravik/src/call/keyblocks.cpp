/*
 * Turns member and key blocks into bytes and back. Both kinds begin with the same header, go on
 * with their own fields and end with the signature. To build one, a caller makes a body, signs
 * what ToBeSigned returns for it and joins the two with SignedL. The parsers hand the body bytes
 * back in iSigned, so a verifier can run ToBeSigned over them again.
 */
#include "keyblocks.h"

#include <cstring>

namespace KeyBlocks {

namespace {

void HeaderL(TWireWriter& aWriter, TUint aType, const TCallId& aCallId, TUint32 aEpoch)
{
    aWriter.Raw(KMagic, sizeof KMagic);
    aWriter.U8(aType);
    aWriter.Raw(aCallId.data(), aCallId.size());
    aWriter.U32(aEpoch);
}

// Stops at the first mismatch, so a member block given to ParseKey fails at its type and nothing
// after that is read.
bool Header(TWireReader& aReader, TUint aType, TCallId& aCallId, TUint32& aEpoch)
{
    TUint8 magic[sizeof KMagic];
    TUint type = 0;
    return aReader.Raw(magic, sizeof magic) && std::memcmp(magic, KMagic, sizeof KMagic) == 0 &&
           aReader.U8(type) && type == aType && aReader.Raw(aCallId.data(), aCallId.size()) &&
           aReader.U32(aEpoch);
}

// The signed part is everything before the signature field, which ends the block.
bool Signature(TWireReader& aReader, const TUint8* aData, TBytes& aSigned, TBytes& aSignature)
{
    // Taken before Field moves the reader on, so it marks where the signed bytes end. The reader
    // must have been built over aData, since the copy below counts from there.
    const std::size_t signedLength = aReader.Offset();
    if (!aReader.Field(aSignature) || !aReader.AtEnd() || aSignature.empty())
        return false;
    aSigned.assign(aData, aData + signedLength);
    return true;
}

} // namespace

TBytes MemberBodyL(const TCallId& aCallId, TUint32 aEpoch, const std::string& aAddress,
                   const TBytes& aPublic, const std::vector<TBytes>& aChain)
{
    TWireWriter writer;
    HeaderL(writer, KMemberType, aCallId, aEpoch);
    writer.Field(aAddress);
    writer.Field(aPublic);
    writer.U8(TUint(aChain.size()));
    for (const TBytes& cert : aChain)
        writer.Field(cert);
    return std::move(writer.Bytes());
}

TBytes KeyBodyL(const TCallId& aCallId, TUint32 aEpoch, const TBytes& aSender,
                const std::vector<TRecipient>& aRecipients)
{
    TWireWriter writer;
    HeaderL(writer, KKeyType, aCallId, aEpoch);
    writer.Field(aSender);
    writer.U8(TUint(aRecipients.size()));
    for (const TRecipient& recipient : aRecipients) {
        writer.Field(recipient.iAddress);
        writer.Field(recipient.iSealedKey);
    }
    return std::move(writer.Bytes());
}

TBytes SignedL(const TBytes& aBody, const TBytes& aSignature)
{
    TWireWriter writer;
    writer.Raw(aBody);
    writer.Field(aSignature);
    return std::move(writer.Bytes());
}

TBytes ToBeSigned(const char* aLabel, const TBytes& aBody)
{
    // The + 1 takes in the label's terminating zero, so KKeyLabel adds 17 bytes. With different
    // labels, a signature made for one kind of block does not fit the other.
    TBytes out(aLabel, aLabel + std::strlen(aLabel) + 1);
    out.insert(out.end(), aBody.begin(), aBody.end());
    return out;
}

bool ParseMember(const TUint8* aData, std::size_t aLength, TMemberBlock& aBlock)
{
    if (aData == nullptr)
        return false;
    TWireReader reader(aData, aLength);
    TUint count = 0;
    if (!Header(reader, KMemberType, aBlock.iCallId, aBlock.iEpoch) ||
        !reader.Field(aBlock.iAddress) || aBlock.iAddress.empty() ||
        !reader.Field(aBlock.iPublic) || !reader.U8(count) || count == 0 || count > KMaxChain)
        return false;
    // The count is 1 to 4 by now, which bounds this allocation. A failure further on leaves aBlock
    // partly filled, so callers must drop it.
    aBlock.iChain.assign(count, TBytes());
    for (TBytes& cert : aBlock.iChain)
        if (!reader.Field(cert) || cert.empty())
            return false;
    return Signature(reader, aData, aBlock.iSigned, aBlock.iSignature);
}

bool ParseKey(const TUint8* aData, std::size_t aLength, TKeyBlock& aBlock)
{
    if (aData == nullptr)
        return false;
    TWireReader reader(aData, aLength);
    TUint count = 0;
    // A count of 0 passes as a shape; AcceptSecondBlockL then finds no entry for itself and
    // refuses the block.
    if (!Header(reader, KKeyType, aBlock.iCallId, aBlock.iEpoch) ||
        !reader.Field(aBlock.iSender) || !reader.U8(count) || count > KMaxRecipients)
        return false;
    aBlock.iRecipients.assign(count, TRecipient());
    for (TRecipient& recipient : aBlock.iRecipients)
        if (!reader.Field(recipient.iAddress) || !reader.Field(recipient.iSealedKey))
            return false;
    return Signature(reader, aData, aBlock.iSigned, aBlock.iSignature);
}

TBytes WrapContextL(const TCallId& aCallId, TUint32 aEpoch, const std::string& aSender,
                   const std::string& aRecipient)
{
    TWireWriter writer;
    // Sealer and opener must give the same values in this order, or the sealed key does not open.
    writer.Raw(aCallId.data(), aCallId.size());
    writer.U32(aEpoch);
    writer.Field(aSender);
    writer.Field(aRecipient);
    return std::move(writer.Bytes());
}

} // namespace KeyBlocks
