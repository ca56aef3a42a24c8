// Names of the module's rows, and the second phase every object shares.
#pragma once

#include "kvcommon/cryptoobject.h"

inline constexpr char KNameLogin[] = "Login";
inline constexpr char KNameSecuritySession[] = "SecuritySession";
inline constexpr char KNameSessionCrypto[] = "SessionCrypto";
inline constexpr char KNameCardEvents[] = "CardEvents";
inline constexpr char KNameSecurityContext[] = "SecurityContext";

// Gives aObject its row's name; aObject is freed on a leave.
template <typename T>
T* NamedL(T* aObject, const char* aName, TInt aNameLength)
{
    THeldPtr<T> held(aObject);
    aObject->SetNameL(aName, aNameLength, nullptr, 0);
    return held.release();
}
