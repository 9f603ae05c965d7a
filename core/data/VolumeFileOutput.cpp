#include "VolumeFileOutput.h"

#include "VolumeFileCommon.h"

#include <zlib.h>

#include <algorithm>

VolumeFileOutput::VolumeFileOutput(const QString& path) : m_path(path), m_file(path) {}

VolumeFileOutput::~VolumeFileOutput()
{
    cancel();
}

bool VolumeFileOutput::open(Compression compression, int level)
{
    if (m_open || m_failed)
        return false;
    if (m_path.isEmpty() || !m_file.open(QIODevice::WriteOnly)) {
        m_error = m_path.isEmpty() ? QStringLiteral("empty path") : m_file.errorString();
        m_failed = true;
        return false;
    }
    if (compression == Compression::Gzip) {
        m_stream = std::make_unique<z_stream_s>();
        // windowBits 15 + 16: a gzip wrapper around the deflate stream.
        const int rc = deflateInit2(m_stream.get(), level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        if (rc != Z_OK) {
            m_stream.reset();
            m_zlibError = rc;
            m_error = QStringLiteral("zlib cannot start (%1)").arg(rc);
            m_file.cancelWriting();
            m_failed = true;
            return false;
        }
        m_buffer.resize(1 << 20);
    }
    m_open = true;
    return true;
}

bool VolumeFileOutput::writeToFile(const unsigned char* data, std::uint64_t size)
{
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t piece = std::min(size - done, VolumeFile::kMaxPieceBytes);
        const qint64 written =
            m_file.write(reinterpret_cast<const char*>(data + done), static_cast<qint64>(piece));
        if (written != static_cast<qint64>(piece)) {
            m_error = m_file.errorString();
            m_failed = true;
            return false;
        }
        done += piece;
    }
    return true;
}

bool VolumeFileOutput::deflatePiece(const unsigned char* data, std::uint64_t size, int flush)
{
    z_stream_s& s = *m_stream;
    s.next_in = const_cast<unsigned char*>(data);
    s.avail_in = static_cast<uInt>(size);
    for (;;) {
        s.next_out = m_buffer.data();
        s.avail_out = static_cast<uInt>(m_buffer.size());
        const int rc = deflate(&s, flush);
        if (rc == Z_STREAM_ERROR) {
            m_zlibError = rc;
            m_error = QStringLiteral("compression failed (%1)").arg(rc);
            m_failed = true;
            return false;
        }
        const std::uint64_t made = m_buffer.size() - s.avail_out;
        if (made > 0 && !writeToFile(m_buffer.data(), made))
            return false;
        if (flush == Z_FINISH) {
            if (rc == Z_STREAM_END)
                return true;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                m_zlibError = rc;
                m_error = QStringLiteral("compression failed (%1)").arg(rc);
                m_failed = true;
                return false;
            }
        } else if (s.avail_in == 0 && s.avail_out != 0) {
            return true;
        }
    }
}

bool VolumeFileOutput::write(const void* data, std::uint64_t size)
{
    if (!m_open || m_failed)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!m_stream)
        return writeToFile(bytes, size);
    std::uint64_t done = 0;
    while (done < size) {
        const std::uint64_t piece = std::min(size - done, VolumeFile::kMaxPieceBytes);
        if (!deflatePiece(bytes + done, piece, Z_NO_FLUSH))
            return false;
        done += piece;
    }
    return true;
}

bool VolumeFileOutput::commit()
{
    if (!m_open || m_failed) {
        cancel();
        return false;
    }
    if (m_stream) {
        const bool finished = deflatePiece(nullptr, 0, Z_FINISH);
        const int rc = deflateEnd(m_stream.get());
        m_stream.reset();
        if (!finished || rc != Z_OK) {
            m_closeResult = finished ? rc : (m_zlibError != 0 ? m_zlibError : Z_ERRNO);
            if (m_error.isEmpty())
                m_error = QStringLiteral("compression could not be finished (%1)").arg(rc);
            cancel();
            return false;
        }
    }
    m_open = false;
    if (!m_file.commit()) {
        m_closeResult = Z_ERRNO;
        m_error = m_file.errorString();
        m_failed = true;
        return false;
    }
    return true;
}

void VolumeFileOutput::cancel()
{
    if (m_stream) {
        deflateEnd(m_stream.get());
        m_stream.reset();
    }
    if (m_open || m_file.isOpen())
        m_file.cancelWriting();
    if (m_file.isOpen())
        m_file.commit(); // after cancelWriting, this only removes the temporary file
    m_open = false;
}
