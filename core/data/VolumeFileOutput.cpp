#include "VolumeFileOutput.h"

#include "GzipInput.h"
#include "OrderedParallel.h"
#include "VolumeFileCommon.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace {

int deflateLevel(int level)
{
    return std::clamp(level, 1, 9);
}

struct Buffer
{
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t capacity = 0;
};

// One deflate stream with a gzip wrapper, reset for every member. Each member's header carries
// the member's size in an extra subfield (see GzipInput.h), filled in once the member is done.
class GzipMemberCompressor
{
public:
    explicit GzipMemberCompressor(int level)
    {
        // windowBits 15 + 16: a gzip wrapper around the deflate stream.
        m_ready = deflateInit2(&m_stream, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
        m_extra[0] = GzipInput::kMemberSizeId[0];
        m_extra[1] = GzipInput::kMemberSizeId[1];
        m_extra[2] = GzipInput::kMemberSizeBytes;
        m_header.os = 3; // Unix, as zlib writes without a header of ours
        m_header.extra = m_extra;
        m_header.extra_len = sizeof(m_extra);
    }
    ~GzipMemberCompressor()
    {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    GzipMemberCompressor(const GzipMemberCompressor&) = delete;
    GzipMemberCompressor& operator=(const GzipMemberCompressor&) = delete;

    // Compresses `size` bytes into one whole member in `out` (grown to fit, never cleared);
    // false on failure.
    bool compress(const unsigned char* data, std::size_t size, Buffer& out, std::size_t& length)
    {
        if (!m_ready || deflateReset(&m_stream) != Z_OK || deflateSetHeader(&m_stream, &m_header) != Z_OK)
            return false;
        const std::size_t bound = deflateBound(&m_stream, uLong(size)) + 32;
        if (out.capacity < bound) {
            out.bytes.reset(new (std::nothrow) unsigned char[bound]);
            out.capacity = out.bytes ? bound : 0;
            if (!out.bytes)
                return false;
        }
        m_stream.next_in = const_cast<unsigned char*>(data);
        m_stream.avail_in = uInt(size);
        m_stream.next_out = out.bytes.get();
        m_stream.avail_out = uInt(out.capacity);
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
            return false;
        length = out.capacity - m_stream.avail_out;
        if (length > 0xffffffffu || length < std::size_t(GzipInput::kMemberSizeOffset + 4))
            return false;
        for (int i = 0; i < 4; ++i)
            out.bytes[std::size_t(GzipInput::kMemberSizeOffset + i)] =
                static_cast<unsigned char>(length >> (8 * i));
        return true;
    }

private:
    z_stream m_stream{};
    gz_header m_header{};
    unsigned char m_extra[4 + GzipInput::kMemberSizeBytes] = {};
    bool m_ready = false;
};

bool allZero(const unsigned char* data, std::size_t size)
{
    static const unsigned char zeros[4096] = {};
    for (std::size_t done = 0; done < size; done += sizeof(zeros)) {
        const std::size_t n = std::min(sizeof(zeros), size - done);
        if (std::memcmp(data + done, zeros, n) != 0)
            return false;
    }
    return true;
}

// The member of one whole block of zeros at `level`, made once: masks are mostly empty, and
// deflate gives the same bytes for the same input, so such blocks need no compression.
const Buffer& zeroBlockMember(int level, std::size_t& length)
{
    static std::once_flag once[10];
    static Buffer members[10];
    static std::size_t lengths[10] = {};
    const int l = deflateLevel(level);
    std::call_once(once[l], [l] {
        const std::vector<unsigned char> zeros(VolumeFileOutput::kGzipBlockBytes, 0);
        GzipMemberCompressor compressor(l);
        if (!compressor.compress(zeros.data(), zeros.size(), members[l], lengths[l]))
            lengths[l] = 0;
    });
    length = lengths[l];
    return members[l];
}

} // namespace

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
    m_gzip = compression == Compression::Gzip;
    m_level = deflateLevel(level);
    m_pending.clear();
    m_anyMember = false;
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

bool VolumeFileOutput::compressBlocks(const unsigned char* data, std::uint64_t size)
{
    // Nothing at all still makes one (empty) member, so that the file is valid gzip.
    static const unsigned char kNothing = 0;
    if (size == 0)
        data = &kNothing;
    const int blocks = int(std::max<std::uint64_t>(1, (size + kGzipBlockBytes - 1) / kGzipBlockBytes));
    auto blockLength = [&](int i) {
        return std::size_t(std::min(kGzipBlockBytes, size - std::uint64_t(i) * kGzipBlockBytes));
    };
    // Compressed blocks wait in a ring of buffers until they are written, in order; no helper
    // runs further ahead than the ring, so what is held stays bounded whatever the data's size.
    const int helpers = OrderedParallel::helperCount(blocks);
    const int window = 2 * helpers;
    std::vector<std::unique_ptr<GzipMemberCompressor>> compressors(static_cast<std::size_t>(helpers));
    std::vector<Buffer> outputs(static_cast<std::size_t>(window));
    std::vector<std::size_t> lengths(outputs.size());
    std::vector<char> compressed(outputs.size(), 0);
    // Per slot: the bytes to write, in its buffer or the shared member of a block of zeros.
    std::vector<const unsigned char*> members(outputs.size(), nullptr);
    const int written = OrderedParallel::runInOrder(
        blocks,
        [&](int i, int helper) {
            std::unique_ptr<GzipMemberCompressor>& compressor = compressors[std::size_t(helper)];
            if (!compressor)
                compressor = std::make_unique<GzipMemberCompressor>(m_level);
            const std::size_t slot = std::size_t(i % window);
            const unsigned char* block = data + std::uint64_t(i) * kGzipBlockBytes;
            if (blockLength(i) == kGzipBlockBytes && allZero(block, kGzipBlockBytes)) {
                const Buffer& zero = zeroBlockMember(m_level, lengths[slot]);
                members[slot] = zero.bytes.get();
                compressed[slot] = lengths[slot] > 0;
                return;
            }
            compressed[slot] = compressor->compress(block, blockLength(i), outputs[slot], lengths[slot]);
            members[slot] = outputs[slot].bytes.get();
        },
        [&](int i) {
            const std::size_t slot = std::size_t(i % window);
            if (!compressed[slot]) {
                m_zlibError = Z_STREAM_ERROR;
                m_error = QStringLiteral("compression failed (%1)").arg(Z_STREAM_ERROR);
                m_failed = true;
                return false;
            }
            return writeToFile(members[slot], lengths[slot]);
        },
        [] { return false; }, window);
    if (written == blocks && !m_failed)
        m_anyMember = true;
    return written == blocks && !m_failed;
}

bool VolumeFileOutput::write(const void* data, std::uint64_t size)
{
    if (!m_open || m_failed)
        return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (!m_gzip)
        return writeToFile(bytes, size);
    // Top up the pending bytes to a whole block first.
    if (!m_pending.empty()) {
        const std::uint64_t take = std::min<std::uint64_t>(size, kGzipBlockBytes - m_pending.size());
        m_pending.insert(m_pending.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (m_pending.size() < kGzipBlockBytes)
            return true;
        if (!compressBlocks(m_pending.data(), m_pending.size()))
            return false;
        m_pending.clear();
    }
    const std::uint64_t whole = size - size % kGzipBlockBytes;
    if (whole > 0 && !compressBlocks(bytes, whole))
        return false;
    m_pending.assign(bytes + whole, bytes + size);
    return true;
}

bool VolumeFileOutput::commit()
{
    if (!m_open || m_failed) {
        cancel();
        return false;
    }
    if (m_gzip && (!m_pending.empty() || !m_anyMember)) {
        // The last member; a file without any bytes still gets one, empty.
        const bool finished = compressBlocks(m_pending.data(), m_pending.size());
        m_pending.clear();
        if (!finished) {
            m_closeResult = m_zlibError != 0 ? m_zlibError : Z_ERRNO;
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
    m_pending.clear();
    if (m_open || m_file.isOpen())
        m_file.cancelWriting();
    if (m_file.isOpen())
        m_file.commit(); // after cancelWriting, this only removes the temporary file
    m_open = false;
}
