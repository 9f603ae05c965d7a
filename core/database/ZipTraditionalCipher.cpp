/*
 * Decrypts a byte stream with three chained keys, from the last of which each stream byte is
 * drawn. The key state persists between calls, so data may come in pieces of any size but must
 * come in order.
 */
#include "ZipTraditionalCipher.h"

#include <zlib.h>

namespace {

std::uint32_t crcStep(std::uint32_t crc, std::uint8_t byte)
{
    static const z_crc_t* table = get_crc_table();
    return static_cast<std::uint32_t>(table[(crc ^ byte) & 0xFFu]) ^ (crc >> 8);
}

} // namespace

ZipTraditionalCipher::ZipTraditionalCipher(const QByteArray& password)
    : m_keys{0x12345678u, 0x23456789u, 0x34567890u}
{
    updateKeys(password);
}

void ZipTraditionalCipher::updateKeys(const QByteArray& bytes)
{
    for (const char c : bytes)
        updateKeys(static_cast<std::uint8_t>(c));
}

void ZipTraditionalCipher::updateKeys(std::uint8_t byte)
{
    // Order matters: key 1 takes the new key 0, and key 2 the new key 1.
    m_keys[0] = crcStep(m_keys[0], byte);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFFu)) * 134775813u + 1u;
    m_keys[2] = crcStep(m_keys[2], static_cast<std::uint8_t>(m_keys[1] >> 24));
}

std::uint8_t ZipTraditionalCipher::streamByte() const
{
    // Low half 0x0100 gives temp 0x0102; 258 * 259 = 66822, shifted right by 8 is 0x105, cut to
    // 0x05.
    const std::uint32_t temp = (m_keys[2] | 2u) & 0xFFFFu;
    return static_cast<std::uint8_t>((temp * (temp ^ 1u)) >> 8);
}

void ZipTraditionalCipher::decrypt(unsigned char* data, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const auto plain = static_cast<std::uint8_t>(data[i] ^ streamByte());
        // The keys advance with the plain byte; feeding the encrypted one would garble everything
        // after it.
        updateKeys(plain);
        data[i] = plain;
    }
}
