#include "ZipEntryWriter.h"

#include "ImageStoreWriter.h"

#include <QFile>

#include <zlib.h>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace {

constexpr std::size_t kChunk = 64 * 1024;

} // namespace

struct ZipEntryWriter::Inflater
{
    z_stream stream{};
    bool started = false;
    bool ended = false;
    unsigned char buffer[kChunk];

    ~Inflater()
    {
        if (started)
            inflateEnd(&stream);
    }
};

// The temporary file beside the target; removed unless it has been renamed over the target.
struct ZipEntryWriter::Output
{
    int fd = -1;
    QByteArray temporary;
    bool installed = false;

    ~Output()
    {
        if (fd >= 0)
            ::close(fd);
        if (!installed && !temporary.isEmpty())
            ::unlink(temporary.constData());
    }

    bool writeAll(const unsigned char* data, std::size_t length)
    {
        while (length > 0) {
            const ssize_t n = ::write(fd, data, length);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    bool install(const QByteArray& target)
    {
        const bool closed = ::close(fd) == 0;
        fd = -1;
        installed = closed && std::rename(temporary.constData(), target.constData()) == 0;
        return installed;
    }
};

ZipEntryWriter::ZipEntryWriter(int method, std::uint64_t declaredSize,
                               std::optional<std::uint32_t> expectedCrc, const QString& targetPath)
    : m_method(method), m_declaredSize(declaredSize), m_expectedCrc(expectedCrc), m_targetPath(targetPath)
{}

ZipEntryWriter::~ZipEntryWriter() = default; // an uninstalled output removes its temporary file

bool ZipEntryWriter::fail(Status status)
{
    if (m_status == Status::Ok)
        m_status = status;
    m_output.reset();
    return false;
}

bool ZipEntryWriter::open()
{
    if (m_method != 0 && m_method != 8)
        return fail(Status::UnsupportedMethod);
    if (m_method == 8) {
        m_inflater = std::make_unique<Inflater>();
        if (inflateInit2(&m_inflater->stream, -MAX_WBITS) != Z_OK)
            return fail(Status::InflateFailed);
        m_inflater->started = true;
    }
    m_output = std::make_unique<Output>();
    m_output->fd = ImageStoreWriter::createTemporary(QFile::encodeName(m_targetPath), m_output->temporary, 0666);
    if (m_output->fd < 0) {
        m_output->temporary.clear(); // nothing was created
        return fail(Status::WriteFailed);
    }
    return true;
}

bool ZipEntryWriter::produce(const unsigned char* data, std::size_t length)
{
    if (length == 0)
        return true;
    if (length > m_declaredSize - m_produced)
        return fail(Status::TooLong);
    m_produced += length;
    m_crc = static_cast<std::uint32_t>(crc32(m_crc, data, static_cast<uInt>(length)));
    if (!m_output->writeAll(data, length))
        return fail(Status::WriteFailed);
    return true;
}

bool ZipEntryWriter::write(const unsigned char* data, std::size_t length)
{
    if (m_status != Status::Ok || !m_output)
        return false;
    if (m_method == 0) {
        while (length > 0) {
            const std::size_t n = std::min(length, kChunk);
            if (!produce(data, n))
                return false;
            data += n;
            length -= n;
        }
        return true;
    }
    while (length > 0 && !m_inflater->ended) {
        const uInt feed = static_cast<uInt>(std::min<std::size_t>(length, UINT_MAX));
        m_inflater->stream.next_in = const_cast<unsigned char*>(data);
        m_inflater->stream.avail_in = feed;
        if (!pump())
            return false;
        const std::size_t consumed = feed - m_inflater->stream.avail_in;
        data += consumed;
        length -= consumed;
    }
    return true; // bytes after the end of the deflate stream are ignored
}

bool ZipEntryWriter::pump()
{
    Inflater& inf = *m_inflater;
    for (;;) {
        // Never ask for more than one byte beyond the declared size.
        const std::uint64_t headroom = m_declaredSize - m_produced;
        const std::uint64_t allowance = headroom >= kChunk ? kChunk : headroom + 1;
        inf.stream.next_out = inf.buffer;
        inf.stream.avail_out = static_cast<uInt>(allowance);
        const uInt inBefore = inf.stream.avail_in;
        const int rc = inflate(&inf.stream, Z_NO_FLUSH);
        const std::size_t produced = static_cast<std::size_t>(allowance - inf.stream.avail_out);
        const bool progress = produced > 0 || inf.stream.avail_in != inBefore;
        if (rc == Z_STREAM_END)
            inf.ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(Status::InflateFailed);
        if (!produce(inf.buffer, produced))
            return false;
        if (inf.ended)
            return true;
        if (!progress) {
            // Nothing more comes out without more input; with input left, the data is broken.
            return inf.stream.avail_in == 0 ? true : fail(Status::InflateFailed);
        }
        if (inf.stream.avail_in == 0 && inf.stream.avail_out != 0)
            return true; // everything consumed and nothing held back
    }
}

bool ZipEntryWriter::finish()
{
    if (m_status != Status::Ok || !m_output)
        return false;
    if (m_method == 8) {
        // Output still held back by the inflater comes out with an empty input.
        m_inflater->stream.next_in = nullptr;
        m_inflater->stream.avail_in = 0;
        if (!pump())
            return false;
        if (!m_inflater->ended)
            return fail(Status::InflateFailed); // truncated deflate data
    }
    if (m_expectedCrc && m_crc != *m_expectedCrc)
        return fail(Status::CrcMismatch);
    if (m_produced != m_declaredSize)
        return fail(Status::SizeMismatch);
    if (!m_output->install(QFile::encodeName(m_targetPath)))
        return fail(Status::WriteFailed);
    m_output.reset();
    return true;
}
