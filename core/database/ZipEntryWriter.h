// ZipEntryWriter: turns the (decrypted) data of one entry into its file, as the data streams in.
//
// Stored data is taken as it is, deflated data is inflated (raw deflate, no zlib header). The
// output is capped at the entry's declared size: one byte more ends the entry as too long, so
// an entry that lies about its size or inflates without bound costs neither memory nor more
// disk than it declared. The CRC-32 of the output is compared with the expected one when there
// is one (AE-2 entries carry none). Bytes go to a temporary file beside the target
// that replaces the target only when every check has passed, so a failed entry leaves no file.
// The file is not flushed to the disk here: an archive's files are flushed together once all
// of them are written (ZipDicomImporter).
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class ZEROVACORE_EXPORT ZipEntryWriter
{
public:
    enum class Status {
        Ok,
        UnsupportedMethod, // neither stored (0) nor deflated (8)
        InflateFailed,     // broken or truncated deflate data
        TooLong,           // more output than the declared size
        SizeMismatch,      // less output than the declared size
        CrcMismatch,       // output CRC-32 differs from the stored one
        WriteFailed,       // the target cannot be opened, written or committed
    };

    ZipEntryWriter(int method, std::uint64_t declaredSize, std::optional<std::uint32_t> expectedCrc,
                   const QString& targetPath);
    ~ZipEntryWriter();
    ZipEntryWriter(const ZipEntryWriter&) = delete;
    ZipEntryWriter& operator=(const ZipEntryWriter&) = delete;

    // Checks the method and opens the temporary file; false with the status on failure.
    bool open();
    // Feeds the next input bytes; false once a check has failed.
    bool write(const unsigned char* data, std::size_t length);
    // After the last input: end checks (complete deflate stream, CRC, size), then the target
    // is replaced. False with the status on failure; nothing is left on disk then.
    bool finish();

    Status status() const { return m_status; }

private:
    struct Inflater;

    bool produce(const unsigned char* data, std::size_t length);
    bool pump();
    bool fail(Status status);

    int m_method;
    std::uint64_t m_declaredSize;
    std::optional<std::uint32_t> m_expectedCrc;
    QString m_targetPath;
    Status m_status = Status::Ok;
    std::uint64_t m_produced = 0;
    std::uint32_t m_crc = 0;
    std::unique_ptr<Inflater> m_inflater;
    struct Output;
    std::unique_ptr<Output> m_output;
};
