// ZipHmacSha1: HMAC-SHA1 over data that arrives in pieces (the encrypted data of a WinZip-AES
// entry is authenticated as it is read, never held whole in memory).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <cstddef>

struct evp_mac_st;
struct evp_mac_ctx_st;

class ZEROVACORE_EXPORT ZipHmacSha1
{
public:
    ZipHmacSha1(const unsigned char* key, std::size_t keyLength);
    ~ZipHmacSha1();
    ZipHmacSha1(const ZipHmacSha1&) = delete;
    ZipHmacSha1& operator=(const ZipHmacSha1&) = delete;

    bool isValid() const { return m_ctx != nullptr; }
    bool update(const unsigned char* data, std::size_t length);
    // Writes the 20-byte code; false when the computation failed.
    bool finish(unsigned char* output);

private:
    evp_mac_st* m_mac = nullptr;
    evp_mac_ctx_st* m_ctx = nullptr;
};
