/*
 * Implements the aeszip functions on top of libcrypto. They return no status, so aesEncryptBlock,
 * hmacSha1 and pbkdf2Sha1 answer a libcrypto failure with zero bytes in the output. hmacSha1 and
 * pbkdf2Sha1 both pass a key above 64 bytes through sha1 first, which leaves the result unchanged
 * because HMAC itself defines such a key by its digest.
 */
#include "ZipCryptoPrimitives.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <climits>
#include <cstring>
#include <memory>

namespace aeszip {

namespace {

constexpr int kSha1Length = 20;
constexpr std::uint64_t kHmacBlock = 64;

// Non-null storage for empty inputs: some libcrypto calls treat a null key as "keep the last one".
const unsigned char kNothing[1] = {0};

// ECB over a single block is the bare AES transformation, with no IV or chaining. Null for other
// key lengths leads aesEncryptBlock to its zero output.
const EVP_CIPHER* ecbCipher(int keyLength)
{
    switch (keyLength) {
    case 16: return EVP_aes_128_ecb();
    case 24: return EVP_aes_192_ecb();
    case 32: return EVP_aes_256_ecb();
    default: return nullptr;
    }
}

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

} // namespace

void aesEncryptBlock(const unsigned char* key, int keyLength, const unsigned char* input,
                     unsigned char* output)
{
    unsigned char block[16] = {};
    const EVP_CIPHER* cipher = ecbCipher(keyLength);
    // Without a cipher no context is created, so the null test below covers a bad key length as
    // well as a failed allocation.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(cipher ? EVP_CIPHER_CTX_new() : nullptr);
    int written = 0;
    // The input is exactly one block, so with padding off the update call yields all 16 bytes and
    // no final call is needed.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx.get(), block, &written, input, 16) != 1 || written != 16) {
        std::memset(block, 0, sizeof block);
    }
    // Output is touched only here, after the input was read, so both may be the same buffer.
    std::memcpy(output, block, sizeof block);
}

void sha1(const unsigned char* data, std::uint64_t length, unsigned char* output)
{
    unsigned char digest[kSha1Length] = {};
    unsigned int digestLength = 0;
    EVP_Digest(length ? data : kNothing, static_cast<size_t>(length), digest, &digestLength, EVP_sha1(),
               nullptr);
    std::memcpy(output, digest, sizeof digest);
}

void hmacSha1(const unsigned char* key, std::uint64_t keyLength, const unsigned char* data,
              std::uint64_t dataLength, unsigned char* output)
{
    // A key longer than the block is replaced by its digest (RFC 2104); doing it here keeps
    // the key length within libcrypto's int.
    unsigned char hashedKey[kSha1Length];
    // A 64-byte key is used as it is; a 65-byte key becomes its 20-byte digest.
    if (keyLength > kHmacBlock) {
        sha1(key, keyLength, hashedKey);
        key = hashedKey;
        keyLength = kSha1Length;
    }
    unsigned char mac[EVP_MAX_MD_SIZE] = {};
    unsigned int macLength = 0;
    // keyLength is at most 64 here, so the cast to int loses nothing.
    if (!HMAC(EVP_sha1(), keyLength ? key : kNothing, static_cast<int>(keyLength),
              dataLength ? data : kNothing, static_cast<size_t>(dataLength), mac, &macLength)) {
        std::memset(mac, 0, sizeof mac);
    }
    std::memcpy(output, mac, kSha1Length);
}

void pbkdf2Sha1(const unsigned char* password, std::uint64_t passwordLength, const unsigned char* salt,
                std::uint64_t saltLength, int iterations, unsigned char* output, std::uint64_t outputLength)
{
    if (outputLength == 0)
        return;
    unsigned char hashedPassword[kSha1Length];
    // PBKDF2 uses the password as an HMAC key, so the digest can stand in for a long one exactly
    // as in hmacSha1.
    if (passwordLength > kHmacBlock) {
        sha1(password, passwordLength, hashedPassword);
        password = hashedPassword;
        passwordLength = kSha1Length;
    }
    // The block number is appended to the salt as four bytes inside libcrypto's int length.
    if (saltLength > static_cast<std::uint64_t>(INT_MAX) - 4 ||
        outputLength > static_cast<std::uint64_t>(INT_MAX)) {
        std::memset(output, 0, static_cast<size_t>(outputLength));
        return;
    }
    // Counts of 1, 0 or below all run as a single iteration.
    if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char*>(passwordLength ? password : kNothing),
                               static_cast<int>(passwordLength), saltLength ? salt : kNothing,
                               static_cast<int>(saltLength), iterations < 2 ? 1 : iterations,
                               static_cast<int>(outputLength), output) != 1) {
        std::memset(output, 0, static_cast<size_t>(outputLength));
    }
}

} // namespace aeszip
