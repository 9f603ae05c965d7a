// ZipEntryRecord: what the ZIP importer knows of one archive entry, taken from its central
// directory record. Sizes and the local header offset are the Zip64 values where the record
// has them.
#pragma once

#include <QByteArray>

#include <cstdint>

struct ZipEntryRecord
{
    int index = -1;
    std::uint16_t bitFlag = 0; // general purpose bit flags
    std::uint16_t method = 0;  // compression method; 99 marks a WinZip-AES entry
    std::uint32_t crc32 = 0;   // stored CRC-32 (0 for AE-2 entries)
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::int64_t localHeaderOffset = -1; // absolute offset in the archive file; -1 when unknown
    std::uint32_t dosDateTime = 0;       // DOS time in the low 16 bits, DOS date in the high 16
    bool isDirectory = false;            // name ends with "/" or the DOS folder attribute is set
    bool isEncrypted = false;            // bit 0 (encrypted) or bit 6 (strong encryption)
    bool isSupported = false;            // plain, stored or deflated, and not patch data
    QByteArray rawName;                  // at most 511 bytes, up to the first zero byte

    bool hasDataDescriptor() const { return (bitFlag & 0x0008u) != 0; }
    // The high byte of the DOS modification time: hour * 8 + minute / 8.
    std::uint8_t dosTimeHighByte() const { return static_cast<std::uint8_t>((dosDateTime >> 8) & 0xFFu); }
};
