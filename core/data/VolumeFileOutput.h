// VolumeFileOutput: one file written safely, optionally gzip-compressed on the way.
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

struct z_stream_s;

class ZEROVACORE_EXPORT VolumeFileOutput
{
public:
    enum class Compression { None, Gzip };

    explicit VolumeFileOutput(const QString& path);
    ~VolumeFileOutput();
    VolumeFileOutput(const VolumeFileOutput&) = delete;
    VolumeFileOutput& operator=(const VolumeFileOutput&) = delete;

    // Opens the temporary file; `level` is the zlib level (1 fastest) for Gzip.
    bool open(Compression compression, int level = 1);

    // Appends bytes, in pieces of at most VolumeFile::kMaxPieceBytes; false once any piece was
    // written short (later calls then fail at once).
    bool write(const void* data, std::uint64_t size);

    // Ends the stream and replaces the target; false when anything failed.
    bool commit();

    // Drops everything written; the target stays as it was.
    void cancel();

    // The zlib code of the first compression failure (0 when none), and the result of ending
    // the compressed stream and replacing the target (0 on success).
    int zlibError() const { return m_zlibError; }
    int closeResult() const { return m_closeResult; }
    QString errorString() const { return m_error; }
    QString path() const { return m_path; }

private:
    bool writeToFile(const unsigned char* data, std::uint64_t size);
    bool deflatePiece(const unsigned char* data, std::uint64_t size, int flush);

    QString m_path;
    QSaveFile m_file;
    std::unique_ptr<z_stream_s> m_stream;
    std::vector<unsigned char> m_buffer;
    bool m_open = false;
    bool m_failed = false;
    int m_zlibError = 0;
    int m_closeResult = 0;
    QString m_error;
};
