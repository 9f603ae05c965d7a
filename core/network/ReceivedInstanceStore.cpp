#include "ReceivedInstanceStore.h"

#include "database/DataManager.h"
#include "database/DicomRecordParser.h"
#include "database/ImageStorePath.h"
#include "database/ImageStoreWriter.h"
#include "data/DicomFileStream.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcostrma.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString uidOf(DcmDataset& dataset, const DcmTagKey& tag, const QString& fallback)
{
    OFString value;
    if (dataset.findAndGetOFString(tag, value).good() && !value.empty()) {
        const QString uid = QString::fromLatin1(value.c_str()).trimmed();
        if (!uid.isEmpty())
            return uid;
    }
    return fallback;
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Makes the folder of `result.filePath` (flushing the entries of the folders it creates) and
// checks that the path stays in the store; false with the failure set.
bool prepareFolder(const QString& root, ReceivedInstanceStore::Result& result)
{
    result.seriesFolder = QFileInfo(result.filePath).absolutePath();
    // A new folder is checked before it is created (a planted link would lead mkpath out); the
    // folder of every file is checked once it exists. The second and later files of a series
    // find their folder in place and need only the second check.
    const bool folderExists = QFileInfo(result.seriesFolder).isDir();
    if (!folderExists && !ImageStorePath::isInside(root, result.filePath)) {
        result.failure = ReceivedInstanceStore::Failure::OutsideStore;
        return false;
    }
    if (!folderExists) {
        const QString studyFolder = QFileInfo(result.seriesFolder).absolutePath();
        const bool studyExisted = QFileInfo(studyFolder).isDir();
        if (!QDir().mkpath(result.seriesFolder) || !QFileInfo(result.seriesFolder).isDir()) {
            result.failure = ReceivedInstanceStore::Failure::FolderFailed;
            return false;
        }
        // The new folders' own entries reach the disk before a file in them is acknowledged.
        if (!studyExisted)
            ImageStoreWriter::syncFolder(QFile::encodeName(QFileInfo(studyFolder).absolutePath()));
        ImageStoreWriter::syncFolder(QFile::encodeName(studyFolder));
    }
    if (!ImageStorePath::isInside(root, result.filePath)) {
        result.failure = ReceivedInstanceStore::Failure::OutsideStore;
        return false;
    }
    return true;
}

// The database records of a received data set, parsed on the receiving thread while its file is
// still at `temporary` (values left on the disk are read from there); they name `target`.
struct ReceivedRecords
{
    Study study;
    Series series;
    Images image;

    ReceivedRecords(DcmDataset& dataset, const QByteArray& temporary, const QString& target)
    {
        DicomRecordParser::parse(&dataset, study, series, image, QFile::decodeName(temporary));
        image.filePath = target;
    }
    // Handed to the database once the file is in place for good.
    void hand() const { DataManager::noteReceivedRecords(study, series, image); }
};

// Takes every byte it is given; writes them to a file until a write fails, then only counts
// them. DCMTK goes on reading the data set from the network either way, so the peer can be
// answered after a full disk too.
class CheckedFileConsumer : public DcmConsumer
{
public:
    int fd = -1;
    bool ownsFd = false;    // else the descriptor is the pending file's own
    int error = 0;          // errno of the first failed write
    quint64 received = 0;   // bytes of the data set handed in
    quint64 written = 0;    // bytes of it written to the file

    OFBool good() const override { return OFTrue; }
    OFCondition status() const override { return EC_Normal; }
    OFBool isFlushed() const override { return OFTrue; }
    offile_off_t avail() const override { return offile_off_t(1) << 30; }
    void flush() override {}
    offile_off_t write(const void* buffer, offile_off_t length) override
    {
        received += quint64(length);
        const char* bytes = static_cast<const char*>(buffer);
        offile_off_t done = 0;
        while (error == 0 && fd >= 0 && done < length) {
            const ssize_t put = ::write(fd, bytes + done, size_t(length - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                error = errno;
                break;
            }
            done += put;
            written += quint64(put);
        }
        return length;
    }
};

class CheckedFileStream : public DcmOutputStream
{
public:
    explicit CheckedFileStream(DcmConsumer* consumer) : DcmOutputStream(consumer) {}
};

// The file meta information of a received data set (preamble, "DICM" and group 0002), as
// DCMTK's streamed receive writes it: the SOP class and instance the request names, the transfer
// syntax accepted on its presentation context, the toolkit's implementation class UID and
// version name, and the calling AE title. Made in memory, so the file is written once through
// one descriptor. Empty with `error` set when the presentation context is unknown.
QByteArray metaHeader(const T_DIMSE_C_StoreRQ& request, T_ASC_Association* association,
                      T_ASC_PresentationContextID presentationContextId, QString& error)
{
    T_ASC_PresentationContext context;
    const OFCondition found = association && association->params
                                  ? ASC_findAcceptedPresentationContext(association->params, presentationContextId, &context)
                                  : OFCondition(DIMSE_NULLKEY);
    if (found.bad()) {
        error = QString::fromLocal8Bit(found.text());
        return QByteArray();
    }
    DcmMetaInfo meta;
    const Uint8 version[2] = {0, 1};
    OFCondition made = meta.putAndInsertUint32(DCM_FileMetaInformationGroupLength, 0);
    if (made.good())
        made = meta.putAndInsertUint8Array(DCM_FileMetaInformationVersion, version, 2);
    if (made.good())
        made = meta.putAndInsertString(DCM_MediaStorageSOPClassUID, request.AffectedSOPClassUID);
    if (made.good())
        made = meta.putAndInsertString(DCM_MediaStorageSOPInstanceUID, request.AffectedSOPInstanceUID);
    if (made.good())
        made = meta.putAndInsertString(DCM_TransferSyntaxUID, context.acceptedTransferSyntax);
    if (made.good())
        made = meta.putAndInsertString(DCM_ImplementationClassUID, OFFIS_IMPLEMENTATION_CLASS_UID);
    if (made.good())
        made = meta.putAndInsertString(DCM_ImplementationVersionName, OFFIS_DTK_IMPLEMENTATION_VERSION_NAME2);
    if (made.good())
        made = meta.putAndInsertString(DCM_SourceApplicationEntityTitle, association->params->DULparams.callingAPTitle);
    if (made.good())
        made = meta.computeGroupLengthAndPadding(EGL_withGL, EPD_noChange, META_HEADER_DEFAULT_TRANSFERSYNTAX,
                                                 EET_UndefinedLength);
    // Three UIDs of at most 64 characters and an AE title of 16 leave it well below this.
    char bytes[2048];
    DcmOutputBufferStream stream(bytes, sizeof bytes);
    if (made.good()) {
        meta.transferInit();
        made = meta.write(stream, META_HEADER_DEFAULT_TRANSFERSYNTAX, EET_ExplicitLength, nullptr);
        meta.transferEnd();
    }
    if (made.bad()) {
        error = QString::fromLocal8Bit(made.text());
        return QByteArray();
    }
    void* written = nullptr;
    offile_off_t length = 0;
    stream.flushBuffer(written, length);
    return QByteArray(static_cast<const char*>(written), int(length));
}

} // namespace

unsigned short ReceivedInstanceStore::Result::dimseStatus() const
{
    switch (failure) {
    case Failure::None: return 0x0000;
    case Failure::NoIdentifier: return 0xA900;
    case Failure::WriteFailed: return cannotUnderstand ? 0xC000 : 0xA700;
    case Failure::OutsideStore:
    case Failure::FolderFailed: break;
    }
    return 0xA700;
}

ReceivedInstanceStore::Result ReceivedInstanceStore::store(const QString& root, DcmDataset* received,
                                                           const QString& affectedSopInstanceUid,
                                                           E_TransferSyntax transferSyntax)
{
    std::unique_ptr<DcmDataset> owned(received);
    DcmDataset& dataset = *received;
    Result result;
    result.studyUid = uidOf(dataset, DCM_StudyInstanceUID, affectedSopInstanceUid);
    result.seriesUid = uidOf(dataset, DCM_SeriesInstanceUID, affectedSopInstanceUid);
    result.sopInstanceUid = uidOf(dataset, DCM_SOPInstanceUID, affectedSopInstanceUid);
    result.filePath = ImageStorePath::dicomFilePath(root, result.studyUid, result.seriesUid, result.sopInstanceUid);
    if (result.filePath.isEmpty()) {
        result.failure = Failure::NoIdentifier;
        return result;
    }
    if (!prepareFolder(root, result))
        return result;

    const QByteArray target = QFile::encodeName(result.filePath);
    ImageStoreWriter::PendingFile pending; // removed unless installed
    if (!pending.open(QFile::encodeName(result.seriesFolder), target, 0600)) {
        result.failure = Failure::WriteFailed;
        result.error = systemError(errno);
        return result;
    }
    const QByteArray& temporary = pending.path();
    DcmFileFormat file(owned.release(), OFFalse); // the file takes the data set over
    const OFCondition written = file.saveFile(temporary.constData(), transferSyntax, EET_ExplicitLength,
                                              EGL_recalcGL, EPD_noChange, 0, 0, EWM_createNewMeta);
    if (written.bad()) {
        result.failure = Failure::WriteFailed;
        result.error = QString::fromLocal8Bit(written.text());
        return result;
    }
    // What the file stream could not write on closing goes unreported: read it back.
    DcmFileFormat check;
    if (DicomFileStream::load(check, temporary.constData(), 256, nullptr, ERM_fileOnly).bad()) {
        result.failure = Failure::WriteFailed;
        result.error = QStringLiteral("文件写入不完整");
        return result;
    }
    const ReceivedRecords records(*file.getDataset(), temporary, result.filePath);
    if (!pending.installDurably(target)) {
        result.failure = Failure::WriteFailed;
        result.error = systemError(errno);
        return result;
    }
    records.hand();
    return result;
}

// ---- streamed data sets ----

struct ReceivedInstanceStore::Incoming::State
{
    QString root;
    ImageStoreWriter::PendingFile file; // removed unless installed
    CheckedFileConsumer consumer;
    std::unique_ptr<CheckedFileStream> stream;
    qint64 meta = -1;     // length of the meta information written
    QString error;
};

ReceivedInstanceStore::Incoming::Incoming(const QString& root, const T_DIMSE_C_StoreRQ& request,
                                          T_ASC_Association* association, unsigned char presentationContextId)
    : d(std::make_unique<State>())
{
    d->root = root;
    d->stream = std::make_unique<CheckedFileStream>(&d->consumer);
    // In the store's root until its folder is known from the data set.
    if (!d->file.open(QFile::encodeName(root), QFile::encodeName(root + QStringLiteral("/.received")), 0600)) {
        d->error = systemError(errno);
        return;
    }
    const QByteArray meta = metaHeader(request, association, presentationContextId, d->error);
    if (meta.isEmpty()) {
        if (d->error.isEmpty())
            d->error = QStringLiteral("文件元信息写入不完整");
        return;
    }
    // An unnamed file is written through its own descriptor; a named one is opened again.
    d->consumer.fd = d->file.descriptor();
    if (d->consumer.fd < 0) {
        d->consumer.fd = ::open(d->file.path().constData(), O_RDWR | O_APPEND | O_CLOEXEC);
        d->consumer.ownsFd = d->consumer.fd >= 0;
        if (d->consumer.fd < 0) {
            d->error = systemError(errno);
            return;
        }
    }
    // Written as data set bytes are, so a write that fails is remembered alike; then not
    // counted as data set bytes.
    d->consumer.write(meta.constData(), meta.size());
    d->consumer.received = 0;
    d->consumer.written = 0;
    d->meta = meta.size();
}

ReceivedInstanceStore::Incoming::~Incoming()
{
    d->stream.reset();
    if (d->consumer.ownsFd)
        ::close(d->consumer.fd);
}

DcmOutputStream* ReceivedInstanceStore::Incoming::stream()
{
    return d->stream.get();
}

ReceivedInstanceStore::Result ReceivedInstanceStore::Incoming::commit()
{
    Result result;
    const auto failWrite = [&](const QString& error) {
        result.failure = Failure::WriteFailed;
        result.error = error;
        return result;
    };
    if (!d->error.isEmpty())
        return failWrite(d->error);
    if (d->consumer.error != 0)
        return failWrite(systemError(d->consumer.error));
    // Every byte of the data set is in the file.
    struct stat info;
    if (::fstat(d->consumer.fd, &info) != 0)
        return failWrite(systemError(errno));
    if (d->consumer.written != d->consumer.received ||
        qint64(info.st_size) != d->meta + qint64(d->consumer.written))
        return failWrite(QStringLiteral("文件写入不完整"));
    if (d->consumer.ownsFd)
        ::close(d->consumer.fd);
    d->consumer.fd = -1;
    d->consumer.ownsFd = false;

    // Read back without the large values (the pixel data stays on disk), as a file: its meta
    // information must be there.
    DcmFileFormat file;
    const int own = d->file.descriptor();
    const OFCondition loaded = own >= 0 ? DicomFileStream::load(file, own, d->file.path().constData(), 256, ERM_fileOnly)
                                        : DicomFileStream::load(file, d->file.path().constData(), 256, nullptr, ERM_fileOnly);
    if (loaded.bad() || !file.getDataset()) {
        result.cannotUnderstand = true;
        return failWrite(QStringLiteral("无法解析收到的数据: %1").arg(QString::fromLocal8Bit(loaded.text())));
    }
    DcmDataset& dataset = *file.getDataset();
    result.studyUid = uidOf(dataset, DCM_StudyInstanceUID, QString());
    result.seriesUid = uidOf(dataset, DCM_SeriesInstanceUID, QString());
    result.sopInstanceUid = uidOf(dataset, DCM_SOPInstanceUID, QString());
    result.filePath = ImageStorePath::dicomFilePath(d->root, result.studyUid, result.seriesUid, result.sopInstanceUid);
    if (result.filePath.isEmpty()) {
        // The study database lists no instance without its three UIDs: refused, not kept.
        result.failure = Failure::NoIdentifier;
        return result;
    }
    if (!prepareFolder(d->root, result))
        return result;
    if (!d->file.installDurably(QFile::encodeName(result.filePath)))
        return failWrite(systemError(errno));
    return result;
}

void ReceivedInstanceStore::handRecords(const QString& filePath)
{
    // Read as the database reads a received file (the header, large values left on the disk).
    DcmFileFormat file;
    const QByteArray path = QFile::encodeName(filePath);
    if (DicomFileStream::load(file, path.constData(), 4096).good() && file.getDataset())
        ReceivedRecords(*file.getDataset(), path, filePath).hand();
}
