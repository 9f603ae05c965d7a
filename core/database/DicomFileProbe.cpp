#include "DicomFileProbe.h"

#include "DicomRecordParser.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

bool isPseudoFileSystem(const struct statfs& fs)
{
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case NSFS_MAGIC:
    case PIPEFS_MAGIC:
    case SOCKFS_MAGIC:
        return true;
    default:
        return false;
    }
}

// Reads up to `size` bytes from the start of a descriptor opened without blocking.
ssize_t readHead(int fd, char* buffer, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return got > 0 ? ssize_t(got) : n;
        got += size_t(n);
    }
    return ssize_t(got);
}

} // namespace

bool DicomFileProbe::hasDicomSuffix(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix();
    return suffix.compare(QLatin1String("dcm"), Qt::CaseInsensitive) == 0 ||
           suffix.compare(QLatin1String("dicom"), Qt::CaseInsensitive) == 0;
}

bool DicomFileProbe::onPseudoFileSystem(const QString& path)
{
    struct statfs fs;
    return ::statfs(QFile::encodeName(path).constData(), &fs) == 0 && isPseudoFileSystem(fs);
}

bool DicomFileProbe::identifiesImage(DcmDataset* dataset, const QString& path)
{
    if (!dataset)
        return false;
    Study study;
    Series series;
    Images image;
    DicomRecordParser::parse(dataset, study, series, image, path);
    return DicomRecordParser::hasIdentifiers(image);
}

bool DicomFileProbe::isDicomFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray local = QFile::encodeName(path);
    // The type first (links followed to their end, which stat() does without looping): nothing
    // but a regular file is opened.
    struct stat before;
    if (::stat(local.constData(), &before) != 0 || !S_ISREG(before.st_mode))
        return false;
    // A DICOM name is enough (an unreadable or damaged one then fails where it is used).
    if (hasDicomSuffix(path))
        return !onPseudoFileSystem(path);
    const int fd = ::open(local.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat opened;
    struct statfs fs;
    // What was opened must still be that regular file, on a real file system.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != before.st_ino ||
        opened.st_dev != before.st_dev || (::fstatfs(fd, &fs) == 0 && isPseudoFileSystem(fs))) {
        ::close(fd);
        return false;
    }
    char head[132];
    const ssize_t got = readHead(fd, head, sizeof head);
    ::close(fd);
    if (got == ssize_t(sizeof head) && head[128] == 'D' && head[129] == 'I' && head[130] == 'C' && head[131] == 'M')
        return true;
    if (got < 8)
        return false;
    // No preamble: what the import keeps. Values longer than 4 KiB are not read, nor anything
    // from the pixel data on.
    DcmFileFormat format;
    if (format.loadFileUntilTag(OFFilename(local.constData()), EXS_Unknown, EGL_noChange, 4096, ERM_autoDetect,
                                DCM_PixelData)
            .bad())
        return false;
    return identifiesImage(format.getDataset(), path);
}
