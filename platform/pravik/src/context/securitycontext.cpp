/*
 * Holds login data, a flag and two shared keys in iState, and mirrors them in one sealed file.
 * ConstructL reads the file, opens it and decodes it into iState. Each setter copies iState,
 * changes the copy and hands it to CommitL, which encodes, seals and writes it before it replaces
 * iState. A leave on the way thus keeps the old values in memory, while the getters read iState
 * without touching the disk.
 */
#include "securitycontext.h"

#include "common/names.h"
#include "common/ossl.h"
#include "common/storefile.h"
#include "cryptoapi/securityerrors.h"
#include "kvcommon/leave.h"

namespace {

constexpr char KStoreFile[] = "context.dat";
// Stands in clear at the start of the file and is also the authenticated data of the seal, so a
// changed header does not open.
constexpr TUint8 KMagic[] = {'P', 'V', 'S', 'C', 1};
constexpr TInt KMaxSharedKey = 1024;

CBufData* CopyL(const TUint8* aData, std::size_t aLength)
{
    return CBufData::NewFromDataL(aData, TInt(aLength));
}

} // namespace

CBaseCryptoObject* CSecurityContext::NewL(MCryptoHost* aHost)
{
    THeldPtr<CSecurityContext> self(new CSecurityContext(aHost));
    self->ConstructL();
    return NamedL(self.release(), KNameSecurityContext, sizeof KNameSecurityContext);
}

void CSecurityContext::Release()
{
    delete this;
}

void CSecurityContext::ConstructL()
{
    SetType(ECryptoTypeSecurityContext);
    iPath = StoreFile::PathL(KStoreFile);
    TBytes sealed;
    // No file is the normal first start: the state stays empty and iLoadedCleanly stays true.
    if (!StoreFile::ReadL(iPath, sealed))
        return;
    const TBytes aad(KMagic, KMagic + sizeof KMagic);
    TSecret plain;
    // Decoded aside, because Decode may have filled the address before a later field fails.
    TState state;
    // The length test must come first: it guards the comparison and keeps the subtraction below
    // from wrapping round.
    if (sealed.size() < sizeof KMagic ||
        !std::equal(aad.begin(), aad.end(), sealed.begin()) ||
        !Ossl::OpenL(StoreFile::LocalKeyL(), sealed.data() + sizeof KMagic,
                     sealed.size() - sizeof KMagic, aad, plain) ||
        !Decode(plain, state)) {
        // A damaged or foreign file is not trusted in part: nothing of it is used.
        iLoadedCleanly = false;
        return;
    }
    iState = std::move(state);
}

TBytes CSecurityContext::EncodeL(const TState& aState)
{
    // The order and widths must match Decode. An empty state takes 14 bytes: 1 + 4 + 1, then four
    // fields of a 2-byte length each.
    TWireWriter writer;
    writer.U8(TUint(aState.iMethod));
    writer.U32(TUint32(aState.iPort));
    writer.U8(TUint(aState.iFlag));
    writer.Field(aState.iAddress);
    writer.Field(aState.iAutoLoginKey.data(), aState.iAutoLoginKey.size());
    writer.Field(aState.iSharedKey.data(), aState.iSharedKey.size());
    writer.Field(aState.iPreviousSharedKey.data(), aState.iPreviousSharedKey.size());
    // Moved out, since a copy would leave the keys behind in the writer's own buffer.
    return std::move(writer.Bytes());
}

bool CSecurityContext::Decode(const TSecret& aPlain, TState& aState)
{
    TWireReader reader(aPlain.data(), aPlain.size());
    TUint method = 0, flag = 0;
    TUint32 port = 0;
    TBytes autoKey, shared, previous;
    // AtEnd refuses trailing bytes, and the ranges are checked before the casts to TInt, so a port
    // of 65536 fails the whole file.
    const bool ok = reader.U8(method) && reader.U32(port) && reader.U8(flag) &&
                    reader.Field(aState.iAddress) && reader.Field(autoKey) &&
                    reader.Field(shared) && reader.Field(previous) && reader.AtEnd() &&
                    method <= 2 && port <= 0xFFFF && flag <= 1;
    if (ok) {
        aState.iMethod = TInt(method);
        aState.iPort = TInt(port);
        aState.iFlag = TInt(flag);
        aState.iAutoLoginKey.Assign(autoKey.data(), autoKey.size());
        aState.iSharedKey.Assign(shared.data(), shared.size());
        aState.iPreviousSharedKey.Assign(previous.data(), previous.size());
    }
    // Plain TBytes do not wipe themselves, so this runs after a failed decode too.
    OPENSSL_cleanse(autoKey.data(), autoKey.size());
    OPENSSL_cleanse(shared.data(), shared.size());
    OPENSSL_cleanse(previous.data(), previous.size());
    return ok;
}

void CSecurityContext::CommitL(TState aState)
{
    TBytes plain = EncodeL(aState);
    const TBytes aad(KMagic, KMagic + sizeof KMagic);
    TBytes sealed(aad);
    // The leave is held back so that the plain bytes are wiped first, then passed on by
    // LeaveIfError.
    const TInt error = TrapLeave([&] {
        const TBytes body =
            Ossl::SealL(StoreFile::LocalKeyL(), plain.data(), plain.size(), aad);
        sealed.insert(sealed.end(), body.begin(), body.end());
    });
    OPENSSL_cleanse(plain.data(), plain.size());
    User::LeaveIfError(error);
    StoreFile::WriteL(iPath, sealed);
    iState = std::move(aState);
    // The file now holds a state sealed here, whatever was found at the start.
    iLoadedCleanly = true;
}

TInt CSecurityContext::IsLoginStored()
{
    // All four parts are needed: after StoreLoginL alone with port 0 the answer is still
    // KErrNotFound, until SetLoginPortL gives a port.
    return iState.iMethod != 0 && iState.iPort > 0 && !iState.iAddress.empty() &&
                   !iState.iAutoLoginKey.empty()
               ? 0
               : KErrNotFound;
}

TBool CSecurityContext::IsReady()
{
    return iState.iFlag == 1;
}

void CSecurityContext::SetFlagL(TInt aFlag)
{
    TState state = iState;
    // Any nonzero value becomes 1, the one IsReady tests for and the highest Decode accepts; an
    // unchanged flag causes no write.
    state.iFlag = aFlag != 0 ? 1 : 0;
    if (state.iFlag != iState.iFlag)
        CommitL(std::move(state));
}

TInt CSecurityContext::Flag()
{
    return iState.iFlag;
}

void CSecurityContext::ClearLoginL()
{
    // Starting from a copy keeps the flag and both shared keys; only the login is forgotten.
    TState state = iState;
    state.iMethod = 0;
    state.iPort = 0;
    state.iAddress.clear();
    state.iAutoLoginKey.Wipe();
    CommitL(std::move(state));
}

void CSecurityContext::SetLoginPortL(TInt aPort)
{
    if (aPort < 0 || aPort > 0xFFFF)
        User::Leave(KErrSecurityMalformed);
    TState state = iState;
    state.iPort = aPort;
    CommitL(std::move(state));
}

TInt CSecurityContext::LoginMethod()
{
    return iState.iMethod;
}

TInt CSecurityContext::LoginPort()
{
    // A port set before any login is stored but reported as 0 until a method is there.
    return iState.iMethod != 0 ? iState.iPort : 0;
}

CKVString* CSecurityContext::LoginAddressL()
{
    if (iState.iMethod == 0 || iState.iAddress.empty())
        return nullptr;
    return CopyL(reinterpret_cast<const TUint8*>(iState.iAddress.data()), iState.iAddress.size());
}

TInt CSecurityContext::SetSharedKeyL(const TUint8* aKey, TInt aLength)
{
    if (aKey == nullptr || aLength < 1 || aLength > KMaxSharedKey)
        return KErrSecurityMalformed;
    TState state = iState;
    // One step of history is kept: after keys A, B and C, the current key is C, the previous one
    // B, and A is gone.
    state.iPreviousSharedKey = iState.iSharedKey;
    state.iSharedKey.Assign(aKey, std::size_t(aLength));
    CommitL(std::move(state));
    return KErrNone;
}

CKVString* CSecurityContext::SharedKeyL()
{
    return CopyL(iState.iSharedKey.data(), iState.iSharedKey.size());
}

CKVString* CSecurityContext::PreviousSharedKeyL()
{
    return CopyL(iState.iPreviousSharedKey.data(), iState.iPreviousSharedKey.size());
}

void CSecurityContext::StoreLoginL(TInt aMethod, const std::string& aAddress,
                                   const TSecret& aAutoLoginKey)
{
    // The port is left as it was. aMethod must be 0, 1 or 2, because Decode refuses a file holding
    // 3, and the next start would then begin empty, without the shared keys.
    TState state = iState;
    state.iMethod = aMethod;
    state.iAddress = aAddress;
    state.iAutoLoginKey = aAutoLoginKey;
    CommitL(std::move(state));
}
