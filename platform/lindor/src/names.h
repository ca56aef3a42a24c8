// Names of the module's rows; objects carry the name of their row.
#pragma once

// The names are arrays, not pointers, because the factories measure them with sizeof, closing zero
// included: 4 for this one. As a pointer, a name would give the pointer's size instead.
inline constexpr char KNameMd5[] = "MD5";
inline constexpr char KNameSha1[] = "SHA1";
inline constexpr char KNameSha256[] = "SHA256";
inline constexpr char KNameSha384[] = "SHA384";
inline constexpr char KNameSha512[] = "SHA512";
inline constexpr char KNameRipemd160[] = "RIPEMD160";
inline constexpr char KNameRandom[] = "Random";
inline constexpr char KNamePrimeGenerator[] = "PrimeGenerator";
inline constexpr char KNameHmac[] = "HMAC";
inline constexpr char KNamePbkdf2[] = "PBKDF2";
inline constexpr char KNameCertificate[] = "Certificate";
inline constexpr char KNameCrl[] = "CRL";
inline constexpr char KNameSqlDatabase[] = "SQLDatabase";
inline constexpr char KNameTimeStampResponse[] = "TimeStampResponse";
