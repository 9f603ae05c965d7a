/*
 * Computes HMAC-SHA1 through OpenSSL's EVP_MAC interface. The constructor fetches the algorithm
 * and keys a context; a failure at any step leaves that context null, and update() and finish()
 * then return false.
 */
#include "ZipHmacSha1.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

ZipHmacSha1::ZipHmacSha1(const unsigned char* key, std::size_t keyLength)
{
    static const unsigned char kNoKey[1] = {0};
    m_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!m_mac)
        return;
    m_ctx = EVP_MAC_CTX_new(m_mac);
    if (!m_ctx)
        return;
    char digest[] = "SHA1";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // A null key tells EVP_MAC_init that no key is being set, so an empty key goes in as a
    // non-null pointer with length 0.
    if (EVP_MAC_init(m_ctx, keyLength ? key : kNoKey, keyLength, params) != 1) {
        EVP_MAC_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

ZipHmacSha1::~ZipHmacSha1()
{
    EVP_MAC_CTX_free(m_ctx);
    EVP_MAC_free(m_mac);
}

bool ZipHmacSha1::update(const unsigned char* data, std::size_t length)
{
    return m_ctx && (length == 0 || EVP_MAC_update(m_ctx, data, length) == 1);
}

bool ZipHmacSha1::finish(unsigned char* output)
{
    // Collected locally first, so a failure leaves the caller's buffer untouched.
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t written = 0;
    if (!m_ctx || EVP_MAC_final(m_ctx, mac, &written, sizeof mac) != 1 || written != 20)
        return false;
    for (size_t i = 0; i < 20; ++i)
        output[i] = mac[i];
    return true;
}
