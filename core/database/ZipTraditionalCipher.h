// ZipTraditionalCipher: the traditional PKWARE stream cipher of ZIP entries ("ZipCrypto").
//
// Three 32-bit keys start at 0x12345678, 0x23456789 and 0x34567890 and are updated with every
// password byte and then with every decrypted byte; the CRC-32 step inside the update is the
// raw table step without pre- and post-inversion. Encrypted entry data starts with a 12-byte
// header whose last decrypted byte is the password check byte.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

class ZEROVACORE_EXPORT ZipTraditionalCipher
{
public:
    // Keys initialised and updated with the password bytes.
    explicit ZipTraditionalCipher(const QByteArray& password);

    void updateKeys(const QByteArray& bytes);
    void updateKeys(std::uint8_t byte);
    // Decrypts in place, continuing the key stream.
    void decrypt(unsigned char* data, std::size_t length);

private:
    std::uint8_t streamByte() const;

    std::uint32_t m_keys[3];
};
