/*
 * Feeds DICOM files to DCMTK through an input stream that reads by position and keeps a small
 * read-ahead buffer. load() opens a path or borrows a descriptor, wraps it in a Producer and
 * passes the stream to read(), which fills the DcmFileFormat. Errors are kept in the producer's
 * condition and surface as the stream's status, so a file that cannot be opened is reported before
 * the target is touched. newFactory() lets DCMTK come back later for values it left in the file.
 */
#include "DicomFileStream.h"

#include <dcmtk/dcmdata/dcerror.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmf.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Bytes read ahead at once: a whole header of a usual image, without much of what follows it.
constexpr offile_off_t kChunk = 8192;

// Reads up to `length` bytes at `offset`, on through interruptions; -1 on an error.
offile_off_t readAt(int fd, char* into, offile_off_t length, offile_off_t offset)
{
    offile_off_t done = 0;
    while (done < length) {
        // pread takes its own offset and does not move the descriptor's, so a borrowed descriptor
        // keeps its position for its owner.
        const ssize_t got = ::pread(fd, into + done, std::size_t(length - done), off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Bytes read before the error are still delivered; a lasting error shows up again at the
        // next read.
        if (got < 0)
            return done > 0 ? done : -1;
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

OFCondition failure(const char* what, int error)
{
    return makeOFCondition(OFM_dcmdata, 18, OF_error,
                           (std::string(what) + ": " + std::strerror(error)).c_str());
}

} // namespace

// Reads a regular file within the size measured at opening. The buffer holds the bytes from
// chunkStart up to chunkStart + chunkLength, and `position` may lie outside it. Once `condition`
// is bad, the producer reports the end and delivers nothing more.
class DicomFileStream::Producer : public DcmProducer
{
public:
    explicit Producer(const char* path)
    {
        if (!path || !*path) {
            condition = EC_InvalidFilename;
            return;
        }
        // Opened as the toolkit opens a file (a pipe without a writer holds the open, as it holds
        // the toolkit's; the callers' stop handling covers a read that does not return).
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            condition = failure("cannot open file", errno);
            return;
        }
        measure();
    }
    // Reads through `descriptor`, which stays its owner's.
    explicit Producer(int descriptor) : fd(descriptor), ownsFd(false)
    {
        if (fd < 0) {
            condition = failure("cannot read file", EBADF);
            return;
        }
        measure();
    }
    ~Producer() override
    {
        // A borrowed descriptor stays open, and a failed open leaves fd at -1 with nothing to
        // close.
        if (fd >= 0 && ownsFd)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time.
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    void measure()
    {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            condition = failure("cannot measure file", errno);
            return;
        }
        // Only a regular file has a size that can bound the reads; eos() and avail() depend on it.
        if (!S_ISREG(status.st_mode)) {
            condition = failure("not a regular file", S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
            return;
        }
        size = offile_off_t(status.st_size);
    }

    // Whether the file carries the DICOM marker after its 128-byte preamble (known once its
    // start was read).
    bool hasMarker() const { return marked; }

    OFBool good() const override { return condition.good(); }
    OFCondition status() const override { return condition; }
    OFBool eos() override { return !good() || position >= size; }
    offile_off_t avail() override { return good() && position < size ? size - position : 0; }

    offile_off_t read(void* buffer, offile_off_t length) override
    {
        if (!good() || !buffer || length <= 0)
            return 0;
        auto* out = static_cast<char*>(buffer);
        length = std::min(length, avail());
        offile_off_t done = 0;
        while (done < length) {
            // Served from the buffer first. With bytes 0 to 8191 buffered and position 8000, a
            // request for 20000 takes 192 here, and the other 19808 go straight into the caller's
            // memory below.
            if (position >= chunkStart && position < chunkStart + chunkLength) {
                const offile_off_t part = std::min(length - done, chunkStart + chunkLength - position);
                std::memcpy(out + done, chunk + (position - chunkStart), std::size_t(part));
                done += part;
                position += part;
                continue;
            }
            const offile_off_t left = length - done;
            // A large remainder bypasses the buffer and saves a copy; the buffered bytes stay
            // valid for their own range.
            if (left >= kChunk) {
                const offile_off_t got = readAt(fd, out + done, left, position);
                if (got < 0)
                    condition = failure("cannot read file", errno);
                if (got <= 0)
                    break;
                done += got;
                position += got;
                continue;
            }
            const offile_off_t got = readAt(fd, chunk, kChunk, position);
            if (got < 0)
                condition = failure("cannot read file", errno);
            // Zero means the file ended before its measured size; the bytes gathered so far are
            // still returned.
            if (got <= 0)
                break;
            chunkStart = position;
            chunkLength = got;
            // Needs 132 bytes, the preamble of 128 and the four letters, so a shorter file has no
            // marker.
            if (chunkStart == 0)
                marked = chunkLength >= 132 && std::memcmp(chunk + 128, "DICM", 4) == 0;
        }
        return done;
    }

    offile_off_t skip(offile_off_t length) override
    {
        if (!good() || length <= 0)
            return 0;
        const offile_off_t skipped = std::min(length, avail());
        // Moves the position without reading, so skipping a long value costs no disk access.
        position += skipped;
        return skipped;
    }

    void putback(offile_off_t length) override
    {
        if (!good() || length <= 0)
            return;
        // Any distance back to the start of the file works, since bytes that left the buffer are
        // read again: from 8200, putting back 100 continues at 8100. Going further sets an error,
        // which ends the stream.
        if (length > position)
            condition = EC_PutbackFailed;
        else
            position -= length;
    }

private:
    int fd = -1;
    bool ownsFd = true;
    OFCondition condition = EC_Normal;
    offile_off_t size = 0;
    offile_off_t position = 0;
    offile_off_t chunkStart = 0;
    offile_off_t chunkLength = 0;
    bool marked = false;
    char chunk[kChunk];
};

DicomFileStream::DicomFileStream(const char* path) : DicomFileStream(path, new Producer(path)) {}

// The toolkit's stream takes its first producer when it is built; this one owns it.
DicomFileStream::DicomFileStream(const char* path, Producer* reader)
    : DcmInputStream(reader), producer(reader), filePath(path ? path : "")
{
}

// Defaulted here, where Producer is a complete type and can be deleted.
DicomFileStream::~DicomFileStream() = default;

DcmInputStreamFactory* DicomFileStream::newFactory() const
{
    // A value behind a compression filter cannot be found again by its place in the file.
    if (currentProducer() != producer.get())
        return nullptr;
    // Holds the path and the current offset, so the path must still lead to the same content when
    // DCMTK loads the value later.
    return new DcmInputFileStreamFactory(OFFilename(filePath.c_str()), tell());
}

OFCondition DicomFileStream::load(DcmFileFormat& file, const char* path, Uint32 maxReadLength, bool* marked,
                                  E_FileReadMode readMode)
{
    // Cleared first, so each early return leaves a defined answer.
    if (marked)
        *marked = false;
    if (!path || !*path)
        return EC_InvalidFilename;
    DicomFileStream stream(path);
    return read(stream, file, maxReadLength, marked, readMode);
}

OFCondition DicomFileStream::load(DcmFileFormat& file, int fd, const char* path, Uint32 maxReadLength,
                                  E_FileReadMode readMode)
{
    if (!path || !*path)
        return EC_InvalidFilename;
    // Reading starts at offset 0 wherever the descriptor stands. The path is not opened here; it
    // serves newFactory() for values loaded later.
    DicomFileStream stream(path, new Producer(fd));
    return read(stream, file, maxReadLength, nullptr, readMode);
}

OFCondition DicomFileStream::read(DicomFileStream& stream, DcmFileFormat& file, Uint32 maxReadLength, bool* marked,
                                  E_FileReadMode readMode)
{
    // Checked before clear(), so `file` keeps its content when the source cannot be opened.
    OFCondition status = stream.status();
    if (status.bad())
        return status;
    status = file.clear();
    if (status.bad())
        return status;
    // The caller's read mode is put back after the read, whether that succeeded or not.
    const E_FileReadMode previousMode = file.getReadMode();
    file.setReadMode(readMode);
    // DCMTK requires transferInit() before a read and transferEnd() after it. Values longer than
    // maxReadLength stay in the file until they are needed.
    file.transferInit();
    status = file.read(stream, EXS_Unknown, EGL_noChange, maxReadLength);
    file.transferEnd();
    file.setReadMode(previousMode);
    // Set after a failed read too, so the caller can tell a damaged DICOM file from one without
    // the marker.
    if (marked)
        *marked = stream.producer->hasMarker();
    return status;
}
