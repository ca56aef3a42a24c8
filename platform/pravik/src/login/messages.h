// The "sec/lm" messages of the login exchange. Every message starts with
// the magic, the version and its type; a signature, where there is one, is
// the last field and covers what precedes it. Parsing checks shape only.
#pragma once

#include <string>
#include <vector>

#include "common/wire.h"

namespace LoginMessages {

inline constexpr TUint8 KMagic[] = {'P', 'V', 'L', 'M', 1};
inline constexpr std::size_t KNonceLength = 32;
inline constexpr std::size_t KMaxChain = 4;

enum TType : TUint
{
    EClientHello = 1,
    EServerHello = 2,
    EScramClientFirst = 3,
    EScramServerFirst = 4,
    EScramClientFinal = 5,
    ECertificateProof = 6,
    EAutoLoginProof = 7,
    EFinish = 9,
};

// Methods: what the client offers (a bit each) and the server chooses.
enum TMethod : TUint
{
    EPassword = 1,
    ECertificate = 2,
    EAutoLogin = 3,
};
constexpr TUint MethodBit(TUint aMethod)
{
    return 1u << (aMethod - 1);
}

// Results of the finish message: the codes the login services map.
enum TResult : TUint32
{
    EResultOk = 1,
    // Wrong name or password, or no such user: told apart by nobody.
    EResultRefused = 3,
    EResultCertificateRefused = 7,
    EResultLocked = 8,
    EResultProtocolError = 9,
    // The key of an automatic login is not (or no longer) known.
    EResultStoredLoginInvalid = 17,
};

struct TClientHello
{
    TBytes iNonce;
    TBytes iPublic;
    TUint iMethods = 0;
    std::string iClientText;
    // The address of an automatic login; empty otherwise.
    std::string iAddress;
};

struct TServerHello
{
    TBytes iNonce;
    TBytes iPublic;
    TUint iMethod = 0;
    std::string iText;
    std::vector<TBytes> iChain;
    TBytes iSignature;
};

struct TCertificateProof
{
    std::vector<TBytes> iChain;
    TBytes iSignature;
};

struct TFinish
{
    TUint32 iResult = 0;
    TUint32 iCode = 0;
    std::string iAddress;
    // The SCRAM server-final message of a password login.
    TBytes iScram;
    TBytes iSignature;
};

TBytes EncodeL(const TClientHello& aMessage);
// Without the signature, then with it.
TBytes BodyL(const TServerHello& aMessage);
TBytes EncodeL(const TServerHello& aMessage);
TBytes EncodeL(TType aType, const TBytes& aPayload);
TBytes EncodeL(const TCertificateProof& aMessage);
TBytes BodyL(const TFinish& aMessage);
TBytes EncodeL(const TFinish& aMessage);

// The type of a message with a valid header; 0 otherwise.
TUint TypeOf(const TUint8* aData, std::size_t aLength);
bool Parse(const TUint8* aData, std::size_t aLength, TClientHello& aMessage);
bool Parse(const TUint8* aData, std::size_t aLength, TServerHello& aMessage);
// The single-field messages (SCRAM steps, automatic-login proof).
bool Parse(const TUint8* aData, std::size_t aLength, TType aType, TBytes& aPayload);
bool Parse(const TUint8* aData, std::size_t aLength, TCertificateProof& aMessage);
bool Parse(const TUint8* aData, std::size_t aLength, TFinish& aMessage);

// What a signer signs: the label with its zero, the transcript hash before
// the message, and the message's body.
TBytes ToBeSigned(const char* aLabel, const TBytes& aTranscript, const TBytes& aBody);

inline constexpr char KServerHelloLabel[] = "pravik server hello";
inline constexpr char KCertificateLabel[] = "pravik client certificate";
inline constexpr char KFinishLabel[] = "pravik finish";
inline constexpr char KAutoLoginProofLabel[] = "pravik automatic login";
inline constexpr char KAutoLoginKeyInfo[] = "pravik automatic login key";

} // namespace LoginMessages
