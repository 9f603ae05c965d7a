#include "GzipInput.h"

#include "OrderedParallel.h"
#include "VolumeFileCommon.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace GzipInput {

namespace {

// Files with more compressed bytes than this are decoded as one stream rather than held whole.
constexpr std::uint64_t kMaxIndexedFileBytes = std::uint64_t(1) << 30;
// A member announcing more decoded bytes than this is not one the writer made.
constexpr std::uint32_t kMaxMemberDecodedBytes = std::uint32_t(64) << 20;
// More members than this (a 16 GiB volume makes 16384) are not the writer's.
constexpr std::size_t kMaxMembers = std::size_t(1) << 20;
// Members up to this many compressed bytes are looked up among the earlier ones with the same
// bytes (the writer's blocks of zeros are a few KiB each).
constexpr std::uint64_t kMaxSharedMemberBytes = std::uint64_t(64) << 10;
// The smallest member: the 10 fixed header bytes, XLEN, a subfield and the 8 trailer bytes.
constexpr std::uint64_t kMinMemberBytes = 10 + 2 + 4 + 8;

std::uint32_t le16(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t le32(const unsigned char* p)
{
    return le16(p) | le16(p + 2) << 16;
}

// The member size that the gzip header at `p` records in its extra field; 0 when it records none
// or the header does not fit in the `available` bytes.
std::uint64_t recordedMemberSize(const unsigned char* p, std::uint64_t available)
{
    if (available < 12 || p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (p[3] & 0xe0) != 0 || (p[3] & 4) == 0)
        return 0;
    const std::uint64_t end = 12 + std::uint64_t(le16(p + 10));
    if (end > available)
        return 0;
    for (std::uint64_t at = 12; at + 4 <= end;) {
        const std::uint64_t length = le16(p + at + 2);
        if (at + 4 + length > end)
            return 0;
        if (p[at] == kMemberSizeId[0] && p[at + 1] == kMemberSizeId[1] && length == kMemberSizeBytes)
            return le32(p + at + 4);
        at += 4 + length;
    }
    return 0;
}

struct Member
{
    std::uint64_t at = 0;        // offset in the compressed data
    std::uint64_t size = 0;      // compressed bytes, header and trailer included
    std::uint64_t decodedAt = 0; // offset in the decoded stream
    std::uint32_t decoded = 0;   // decoded bytes (the ISIZE trailer)
};

// The members from the start of `data` until their decoded bytes reach `needed`, as their
// headers and trailers describe them; false when a member records no size, a size runs past
// the data, or the data end before `needed` decoded bytes.
bool indexMembers(const unsigned char* data, std::uint64_t length, std::uint64_t needed,
                  std::vector<Member>& members)
{
    std::uint64_t at = 0;
    std::uint64_t decodedAt = 0;
    while (decodedAt < needed) {
        if (at >= length || members.size() >= kMaxMembers)
            return false;
        const std::uint64_t size = recordedMemberSize(data + at, length - at);
        if (size < kMinMemberBytes || size > length - at)
            return false;
        const std::uint32_t decoded = le32(data + at + size - 4);
        if (decoded > kMaxMemberDecodedBytes)
            return false;
        members.push_back({at, size, decodedAt, decoded});
        decodedAt += decoded;
        at += size;
    }
    return true;
}

// One inflater for whole gzip members, reset for each.
class MemberInflater
{
public:
    MemberInflater() { m_ready = inflateInit2(&m_stream, 15 + 16) == Z_OK; } // 15 + 16: gzip only
    ~MemberInflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    MemberInflater(const MemberInflater&) = delete;
    MemberInflater& operator=(const MemberInflater&) = delete;

    // Decodes the member of `size` bytes at `in` into exactly `decoded` bytes at `out`: true only
    // when the member ends right at its last byte with its CRC and length checked by zlib.
    bool decode(const unsigned char* in, std::uint64_t size, unsigned char* out, std::uint32_t decoded)
    {
        unsigned char none = 0;
        if (!m_ready || inflateReset(&m_stream) != Z_OK)
            return false;
        m_stream.next_in = const_cast<unsigned char*>(in);
        m_stream.avail_in = uInt(size);
        m_stream.next_out = decoded > 0 ? out : &none;
        m_stream.avail_out = decoded;
        const int rc = inflate(&m_stream, Z_FINISH);
        return rc == Z_STREAM_END && m_stream.avail_in == 0 && m_stream.avail_out == 0;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

// Reads the rest of the file from its current position; null when it cannot.
std::unique_ptr<unsigned char[]> readRest(QFile& file, std::uint64_t length)
{
    std::unique_ptr<unsigned char[]> data(
        new (std::nothrow) unsigned char[std::max<std::uint64_t>(length, 1)]);
    if (!data)
        return nullptr;
    std::uint64_t done = 0;
    while (done < length) {
        const std::uint64_t piece = std::min(length - done, VolumeFile::kMaxPieceBytes);
        const qint64 got = file.read(reinterpret_cast<char*>(data.get() + done), qint64(piece));
        if (got <= 0)
            return nullptr;
        done += std::uint64_t(got);
    }
    return data;
}

// Decodes members whose sizes the writer recorded, on all cores. False (nothing reported) when
// the file is not of that kind or anything does not check out: the caller then decodes the
// data as one stream, which finds the fault and names it.
bool readIndexed(QFile& file, std::int64_t offset, std::uint64_t skip, unsigned char* destination,
                 std::uint64_t bytes)
{
    std::uint64_t needed = 0;
    const std::int64_t fileSize = file.size();
    if (bytes == 0 || __builtin_add_overflow(skip, bytes, &needed) || offset < 0 || fileSize <= offset ||
        std::uint64_t(fileSize - offset) > kMaxIndexedFileBytes || !file.seek(offset))
        return false;
    const std::uint64_t length = std::uint64_t(fileSize - offset);
    unsigned char start[64] = {};
    const qint64 peeked = file.read(reinterpret_cast<char*>(start), qint64(sizeof(start)));
    if (peeked <= 0 || recordedMemberSize(start, std::uint64_t(peeked)) == 0 || !file.seek(offset))
        return false;
    const std::unique_ptr<unsigned char[]> data = readRest(file, length);
    std::vector<Member> members;
    if (!data || !indexMembers(data.get(), length, needed, members))
        return false;

    // Members decoded into the destination, each once per distinct compressed content; the
    // others (straddling the wanted range, or before it) go through a scratch buffer.
    const int count = int(members.size());
    std::vector<int> decodeList;
    std::vector<std::pair<int, int>> copies; // (member, member whose output it repeats)
    std::unordered_map<std::string_view, int> firstWithContent;
    decodeList.reserve(members.size());
    for (int i = 0; i < count; ++i) {
        const Member& m = members[std::size_t(i)];
        const bool inside = m.decodedAt >= skip && m.decodedAt + m.decoded <= needed && m.decoded > 0;
        if (inside && m.size <= kMaxSharedMemberBytes) {
            const std::string_view content(reinterpret_cast<const char*>(data.get() + m.at), m.size);
            const auto [it, added] = firstWithContent.emplace(content, i);
            if (!added) {
                copies.emplace_back(i, it->second);
                continue;
            }
        }
        decodeList.push_back(i);
    }

    std::atomic<bool> failed{false};
    const int decodeCount = int(decodeList.size());
    const int helpers = OrderedParallel::helperCount(decodeCount);
    std::vector<std::unique_ptr<MemberInflater>> inflaters(static_cast<std::size_t>(helpers));
    std::vector<std::vector<unsigned char>> scratch(static_cast<std::size_t>(helpers));
    OrderedParallel::runInOrder(
        decodeCount,
        [&](int item, int helper) {
            if (failed.load(std::memory_order_relaxed))
                return;
            std::unique_ptr<MemberInflater>& inflater = inflaters[std::size_t(helper)];
            if (!inflater)
                inflater = std::make_unique<MemberInflater>();
            const Member& m = members[std::size_t(decodeList[std::size_t(item)])];
            const std::uint64_t from = std::max(m.decodedAt, skip);
            const std::uint64_t to = std::min(m.decodedAt + m.decoded, needed);
            const unsigned char* in = data.get() + m.at;
            if (from == m.decodedAt && to == m.decodedAt + m.decoded) {
                if (!inflater->decode(in, m.size, destination + (from - skip), m.decoded))
                    failed = true;
                return;
            }
            std::vector<unsigned char>& buffer = scratch[std::size_t(helper)];
            try {
                buffer.resize(m.decoded);
            } catch (const std::bad_alloc&) {
                failed = true;
                return;
            }
            if (!inflater->decode(in, m.size, buffer.data(), m.decoded)) {
                failed = true;
                return;
            }
            if (from < to)
                std::memcpy(destination + (from - skip), buffer.data() + (from - m.decodedAt), to - from);
        },
        [&](int) { return !failed.load(); }, [] { return false; });
    if (failed)
        return false;
    OrderedParallel::runInOrder(
        int(copies.size()),
        [&](int item, int) {
            const Member& to = members[std::size_t(copies[std::size_t(item)].first)];
            const Member& from = members[std::size_t(copies[std::size_t(item)].second)];
            std::memcpy(destination + (to.decodedAt - skip), destination + (from.decodedAt - skip),
                        to.decoded);
        },
        [](int) { return true; }, [] { return false; });
    return true;
}

// Decodes the data as one stream (a zlib stream, or gzip members one after the other).
bool readStream(QFile& file, std::int64_t offset, std::uint64_t skip, void* destination, std::uint64_t bytes,
                QString* why)
{
    if (offset < 0 || !file.seek(offset)) {
        *why = QStringLiteral("invalid data offset %1").arg(offset);
        return false;
    }
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK) { // 15 + 32: zlib or gzip, detected
        *why = QStringLiteral("zlib cannot start");
        return false;
    }
    std::vector<unsigned char> input(1 << 20);
    std::vector<unsigned char> discard(skip > 0 ? std::min<std::uint64_t>(skip, 1 << 20) : 0);
    // Keeps the `keep` unread bytes and reads more after them; false when nothing more came.
    auto fill = [&](uInt keep) {
        std::memmove(input.data(), stream.next_in, keep);
        const qint64 got =
            file.read(reinterpret_cast<char*>(input.data() + keep), static_cast<qint64>(input.size() - keep));
        stream.next_in = input.data();
        stream.avail_in = keep + static_cast<uInt>(std::max<qint64>(got, 0));
        return got > 0;
    };
    auto* out = static_cast<unsigned char*>(destination);
    std::uint64_t skipped = 0;
    std::uint64_t produced = 0;
    bool gzip = false;
    bool first = true;
    bool ended = false;
    bool ok = true;
    while (produced < bytes && ok) {
        if (stream.avail_in == 0) {
            if (!fill(0)) {
                *why =
                    QStringLiteral("the compressed data end after %1 of %2 bytes").arg(produced).arg(bytes);
                ok = false;
                break;
            }
            if (first)
                gzip = stream.avail_in >= 2 && stream.next_in[0] == 0x1f && stream.next_in[1] == 0x8b;
            first = false;
        }
        if (skipped < skip) {
            const std::uint64_t want = std::min<std::uint64_t>(skip - skipped, discard.size());
            stream.next_out = discard.data();
            stream.avail_out = static_cast<uInt>(want);
        } else {
            const std::uint64_t want = std::min(bytes - produced, VolumeFile::kMaxPieceBytes);
            stream.next_out = out + produced;
            stream.avail_out = static_cast<uInt>(want);
        }
        const uInt before = stream.avail_out;
        const uInt inputBefore = stream.avail_in;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        const std::uint64_t made = before - stream.avail_out;
        if (rc == Z_BUF_ERROR && made == 0 && stream.avail_in == inputBefore && inputBefore > 0) {
            *why = QStringLiteral("damaged compressed data (no progress)");
            ok = false;
            break;
        }
        if (skipped < skip)
            skipped += made;
        else
            produced += made;
        if (rc == Z_STREAM_END) {
            ended = true;
            // A gzip file may hold several members, read as one stream as every gzip reader
            // does; anything else after the end is not data.
            if (!gzip || produced >= bytes)
                break;
            if (stream.avail_in < 2)
                fill(stream.avail_in);
            if (stream.avail_in < 2 || stream.next_in[0] != 0x1f || stream.next_in[1] != 0x8b ||
                inflateReset(&stream) != Z_OK)
                break;
            ended = false;
            continue;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            *why = QStringLiteral("damaged compressed data (zlib %1)").arg(rc);
            ok = false;
        }
    }
    if (ok && produced == bytes && bytes > 0 && !ended) {
        // When the stream ends right after the wanted bytes, its check value (a gzip member's CRC
        // and length, a zlib stream's Adler-32) is checked too; more data after them (further
        // volumes) are left alone.
        unsigned char none = 0;
        for (;;) {
            if (stream.avail_in == 0 && !fill(0)) {
                *why = QStringLiteral("the compressed data end before their check value");
                ok = false;
                break;
            }
            stream.next_out = &none;
            stream.avail_out = 0;
            const uInt inputBefore = stream.avail_in;
            const int rc = inflate(&stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END)
                break;
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                *why = QStringLiteral("damaged compressed data (zlib %1)").arg(rc);
                ok = false;
                break;
            }
            if (stream.avail_in == inputBefore)
                break;
        }
    }
    inflateEnd(&stream);
    if (ok && produced < bytes) {
        *why = QStringLiteral("the compressed data end after %1 of %2 bytes").arg(produced).arg(bytes);
        ok = false;
    }
    return ok;
}

} // namespace

bool readDecoded(QFile& file, std::int64_t offset, std::uint64_t skip, void* destination, std::uint64_t bytes,
                 QString* why)
{
    if (readIndexed(file, offset, skip, static_cast<unsigned char*>(destination), bytes))
        return true;
    return readStream(file, offset, skip, destination, bytes, why);
}

} // namespace GzipInput
