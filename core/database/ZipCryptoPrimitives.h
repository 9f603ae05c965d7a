// aeszip: the cryptographic primitives behind WinZip-AES entries, backed by OpenSSL's libcrypto.
//
//   aesEncryptBlock  one-block AES encryption (FIPS 197) with a 16, 24 or 32 byte key; any other
//                    key length gives 16 zero bytes. Only the encryption direction exists: the
//                    archive's counter mode needs no other.
//   sha1             SHA-1 digest (FIPS 180-4).
//   hmacSha1         HMAC with SHA-1 (RFC 2104). The output is written after all input has been
//                    read, so it may be the same buffer as the data.
//   pbkdf2Sha1       PBKDF2 with HMAC-SHA1 (RFC 8018); an iteration count below 2 yields the first
//                    HMAC of each block alone, an output length of 0 writes nothing.
//
// Byte buffers are unsigned char; lengths are 64-bit. None of them keeps state between calls.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstdint>

namespace aeszip {

ZEROVACORE_EXPORT void aesEncryptBlock(const unsigned char* key, int keyLength, const unsigned char* input,
                                       unsigned char* output);

ZEROVACORE_EXPORT void sha1(const unsigned char* data, std::uint64_t length, unsigned char* output);

ZEROVACORE_EXPORT void hmacSha1(const unsigned char* key, std::uint64_t keyLength, const unsigned char* data,
                                std::uint64_t dataLength, unsigned char* output);

// A salt longer than 2^31 - 5 bytes (beyond what any archive can hold) fills the output with zeros.
ZEROVACORE_EXPORT void pbkdf2Sha1(const unsigned char* password, std::uint64_t passwordLength,
                                  const unsigned char* salt, std::uint64_t saltLength, int iterations,
                                  unsigned char* output, std::uint64_t outputLength);

} // namespace aeszip
