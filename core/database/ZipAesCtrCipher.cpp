/*
 * XORs data with encrypted counter blocks, making the key stream in batches of up to 4096 bytes.
 * process() uses up what the previous call left before refill() makes more, so the calls must
 * follow the order of the data. AES runs in ECB mode as a bare block function because the counting
 * is done here.
 */
#include "ZipAesCtrCipher.h"

#include <openssl/evp.h>

#include <algorithm>

ZipAesCtrCipher::ZipAesCtrCipher(const unsigned char* key, int keyLength)
{
    const EVP_CIPHER* cipher = keyLength == 16   ? EVP_aes_128_ecb()
                               : keyLength == 24 ? EVP_aes_192_ecb()
                               : keyLength == 32 ? EVP_aes_256_ecb()
                                                 : nullptr;
    if (!cipher)
        return;
    m_ctx = EVP_CIPHER_CTX_new();
    if (m_ctx && (EVP_EncryptInit_ex(m_ctx, cipher, nullptr, key, nullptr) != 1 ||
                  EVP_CIPHER_CTX_set_padding(m_ctx, 0) != 1)) {
        // A null context is how isValid() and process() recognise a failed setup.
        EVP_CIPHER_CTX_free(m_ctx);
        m_ctx = nullptr;
    }
}

ZipAesCtrCipher::~ZipAesCtrCipher()
{
    EVP_CIPHER_CTX_free(m_ctx);
}

bool ZipAesCtrCipher::refill(std::size_t blocks)
{
    for (std::size_t b = 0; b < blocks; ++b) {
        std::copy(m_counter, m_counter + 16, m_counterBlocks + b * 16);
        // A byte that wraps to 0 carries into the next one: FF 00 becomes 00 01, that is 255 to
        // 256.
        for (unsigned char& byte : m_counter) {
            if (++byte != 0)
                break;
        }
    }
    int written = 0;
    const int length = static_cast<int>(blocks * 16);
    if (EVP_EncryptUpdate(m_ctx, m_keyStream, &written, m_counterBlocks, length) != 1 || written != length)
        return false;
    m_keyStreamLength = blocks * 16;
    m_keyStreamUsed = 0;
    return true;
}

bool ZipAesCtrCipher::process(unsigned char* data, std::size_t length)
{
    if (!m_ctx)
        return false;
    std::size_t done = 0;
    while (done < length) {
        if (m_keyStreamUsed == m_keyStreamLength) {
            // Rounds up to whole blocks: 40 bytes on a new object take 3 blocks, and the 8 key
            // stream bytes left of 48 serve the next call.
            const std::size_t blocks = std::min(kBatchBlocks, (length - done + 15) / 16);
            if (!refill(blocks))
                return false;
        }
        const std::size_t n = std::min(length - done, m_keyStreamLength - m_keyStreamUsed);
        for (std::size_t i = 0; i < n; ++i)
            data[done + i] ^= m_keyStream[m_keyStreamUsed + i];
        done += n;
        m_keyStreamUsed += n;
    }
    return true;
}
