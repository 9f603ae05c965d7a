// GzipInput: the decoding of compressed voxel data (gzip or zlib) from a file.
//
// The writer (VolumeFileOutput) cuts gzip content into members of kGzipBlockBytes decoded bytes
// and records each member's compressed size in its gzip header, in an extra subfield (FEXTRA,
// RFC 1952 2.3.1.1) with the id kMemberSizeId and 4 bytes of payload: the member's whole length
// in bytes, header and trailer included, little-endian. Other gzip readers skip the subfield, so
// the file stays plain gzip. A file whose every member carries it is decoded on all cores, each
// member straight into its place (its decoded size is its ISIZE trailer); members with the same
// compressed bytes are decoded once and copied. Anything else (one stream written by another
// program, members without the subfield, a zlib stream, a size that does not add up) is decoded
// as one stream, member after member, as gzip readers do.
#pragma once

#include <QString>

#include <cstdint>

class QFile;

namespace GzipInput {

// Subfield id of the member size ("ZM") and the length of its payload.
constexpr unsigned char kMemberSizeId[2] = {'Z', 'M'};
constexpr int kMemberSizeBytes = 4;

// Offset of the size payload in a member written by VolumeFileOutput: the 10 fixed header bytes,
// XLEN, the subfield id and its length.
constexpr int kMemberSizeOffset = 10 + 2 + 2 + 2;

// Decodes the gzip (one or more members) or zlib data that start `offset` bytes into `file`
// (open for reading): drops the first `skip` decoded bytes, then fills `destination` with
// `bytes` bytes. False, with the reason in `why`, when the data are damaged or end early.
bool readDecoded(QFile& file, std::int64_t offset, std::uint64_t skip, void* destination, std::uint64_t bytes,
                 QString* why);

} // namespace GzipInput
