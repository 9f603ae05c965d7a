/*
 * Turns an 8-bit grey or RGB image into a complete PNG in memory. encode() filters all rows into
 * one buffer, then appends the signature and the chunks to a single byte array. A chunk is opened
 * with a zero length and closed once its data is in, so between openChunk() and closeChunk() only
 * that chunk's data may be appended. The compressor writes straight into the open IDAT chunk and
 * is the one piece of state that outlives a call.
 */
#include "ThumbnailPng.h"

#include <QColorSpace>
#include <QImage>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace {

// One deflate state per thread, reset for each picture: setting one up costs far more than
// compressing a thumbnail with it.
class Deflater
{
public:
    // Window bits of 15 without a minus sign give the zlib wrapper that PNG requires around IDAT
    // data. If setup fails, `ready` stays false and compress() refuses to run.
    Deflater() { ready = deflateInit2(&stream, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
    ~Deflater()
    {
        if (ready)
            deflateEnd(&stream);
    }
    // The stream owns zlib's internal memory, which a copy would release a second time.
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `input` as one zlib stream appended to `output`; false on failure.
    bool compress(const QByteArray& input, QByteArray& output)
    {
        if (!ready || deflateReset(&stream) != Z_OK)
            return false;
        const qsizetype start = output.size();
        // deflateBound() covers the worst case, so one deflate() call with Z_FINISH can end the
        // stream; the array is then cut back to the bytes written. The pointers are taken after
        // this resize because it may move the buffer.
        output.resize(start + qsizetype(deflateBound(&stream, uLong(input.size()))));
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
        stream.avail_in = uInt(input.size());
        stream.next_out = reinterpret_cast<Bytef*>(output.data() + start);
        stream.avail_out = uInt(output.size() - start);
        const int status = deflate(&stream, Z_FINISH);
        output.resize(start + qsizetype(stream.total_out));
        return status == Z_STREAM_END;
    }

private:
    z_stream stream{};
    bool ready = false;
};

void appendBigEndian(QByteArray& out, quint32 value)
{
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// Fills in the length of the chunk opened at `lengthAt` (all bytes appended since its type) and
// appends its CRC.
void closeChunk(QByteArray& out, qsizetype lengthAt)
{
    const qsizetype typeAt = lengthAt + 4;
    // For IHDR, opened at 8, the type is at 12 and the array ends at 29: 29 - 12 - 4 = 13 data
    // bytes. The CRC covers the type too, hence length + 4, but not the length field.
    const quint32 length = quint32(out.size() - typeAt - 4);
    uchar* lengthBytes = reinterpret_cast<uchar*>(out.data() + lengthAt);
    lengthBytes[0] = uchar(length >> 24);
    lengthBytes[1] = uchar(length >> 16);
    lengthBytes[2] = uchar(length >> 8);
    lengthBytes[3] = uchar(length);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + typeAt), uInt(length + 4));
    appendBigEndian(out, quint32(crc));
}

qsizetype openChunk(QByteArray& out, const char* type)
{
    const qsizetype lengthAt = out.size();
    appendBigEndian(out, 0);
    out.append(type, 4);
    return lengthAt;
}

} // namespace

namespace ThumbnailPng {

QByteArray encode(const QImage& image)
{
    int channels = 0;
    if (image.format() == QImage::Format_Grayscale8)
        channels = 1;
    else if (image.format() == QImage::Format_RGB888)
        channels = 3;
    if (channels == 0 || image.isNull() || !image.textKeys().isEmpty() || image.colorSpace().isValid())
        return QByteArray();

    const int width = image.width();
    const int height = image.height();
    const qsizetype rowBytes = qsizetype(width) * channels;

    // Every row with the "Up" filter (the difference to the row above; the first row as it is).
    QByteArray filtered(height * (rowBytes + 1), Qt::Uninitialized);
    for (int y = 0; y < height; ++y) {
        uchar* row = reinterpret_cast<uchar*>(filtered.data()) + qsizetype(y) * (rowBytes + 1);
        const uchar* line = image.constScanLine(y);
        // Filter type 2 is "Up". It also suits the first row, because a decoder takes the missing
        // row above as zeros.
        row[0] = 2;
        if (y == 0) {
            std::memcpy(row + 1, line, size_t(rowBytes));
            continue;
        }
        const uchar* above = image.constScanLine(y - 1);
        // Differences wrap modulo 256: 10 below 250 is stored as 16, and 250 + 16 wraps back to
        // 10.
        for (qsizetype i = 0; i < rowBytes; ++i)
            row[1 + i] = uchar(line[i] - above[i]);
    }

    QByteArray out;
    out.reserve(filtered.size() / 4 + 128);
    out.append("\x89PNG\r\n\x1a\n", 8);

    qsizetype chunk = openChunk(out, "IHDR");
    appendBigEndian(out, quint32(width));
    appendBigEndian(out, quint32(height));
    const char header[5] = {8, char(channels == 3 ? 2 : 0), 0, 0, 0}; // depth, colour type, methods
    out.append(header, 5);
    closeChunk(out, chunk);

    if (image.dotsPerMeterX() > 0 || image.dotsPerMeterY() > 0) {
        chunk = openChunk(out, "pHYs");
        appendBigEndian(out, quint32(std::max(0, image.dotsPerMeterX())));
        appendBigEndian(out, quint32(std::max(0, image.dotsPerMeterY())));
        out.append(char(1)); // unit: metre
        closeChunk(out, chunk);
    }

    thread_local Deflater deflater;
    chunk = openChunk(out, "IDAT");
    if (!deflater.compress(filtered, out))
        return QByteArray();
    closeChunk(out, chunk);

    chunk = openChunk(out, "IEND");
    closeChunk(out, chunk);
    return out;
}

} // namespace ThumbnailPng
