// Names of the module's rows, and the second phase every object shares.
#pragma once

#include "kvcommon/cryptoobject.h"

inline constexpr char KNameLogin[] = "Login";
inline constexpr char KNameSecuritySession[] = "SecuritySession";
inline constexpr char KNameSessionCrypto[] = "SessionCrypto";
inline constexpr char KNameCardEvents[] = "CardEvents";
inline constexpr char KNameSecurityContext[] = "SecurityContext";
inline constexpr char KNameOffMsgToken[] = "OffMsgToken";
inline constexpr char KNameOffMsgKeyGen[] = "OffMsgKeyGen";
inline constexpr char KNameCertStorage[] = "CertStorage";
inline constexpr char KNameCertRequest[] = "CertRequest";
inline constexpr char KNameDistinguishedName[] = "DistinguishedName";
inline constexpr char KNamePublicKeyInfo[] = "PublicKeyInfo";
inline constexpr char KNameAlgorithmIdentifier[] = "AlgorithmIdentifier";
// The two the services ask for by name.
inline constexpr char KNameESignCreator[] = "ESignCreator";
inline constexpr char KNameESignature[] = "Asn1 ESignature";
inline constexpr char KNameFileSource[] = "AttachmentFileSource";
inline constexpr char KNameFileWriter[] = "AttachmentFileWriter";
inline constexpr char KNameFileUtility[] = "AttachmentFileUtility";

// Gives aObject its row's name; aObject is freed on a leave.
template <typename T>
T* NamedL(T* aObject, const char* aName, TInt aNameLength)
{
    THeldPtr<T> held(aObject);
    aObject->SetNameL(aName, aNameLength, nullptr, 0);
    return held.release();
}
