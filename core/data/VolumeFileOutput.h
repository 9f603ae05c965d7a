// VolumeFileOutput: one file written safely, optionally gzip-compressed on the way.
//
// Gzip content is compressed on all cores: the bytes are cut into blocks of kGzipBlockBytes,
// each compressed on its own into one gzip member, and the members are written in order. A file
// of several members is a standard gzip file (every gzip reader, zlib's gzread included, reads
// the members as one stream); the blocks are large enough that restarting the dictionary at
// each one costs next to nothing in size. Each member's header records the member's size in an
// extra subfield that other readers skip, so that GzipInput decodes the members on all cores.
//
// The bytes go to a temporary file in the target's folder; commit() finishes the compressed
// stream, flushes the file to disk and renames it over the target. Until then (and after any
// failure, or when the object is destroyed uncommitted) an existing file at the target is left
// as it was and the temporary file is removed, so a crash or a full disk leaves the old file or
// the new one, never half of one.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QSaveFile>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class ZEROVACORE_EXPORT VolumeFileOutput
{
public:
    enum class Compression { None, Gzip };

    explicit VolumeFileOutput(const QString& path);
    ~VolumeFileOutput();
    VolumeFileOutput(const VolumeFileOutput&) = delete;
    VolumeFileOutput& operator=(const VolumeFileOutput&) = delete;

    // Uncompressed bytes per gzip member.
    static constexpr std::uint64_t kGzipBlockBytes = std::uint64_t(1) << 20;

    // Opens the temporary file; `level` is the deflate level (1 fastest) for Gzip.
    bool open(Compression compression, int level = 1);

    // Appends bytes, in pieces of at most VolumeFile::kMaxPieceBytes; false once any piece was
    // written short (later calls then fail at once).
    bool write(const void* data, std::uint64_t size);

    // Ends the stream and replaces the target; false when anything failed.
    bool commit();

    // Drops everything written; the target stays as it was.
    void cancel();

    // The zlib-style code of the first compression failure (0 when none), and the result of
    // ending the compressed stream and replacing the target (0 on success).
    int zlibError() const { return m_zlibError; }
    int closeResult() const { return m_closeResult; }
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

private:
    bool writeToFile(const unsigned char* data, std::uint64_t size);
    // Compresses `size` bytes at `data`, block by block (the last block may be shorter), into
    // gzip members on all cores and writes them in order; no bytes at all make one empty member.
    bool compressBlocks(const unsigned char* data, std::uint64_t size);

    QString m_path;
    QSaveFile m_file;
    bool m_gzip = false;
    int m_level = 1;
    bool m_anyMember = false;
    // Bytes waiting for a whole block (fewer than kGzipBlockBytes).
    std::vector<unsigned char> m_pending;
    bool m_open = false;
    bool m_failed = false;
    int m_zlibError = 0;
    int m_closeResult = 0;
    QString m_error;
};
