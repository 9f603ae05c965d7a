// DicomFileStream: the toolkit's input stream over a DICOM file, read with positioned reads.
//
// The toolkit's own file stream opens a C stream, measures the file by seeking to its end and
// back, and reads through the C stream's buffer with a seek or position query per element. This
// one opens the file once, measures it once, and reads it in chunks of its own; a read as long
// as a chunk goes straight into the caller's memory. Values the parser leaves in the file (the
// long ones, such as the pixel data) get the toolkit's ordinary file factory, so they are read
// later exactly as they would be from the toolkit's stream. Only regular files are read: a pipe
// or a device, once open, is refused.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcistrma.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <memory>
#include <string>

class DicomFileStream : public DcmInputStream
{
public:
    explicit DicomFileStream(const char* path);
    ~DicomFileStream() override;
    DicomFileStream(const DicomFileStream&) = delete;
    DicomFileStream& operator=(const DicomFileStream&) = delete;

    DcmInputStreamFactory* newFactory() const override;

    // Reads `path` into `file` as DcmFileFormat::loadFile does (the file's meta header when it
    // has one, then its data set; values longer than `maxReadLength` stay in the file), through
    // this stream, in `readMode` (ERM_fileOnly: the meta header must be there). `marked`, when
    // given, tells whether the file has the DICOM marker ("DICM" after the 128-byte preamble); a
    // file without it may still be read as a bare data set.
    static OFCondition load(DcmFileFormat& file, const char* path, Uint32 maxReadLength, bool* marked = nullptr,
                            E_FileReadMode readMode = ERM_autoDetect);
    // The same through `fd`, a descriptor of the file at `path` open for reading, which stays
    // the caller's (read with positioned reads only, so its offset is left as it is).
    static OFCondition load(DcmFileFormat& file, int fd, const char* path, Uint32 maxReadLength,
                            E_FileReadMode readMode = ERM_autoDetect);

private:
    class Producer;
    DicomFileStream(const char* path, Producer* reader);
    static OFCondition read(DicomFileStream& stream, DcmFileFormat& file, Uint32 maxReadLength, bool* marked,
                            E_FileReadMode readMode);

    std::unique_ptr<Producer> producer;
    std::string filePath;
};
