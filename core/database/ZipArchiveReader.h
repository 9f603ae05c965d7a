// ZipArchiveReader: the archive structure of a ZIP file, read through minizip.
//
// minizip finds the end records (Zip64 included) and walks the central directory; the reader
// turns each entry into a ZipEntryRecord and streams its raw, still compressed bytes. minizip
// exposes neither an entry's local header offset nor, in every build, the Zip64 values of an
// entry, so the reader takes sizes and offset from the entry's central directory record itself,
// placed the way minizip places it (past any bytes in front of the archive, as in
// self-extracting archives), and reads entry data through the local header step. The file
// stays open until close() or destruction.
#pragma once

#include "ZipEntryRecord.h"
#include "foundation/ZerovaCoreExport.h"

#include <QFile>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class ZEROVACORE_EXPORT ZipArchiveReader
{
public:
    ZipArchiveReader() = default;
    ~ZipArchiveReader();
    ZipArchiveReader(const ZipArchiveReader&) = delete;
    ZipArchiveReader& operator=(const ZipArchiveReader&) = delete;

    // False when the file cannot be opened or has no readable end-of-central-directory record.
    bool open(const QString& path);
    void close();
    bool isOpen() const { return m_handle != nullptr; }

    int entryCount() const { return m_count; }
    // Size of the archive file in bytes.
    std::uint64_t archiveSize() const { return m_size; }

    // Record of entry `index` (0-based, in central directory order); false when it cannot be
    // read. Sequential access is cheap; going back restarts from the first entry.
    bool entryRecord(int index, ZipEntryRecord* record);

    // Hands the raw bytes of an entry (its compressed size, found through its local header) to
    // `sink` in pieces; false when the local header is missing, the data runs past the end of
    // the file, a read fails or the sink returns false.
    bool readRawEntry(const ZipEntryRecord& record,
                      const std::function<bool(const unsigned char*, std::size_t)>& sink);
    // The same through another handle of the archive file (`file`, open for reading, of
    // `archiveSize` bytes), so that several threads can read entries of one archive at once.
    static bool readRawEntry(QFile& file, std::uint64_t archiveSize, const ZipEntryRecord& record,
                             const std::function<bool(const unsigned char*, std::size_t)>& sink);

private:
    bool goTo(int index);
    std::int64_t locateShift();
    bool readCentralRecord(std::uint64_t centralRecordPos, std::uint64_t nameLength, ZipEntryRecord* record);

    void* m_handle = nullptr; // minizip's unzFile
    QFile m_file;             // direct reads of central records and entry data
    int m_count = 0;
    int m_current = -1;
    std::uint64_t m_size = 0;
    std::int64_t m_shift = 0; // bytes in front of the archive proper
    std::vector<char> m_nameBuffer;
};
