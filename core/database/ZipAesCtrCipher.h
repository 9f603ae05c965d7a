// ZipAesCtrCipher: the counter mode of WinZip-AES entries.
//
// The counter block is a 128-bit little-endian integer that starts at 1 (first byte 1, the
// other fifteen 0) and is incremented after every 16-byte block, carrying from byte 0 upwards:
// the archive format's layout, not the big-endian counter of NIST SP 800-38A. Each block of
// data is XORed with the AES encryption of its counter block, so the same call encrypts and
// decrypts. Data may arrive in pieces of any size; the key stream continues across calls.
// The key schedule is made once per object (one object per entry).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstddef>

struct evp_cipher_ctx_st;

class ZEROVACORE_EXPORT ZipAesCtrCipher
{
public:
    // keyLength 16, 24 or 32; isValid() is false for any other length.
    ZipAesCtrCipher(const unsigned char* key, int keyLength);
    ~ZipAesCtrCipher();
    ZipAesCtrCipher(const ZipAesCtrCipher&) = delete;
    ZipAesCtrCipher& operator=(const ZipAesCtrCipher&) = delete;

    bool isValid() const { return m_ctx != nullptr; }
    // XORs `length` bytes in place with the next key stream bytes; false when the cipher
    // cannot run (the data is then unusable).
    bool process(unsigned char* data, std::size_t length);

private:
    bool refill(std::size_t blocks);

    static constexpr std::size_t kBatchBlocks = 256;
    evp_cipher_ctx_st* m_ctx = nullptr;
    unsigned char m_counter[16] = {1};
    unsigned char m_counterBlocks[kBatchBlocks * 16] = {};
    unsigned char m_keyStream[kBatchBlocks * 16] = {};
    std::size_t m_keyStreamLength = 0;
    std::size_t m_keyStreamUsed = 0;
};
