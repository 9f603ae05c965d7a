/*
 * Lists the entries of a ZIP archive and hands out their stored bytes. minizip walks the central
 * directory, while this class reads the same records again through m_file to get Zip64 sizes and
 * the absolute position of each local header. open() comes first: it fixes the size and the shift
 * that later offsets are computed from and checked against. entryRecord() then fills a record, and
 * readRawEntry() uses that record's offset and compressed size to stream the data.
 */
#include "ZipArchiveReader.h"

#include "ZipLocalHeader.h"
#include "foundation/SafeFile.h"

#include <minizip/unzip.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace {

constexpr std::uint32_t kNoValue32 = 0xFFFFFFFFu;

// Starts at the highest byte and shifts down to the lowest, so 50 4B with width 2 gives 0x4B50.
// The caller makes sure that all `width` bytes, at most 8, lie inside `bytes`.
std::uint64_t readLe(const QByteArray& bytes, qsizetype at, int width)
{
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

} // namespace

ZipArchiveReader::~ZipArchiveReader()
{
    close();
}

void ZipArchiveReader::close()
{
    if (m_handle)
        unzClose(static_cast<unzFile>(m_handle));
    m_handle = nullptr;
    m_file.close();
    m_count = 0;
    m_current = -1;
    m_size = 0;
    m_shift = 0;
}

bool ZipArchiveReader::open(const QString& path)
{
    // An earlier archive is dropped even if the new one then fails to open.
    close();
    // Only a plain file: the open of a FIFO blocks, a device has no central directory to find.
    if (!SafeFile::openRegularFile(m_file, path, -1))
        return false;
    m_size = static_cast<std::uint64_t>(m_file.size());

    // The file just checked, not whatever may lie under its name by now.
    const QByteArray pinned = "/proc/self/fd/" + QByteArray::number(m_file.handle());
    // Opening the descriptor's path gives minizip a file offset of its own, so its seeks and those
    // on m_file do not disturb each other.
    unzFile handle = unzOpen64(pinned.constData());
    if (!handle) {
        // minizip refuses an archive whose end record is its first byte, that is an archive
        // without entries; it is a valid, empty archive.
        const QByteArray head = m_file.read(22);
        // Both entry counts must be 0, and the 22 bytes plus the comment length must make up the
        // whole file. m_handle stays null and m_count 0, so goTo() refuses every index.
        if (head.size() == 22 && head.startsWith(QByteArrayLiteral("PK\x05\x06")) &&
            readLe(head, 8, 2) == 0 && readLe(head, 10, 2) == 0 && m_size == 22 + readLe(head, 20, 2)) {
            return true;
        }
        m_file.close();
        return false;
    }
    unz_global_info64 global{};
    // Entries are addressed by int, so a larger count is refused.
    if (unzGetGlobalInfo64(handle, &global) != UNZ_OK ||
        global.number_entry > static_cast<ZPOS64_T>(INT_MAX)) {
        unzClose(handle);
        m_file.close();
        return false;
    }
    m_handle = handle;
    m_count = static_cast<int>(global.number_entry);
    m_shift = locateShift();
    return true;
}

// The number of bytes in front of the archive proper, found as minizip finds it: the last end
// record within the final 64 KiB, its Zip64 counterpart when a locator precedes it, and the
// distance between where the central directory ends and where it says it ends.
std::int64_t ZipArchiveReader::locateShift()
{
    const std::int64_t window = std::min<std::int64_t>(static_cast<std::int64_t>(m_size), 0xFFFF);
    const std::int64_t windowStart = static_cast<std::int64_t>(m_size) - window;
    if (!m_file.seek(windowStart))
        return 0;
    const QByteArray tail = m_file.read(window);
    const qsizetype found = tail.lastIndexOf(QByteArrayLiteral("PK\x05\x06"));
    if (found < 0 || tail.size() - found < 22)
        return 0;
    std::int64_t endPos = windowStart + found;
    std::uint64_t cdSize = readLe(tail, found + 12, 4);
    std::uint64_t cdOffset = readLe(tail, found + 16, 4);
    // A Zip64 locator is 20 bytes long and sits directly before the end record. In a Zip64 archive
    // the directory ends at the Zip64 end record, so endPos moves there along with the 64-bit size
    // and offset. If a signature or a length does not match, the 32-bit values stay in force.
    if (endPos >= 20 && m_file.seek(endPos - 20)) {
        const QByteArray locator = m_file.read(20);
        if (locator.size() == 20 && locator.startsWith(QByteArrayLiteral("PK\x06\x07"))) {
            const std::uint64_t zip64End = readLe(locator, 8, 8);
            if (zip64End < m_size && m_file.seek(static_cast<qint64>(zip64End))) {
                const QByteArray record = m_file.read(56);
                if (record.size() == 56 && record.startsWith(QByteArrayLiteral("PK\x06\x06"))) {
                    endPos = static_cast<std::int64_t>(zip64End);
                    cdSize = readLe(record, 40, 8);
                    cdOffset = readLe(record, 48, 8);
                }
            }
        }
    }
    // With a directory offset of 500, a size of 46 and the end record at 646, the archive is
    // shifted by 100 bytes. The first test catches a sum that wrapped around, the second a
    // directory that would end behind its own end record; both give 0, so the shift is never
    // negative.
    const std::uint64_t cdEnd = cdOffset + cdSize;
    if (cdEnd < cdOffset || cdEnd > static_cast<std::uint64_t>(endPos))
        return 0;
    return endPos - static_cast<std::int64_t>(cdEnd);
}

// minizip can only step forwards, so m_current remembers where it stands. Going from 5 to 7 takes
// two steps, but going from 5 to 3 starts again at the first entry; visiting entries in ascending
// order is therefore cheapest. After a failure m_current is -1, which makes the next call start
// over.
bool ZipArchiveReader::goTo(int index)
{
    if (!m_handle || index < 0 || index >= m_count)
        return false;
    auto handle = static_cast<unzFile>(m_handle);
    if (m_current < 0 || index < m_current) {
        m_current = -1;
        if (unzGoToFirstFile(handle) != UNZ_OK)
            return false;
        m_current = 0;
    }
    while (m_current < index) {
        if (unzGoToNextFile(handle) != UNZ_OK) {
            m_current = -1;
            return false;
        }
        ++m_current;
    }
    return true;
}

bool ZipArchiveReader::readCentralRecord(std::uint64_t centralRecordPos, std::uint64_t nameLength,
                                         ZipEntryRecord* record)
{
    // minizip's position does not count the bytes in front of the archive, so the shift is added.
    // The signature and the name length confirm that this is the record minizip stands on.
    const std::int64_t at = m_shift + static_cast<std::int64_t>(centralRecordPos);
    if (!m_file.seek(at))
        return false;
    const QByteArray fixed = m_file.read(46);
    if (fixed.size() != 46 || !fixed.startsWith(QByteArrayLiteral("PK\x01\x02")) ||
        readLe(fixed, 28, 2) != nameLength)
        return false;
    std::uint64_t compressed = readLe(fixed, 20, 4);
    std::uint64_t uncompressed = readLe(fixed, 24, 4);
    std::uint64_t offset = readLe(fixed, 42, 4);
    if (compressed == kNoValue32 || uncompressed == kNoValue32 || offset == kNoValue32) {
        // The Zip64 extra field holds, in this order, the values whose 32-bit fields are full.
        const int extraLength = static_cast<int>(readLe(fixed, 30, 2));
        if (!m_file.seek(at + 46 + static_cast<std::int64_t>(nameLength)))
            return false;
        const QByteArray extra = m_file.read(extraLength);
        if (extra.size() != extraLength)
            return false;
        for (qsizetype pos = 0; extra.size() - pos >= 4;) {
            const std::uint64_t id = readLe(extra, pos, 2);
            const qsizetype end = pos + 4 + static_cast<qsizetype>(readLe(extra, pos + 2, 2));
            if (end > extra.size())
                break;
            if (id == 0x0001) {
                qsizetype field = pos + 4;
                // Fields that are not full take no space in the extra data. With a compressed size
                // of 1000 and the other two full, the first 8 bytes are the uncompressed size and
                // the next 8 the offset. A record too short for its values fails before anything
                // is written to `record`.
                for (std::uint64_t* value : {&uncompressed, &compressed, &offset}) {
                    if (*value != kNoValue32)
                        continue;
                    if (field + 8 > end)
                        return false;
                    *value = readLe(extra, field, 8);
                    field += 8;
                }
                break;
            }
            pos = end;
        }
    }
    record->compressedSize = compressed;
    record->uncompressedSize = uncompressed;
    // An offset that wraps around or lies beyond the file becomes -1, while the sizes are still
    // taken over.
    const std::uint64_t absolute = offset + static_cast<std::uint64_t>(m_shift);
    record->localHeaderOffset =
        absolute < offset || absolute >= m_size ? -1 : static_cast<std::int64_t>(absolute);
    return true;
}

bool ZipArchiveReader::entryRecord(int index, ZipEntryRecord* record)
{
    if (!record || !goTo(index))
        return false;
    auto handle = static_cast<unzFile>(m_handle);
    unz_file_info64 info{};
    // A name length is a 16-bit field, so this holds the longest name, 65535 bytes, and a
    // terminating zero.
    m_nameBuffer.resize(0x10000 + 1);
    if (unzGetCurrentFileInfo64(handle, &info, m_nameBuffer.data(), static_cast<uLong>(m_nameBuffer.size()),
                                nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    const qsizetype nameLength = static_cast<qsizetype>(std::min<uLong>(info.size_filename, 0xFFFF));
    const QByteArray fullName(m_nameBuffer.data(), nameLength);

    ZipEntryRecord r;
    r.index = index;
    r.bitFlag = static_cast<std::uint16_t>(info.flag);
    r.method = static_cast<std::uint16_t>(info.compression_method);
    r.crc32 = static_cast<std::uint32_t>(info.crc);
    r.compressedSize = info.compressed_size;
    r.uncompressedSize = info.uncompressed_size;
    r.dosDateTime = static_cast<std::uint32_t>(info.dosDate);
    // Tested on the full name, before rawName is cut at 511 bytes or at its first zero byte; a
    // long directory name would otherwise lose its final slash.
    r.isDirectory = fullName.endsWith('/') || (info.external_fa & 0x10u) != 0;
    // Flag bit 0 marks encryption and bit 6 strong encryption. Bit 5 below marks patched data;
    // methods 0 and 8 are stored and deflated.
    r.isEncrypted = (info.flag & 0x0041u) != 0;
    r.isSupported = !r.isEncrypted && (info.flag & 0x0020u) == 0 && (r.method == 0 || r.method == 8);
    r.rawName = fullName.left(511);
    if (const qsizetype zero = r.rawName.indexOf('\0'); zero >= 0)
        r.rawName.truncate(zero);
    // minizip builds without reading Zip64 extra fields on some platforms; the record's own
    // values are taken where it can be read.
    if (!readCentralRecord(unzGetOffset64(handle), info.size_filename, &r))
        r.localHeaderOffset = -1;
    *record = r;
    return true;
}

bool ZipArchiveReader::readRawEntry(const ZipEntryRecord& record,
                                    const std::function<bool(const unsigned char*, std::size_t)>& sink)
{
    return isOpen() && readRawEntry(m_file, m_size, record, sink);
}

// Passes the bytes on as they are stored, neither decrypted nor decompressed, and moves the
// position of `file`. An entry of 150000 bytes arrives as 65536, 65536 and 18928. The sink may
// have received pieces before a false result, and an empty entry succeeds without calling it.
bool ZipArchiveReader::readRawEntry(QFile& file, std::uint64_t archiveSize, const ZipEntryRecord& record,
                                    const std::function<bool(const unsigned char*, std::size_t)>& sink)
{
    const ZipLocalHeader local = ZipLocalHeader::read(file, record.localHeaderOffset);
    // The size is compared with what remains after the data offset, since adding the two could
    // overflow: in a 1000-byte archive with data at 900, a compressed size of 101 is refused.
    if (local.dataOffset < 0 || static_cast<std::uint64_t>(local.dataOffset) > archiveSize ||
        record.compressedSize > archiveSize - static_cast<std::uint64_t>(local.dataOffset) ||
        !file.seek(local.dataOffset))
        return false;
    std::vector<unsigned char> buffer(64 * 1024);
    std::uint64_t left = record.compressedSize;
    while (left > 0) {
        const auto want = static_cast<qint64>(std::min<std::uint64_t>(left, buffer.size()));
        if (file.read(reinterpret_cast<char*>(buffer.data()), want) != want ||
            !sink(buffer.data(), static_cast<std::size_t>(want)))
            return false;
        left -= static_cast<std::uint64_t>(want);
    }
    return true;
}
