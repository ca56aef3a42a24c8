// Fuzz target for the parsers of the security module's wire formats: every
// "sec/lm" login message and both kinds of call key block. Each input is
// given to every parser; a parse that succeeds must describe the input
// exactly, so encoding what was parsed gives the input back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "call/keyblocks.h"
#include "login/messages.h"

namespace {

void Same(const TBytes& aEncoded, const std::uint8_t* aData, std::size_t aSize)
{
    if (aEncoded.size() != aSize || std::memcmp(aEncoded.data(), aData, aSize) != 0)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* aData, std::size_t aSize)
{
    using namespace LoginMessages;
    TClientHello clientHello;
    if (Parse(aData, aSize, clientHello))
        Same(EncodeL(clientHello), aData, aSize);
    TServerHello serverHello;
    if (Parse(aData, aSize, serverHello))
        Same(EncodeL(serverHello), aData, aSize);
    for (TType type : {EScramClientFirst, EScramServerFirst, EScramClientFinal, EAutoLoginProof}) {
        TBytes payload;
        if (Parse(aData, aSize, type, payload))
            Same(EncodeL(type, payload), aData, aSize);
    }
    TCertificateProof proof;
    if (Parse(aData, aSize, proof))
        Same(EncodeL(proof), aData, aSize);
    TFinish finish;
    if (Parse(aData, aSize, finish))
        Same(EncodeL(finish), aData, aSize);

    KeyBlocks::TMemberBlock member;
    if (KeyBlocks::ParseMember(aData, aSize, member)) {
        Same(KeyBlocks::SignedL(KeyBlocks::MemberBodyL(member.iCallId, member.iEpoch,
                                                       member.iAddress, member.iPublic,
                                                       member.iChain),
                                member.iSignature),
             aData, aSize);
        Same(member.iSigned, aData, member.iSigned.size());
    }
    KeyBlocks::TKeyBlock key;
    if (KeyBlocks::ParseKey(aData, aSize, key))
        Same(KeyBlocks::SignedL(KeyBlocks::KeyBodyL(key.iCallId, key.iEpoch, key.iSender,
                                                    key.iRecipients),
                                key.iSignature),
             aData, aSize);
    return 0;
}
