/*
 * Sends a set of image files to a DICOM printer as one film, through DCMTK's print classes. Two
 * pieces of state tie the steps together: dvInterface holds the stored print that is filled in
 * locally, and a message handler kept on the application object carries the open association.
 * initialize has to come first because it creates the interface, then createPrintJob supplies the
 * files and sendPrintJob runs association, film session, film box, images and print request in
 * that order. A step reports its own error through fail and returns false, which makes
 * sendPrintJob stop there and signal the end of the job.
 */
#include "FilmPrintSCU.h"

#include "LayoutTemplate.h"

#include "data/DicomCodecs.h"
#include "foundation/GlobalConfig.h"
#include "foundation/LogManager.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmnet/dcmlayer.h>
#include <dcmtk/dcmnet/dcmtrans.h>
#include <dcmtk/dcmnet/dul.h>
#include <dcmtk/dcmnet/scu.h>
#include <dcmtk/dcmpstat/dviface.h>
#include <dcmtk/dcmpstat/dvpspr.h>
#include <dcmtk/dcmpstat/dvpssp.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QVariant>

#include <algorithm>

namespace {

// The value under this key is an untyped void*, so whoever reads it must cast back to exactly the
// type negotiateAssociation stored.
const char* const kHandlerProperty = "activePrintHandler";
const char* const kFallbackAETitle = "ZEROVA_SCU";

void logLine(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, QStringLiteral("[FilmPrintSCU] ") + message, false);
}

QString conditionText(const OFCondition& cond) { return QString::fromLocal8Bit(cond.text()); }

// The time-out of connecting to the printer is the toolkit's one process-wide setting that only
// outgoing connections read: set for one exchange with the printer and put back afterwards.
// The socket read and write time-outs are process-wide too, and reach the connections the
// storage server accepts meanwhile: they are left alone (every wait of the print exchange is
// bounded by its own DIMSE time-out).
class NetworkTimeouts
{
public:
    // The old value is saved in the initializer, before the body overwrites it. A configured
    // time-out of 0 or less becomes 1 second.
    explicit NetworkTimeouts(int seconds) : connect(dcmConnectionTimeout.get())
    {
        dcmConnectionTimeout.set(std::max(1, seconds));
    }
    // Being a destructor, this also puts the value back on the early returns of a failed print or
    // connection test.
    ~NetworkTimeouts() { dcmConnectionTimeout.set(connect); }
    // A copy would write the saved value back a second time, possibly over a newer setting.
    NetworkTimeouts(const NetworkTimeouts&) = delete;
    NetworkTimeouts& operator=(const NetworkTimeouts&) = delete;

private:
    Sint32 connect;
};

QString newInstanceUid()
{
    // A DICOM UID has at most 64 characters, so 100 bytes hold it together with its terminating
    // null.
    char uid[100];
    dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT);
    return QString::fromLatin1(uid);
}

} // namespace

FilmPrintSCU::FilmPrintSCU(QObject* parent) : QObject(parent) {}

FilmPrintSCU::~FilmPrintSCU()
{
    // The association goes first: its handler was given transportLayer, which releaseDVInterface
    // deletes.
    releaseAssociation();
    releaseDVInterface();
}

// Always returns false, so a step can report and leave in one statement. The text is stored before
// the signal goes out, so a slot calling getLastError already reads the new one.
bool FilmPrintSCU::fail(const QString& text)
{
    lastError = text;
    logLine(LogManager::Warning, QStringLiteral("%1 (printer %2, %3 at %4:%5)")
                                     .arg(text, printerName, aeTitle, host)
                                     .arg(port));
    Q_EMIT errorOccurred(text);
    return false;
}

QString FilmPrintSCU::findPrintConfigFile()
{
    const QString name = QStringLiteral("dcmpstat.cfg");
    const QStringList candidates = {
        QCoreApplication::applicationDirPath() + QLatin1Char('/') + name,
        QFileInfo(GlobalConfig::configFilePathFor(QCoreApplication::applicationName())).absolutePath()
            + QLatin1Char('/') + name,
    };
    // The first hit wins, so a copy beside the program hides the per-user one. A folder of that
    // name is passed over.
    for (const QString& candidate : candidates)
        if (QFileInfo(candidate).isFile())
            return candidate;
    return {};
}

// The fields are filled before they are checked, so that the log line written by fail shows the
// rejected printer. After a rejection initialized stays false, and createPrintJob, sendPrintJob
// and testConnection refuse to work until a later call succeeds.
bool FilmPrintSCU::initialize(const PrinterConfig& printer)
{
    printerName = printer.name;
    aeTitle = printer.aeTitle;
    host = printer.host;
    port = printer.port;
    initialized = false;
    lastError.clear();
    if (printerName.isEmpty() || host.trimmed().isEmpty() || !GlobalConfig::isValidPort(port)
        || !GlobalConfig::isValidAETitle(aeTitle))
        return fail(QStringLiteral("打印机配置无效"));
    createDVInterface();
    // Has to follow createDVInterface, which goes through releaseDVInterface and so resets this
    // flag to false.
    initialized = true;
    Q_EMIT statusChanged(QStringLiteral("打印机初始化成功"));
    return true;
}

bool FilmPrintSCU::createDVInterface()
{
    releaseDVInterface();
    const QString config = findPrintConfigFile();
    // Kept in a named variable so that the bytes behind constData() are still there while the
    // constructor reads them.
    const QByteArray path = QFile::encodeName(config);
    dvInterface = new DVInterface(config.isEmpty() ? nullptr : path.constData(), OFFalse);
    // A name the configuration does not list leaves the interface's defaults.
    dvInterface->setCurrentPrinter(printerName.toUtf8().constData());
    return true;
}

void FilmPrintSCU::setLayout(int r, int c)
{
    rows = std::clamp(r, 1, LayoutTemplateManager::kMaxCellsPerAxis);
    cols = std::clamp(c, 1, LayoutTemplateManager::kMaxCellsPerAxis);
    // Without its own cell list the layout is a plain grid again, and file i goes to box i.
    cellBoxes.clear();
}

void FilmPrintSCU::setLayoutFormat(const QString& format)
{
    const LayoutTemplate layout = LayoutTemplateManager::getTemplate(format);
    // The columns come first in this call, unlike in setLayout. Both are output arguments and
    // overwrite the grid members.
    LayoutTemplateManager::boundingGrid(layout, cols, rows);
    cellBoxes = layout.format == LayoutFormat::Standard ? QList<int>() : LayoutTemplateManager::boundingGridPositions(layout);
}

void FilmPrintSCU::setFilmSize(FilmSize size, bool isHorizontal)
{
    filmSize = size;
    horizontal = isHorizontal;
}

void FilmPrintSCU::setPrintConfig(const FilmPrintConfig& config) { printConfig = config; }

QList<int> FilmPrintSCU::imageBoxPositions() const
{
    QList<int> positions;
    // On a plain grid the index is passed on unchecked: a fifth file on 2 x 2 gets 4, one past the
    // last box. With cellBoxes {0, 2, 3} the second file gets box 2 and a fourth file gets -1.
    // sendPrintJob turns both cases down.
    for (int i = 0; i < imageFiles.size(); ++i)
        positions.append(cellBoxes.isEmpty() ? i : (i < cellBoxes.size() ? cellBoxes[i] : -1));
    return positions;
}

bool FilmPrintSCU::createPrintJob(const QList<QString>& files)
{
    if (!initialized)
        return fail(QStringLiteral("打印机未初始化"));
    if (files.isEmpty())
        return fail(QStringLiteral("没有要打印的文件"));
    // Only remembers the list, replacing an earlier one; nothing is sent yet. The list outlives
    // sendPrintJob, so the same job can be sent again until cancelPrintJob clears it.
    imageFiles = files;
    Q_EMIT statusChanged(QStringLiteral("打印作业创建成功"));
    return true;
}

QString FilmPrintSCU::callingAETitle() const
{
    const QString local = GlobalConfig::instance()->getLocalAETitle();
    return local.isEmpty() ? QString::fromLatin1(kFallbackAETitle) : local;
}

// Null when there is no application object or the property is unset. The property belongs to the
// whole process, so a result alone does not prove that this object opened the association.
DVPSPrintMessageHandler* FilmPrintSCU::activeHandler() const
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return nullptr;
    return static_cast<DVPSPrintMessageHandler*>(app->property(kHandlerProperty).value<void*>());
}

// The associated flag tells this object's own association from a handler that another one put into
// the shared property.
bool FilmPrintSCU::ready() const { return dvInterface && associated && activeHandler(); }

bool FilmPrintSCU::finishFailed()
{
    // A step failed, maybe because the printer stopped answering: the association is aborted,
    // which never waits, and the printer drops the session's objects with it.
    releaseAssociation(true);
    // The failed step has already sent its text through fail, so only the closing signal is left
    // to send.
    Q_EMIT printCompleted(false);
    return false;
}

// Only stores settings; the caller still has to run initNetwork and then negotiateAssociation.
void FilmPrintSCU::configureScu(DcmSCU& scu, const char* abstractSyntax) const
{
    // Every wait bounded by the configured time-out; Explicit and Implicit VR Little Endian
    // offered, the second being the one every peer supports.
    const Uint32 seconds = Uint32(std::max(1, printConfig.timeout));
    scu.setPeerAETitle(aeTitle.toLatin1().constData());
    scu.setPeerHostName(host.trimmed().toLatin1().constData());
    scu.setPeerPort(Uint16(port));
    scu.setAETitle(callingAETitle().toLatin1().constData());
    scu.setACSETimeout(seconds);
    scu.setDIMSETimeout(seconds);
    // DCMTK applies the DIMSE time-out in non-blocking mode only; in blocking mode a silent peer
    // would hold the call for good.
    scu.setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    scu.setConnectionTimeout(Sint32(seconds));
    OFList<OFString> syntaxes;
    syntaxes.push_back(UID_LittleEndianExplicitTransferSyntax);
    syntaxes.push_back(UID_LittleEndianImplicitTransferSyntax);
    scu.addPresentationContext(abstractSyntax, syntaxes);
}

bool FilmPrintSCU::peerAnswers()
{
    // The print handler waits up to 30 s for the printer's answer to an association request,
    // whatever the configured time-out: a short association of our own, bounded by it, finds
    // a printer that accepts connections but never answers.
    DcmSCU probe;
    configureScu(probe, UID_BasicGrayscalePrintManagementMetaSOPClass);
    OFCondition cond = probe.initNetwork();
    if (cond.good())
        cond = probe.negotiateAssociation();
    if (cond.good()) {
        // Closed before the print association is requested, so the printer does not have to serve
        // both at once.
        probe.releaseAssociation();
        return true;
    }
    // A refusal is an answer too; the print association reports it.
    logLine(LogManager::Info, QStringLiteral("association probe: %1").arg(conditionText(cond)));
    // These two codes prove that the peer replied. Other errors, such as a time-out or an
    // unreachable host, count as no answer and end the print here.
    return cond == DUL_ASSOCIATIONREJECTED || cond == NET_EC_NoAcceptablePresentationContexts;
}

bool FilmPrintSCU::sendPrintJob()
{
    if (!initialized)
        return fail(QStringLiteral("打印机未初始化"));
    if (imageFiles.isEmpty())
        return fail(QStringLiteral("没有待打印的文件"));
    Q_EMIT statusChanged(QStringLiteral("正在发送打印作业..."));

    // Every file needs a box of its own on the film.
    const QList<int> positions = imageBoxPositions();
    const int boxCount = rows * cols;
    // Checked before any network traffic. From here on each failure also ends with
    // printCompleted(false), which the two checks above do not send.
    if (std::any_of(positions.begin(), positions.end(), [&](int p) { return p < 0 || p >= boxCount; })) {
        fail(QStringLiteral("图像数量(%1)超过胶片格数(%2)").arg(imageFiles.size()).arg(cellBoxes.isEmpty() ? boxCount : int(cellBoxes.size())));
        Q_EMIT printCompleted(false);
        return false;
    }
    // Boxes are needed up to the highest one used, including gaps. Positions {0, 2} give 3 boxes,
    // with box 1 left unfilled so that index 2 still means the third. The list cannot be empty
    // here, so the iterator is valid.
    const int storedBoxes = *std::max_element(positions.begin(), positions.end()) + 1;

    DVPSStoredPrint& storedPrint = dvInterface->getPrintHandler();
    storedPrint.newPrinter(printerName.toUtf8().constData(), aeTitle.toLatin1().constData());
    // The interface survives from one send to the next; boxes left from the last job would shift
    // the indices that setImageBox uses.
    storedPrint.deleteMultipleImages(storedPrint.getNumberOfImages());
    // Each box gets a freshly generated UID as a placeholder; the pixels follow later, file by
    // file, in setImageBox.
    for (int i = 0; i < storedBoxes; ++i)
        storedPrint.addImageBox(kFallbackAETitle, newInstanceUid().toLatin1().constData(), nullptr, nullptr, nullptr,
                                OFFalse);
    {
        // Numbers the boxes 1..n in order; the data set itself is not needed.
        DcmDataset scratch;
        storedPrint.write(scratch, OFFalse, OFTrue, OFFalse, OFFalse);
    }

    // Lives until the function returns, so it covers the probe as well as the print association.
    NetworkTimeouts timeouts(printConfig.timeout);
    Q_EMIT progressChanged(1, 5, QStringLiteral("正在建立连接..."));
    // No finishFailed here: a failed negotiation has already deleted its handler, so there is
    // nothing to abort.
    if (!negotiateAssociation()) {
        Q_EMIT printCompleted(false);
        return false;
    }
    Q_EMIT progressChanged(2, 5, QStringLiteral("正在创建胶片会话..."));
    if (!createFilmSession())
        return finishFailed();
    Q_EMIT progressChanged(3, 5, QStringLiteral("正在创建胶片盒..."));
    if (!createFilmBox())
        return finishFailed();
    Q_EMIT progressChanged(4, 5, QStringLiteral("正在传输图像..."));
    // The first image that fails ends the job. The print request comes after the loop, so an
    // incomplete film is not printed.
    for (int i = 0; i < imageFiles.size(); ++i)
        if (!setImageBox(positions[i], imageFiles[i]))
            return finishFailed();
    Q_EMIT progressChanged(5, 5, QStringLiteral("正在执行打印..."));
    if (!executePrint())
        return finishFailed();
    // Closed before the signals, so a slot that starts another print finds the shared property
    // free.
    releaseAssociation();
    Q_EMIT statusChanged(QStringLiteral("打印完成"));
    Q_EMIT printCompleted(true);
    return true;
}

bool FilmPrintSCU::negotiateAssociation()
{
    if (!dvInterface)
        return fail(QStringLiteral("打印接口未初始化"));
    if (!peerAnswers())
        return fail(QStringLiteral("建立连接失败:请检查相关设置"));
    auto* handler = new DVPSPrintMessageHandler();
    handler->setTimeout(DIMSE_NONBLOCKING, std::max(1, printConfig.timeout));
    const QByteArray calling = callingAETitle().toLatin1();
    const QByteArray called = aeTitle.toLatin1();
    const QByteArray peer = host.trimmed().toLatin1();
    // Keeps the PDU size between 8192 and 65536: a configured 0 becomes 8192, and 100000 becomes
    // 65536.
    const long maxPdu = std::clamp(printConfig.maxPDU, 8192, 65536);
    const OFCondition cond = handler->negotiateAssociation(transportLayer, calling.constData(), called.constData(),
                                                           peer.constData(), port, maxPdu, OFTrue, OFFalse, OFFalse);
    if (cond.bad()) {
        // The toolkit's detailed reason goes to the log only; the user gets the general message
        // below.
        logLine(LogManager::Warning, QStringLiteral("association refused: %1").arg(conditionText(cond)));
        delete handler;
        return fail(QStringLiteral("建立连接失败:请检查相关设置"));
    }
    // From here the application property holds the only pointer to the handler, and
    // releaseAssociation is what deletes it. The property and the associated flag are set and
    // cleared together.
    QCoreApplication::instance()->setProperty(kHandlerProperty, QVariant::fromValue<void*>(handler));
    associated = true;
    return true;
}

bool FilmPrintSCU::createFilmSession()
{
    if (!ready())
        return fail(QStringLiteral("创建打印会话失败: %1").arg(QStringLiteral("打印连接已断开")));
    DVPSPrintMessageHandler& handler = *activeHandler();
    dvInterface->getPrintHandler().printSCUpreparePresentationLUT(handler, OFFalse, OFFalse, OFFalse);
    // These setters only fill in the session's values; the create call below sends them, so they
    // must come before it. A copy count under 1 becomes 1.
    dvInterface->setPrinterNumberOfCopies(std::max(1, printConfig.numberOfCopies));
    dvInterface->setPrinterPriority(printConfig.printPriority.toLatin1().constData());
    dvInterface->setPrinterMediumType(printConfig.mediumType.toLatin1().constData());
    dvInterface->setPrinterFilmDestination(printConfig.filmDestination.toLatin1().constData());
    const OFCondition cond = dvInterface->printSCUcreateBasicFilmSession(handler, OFFalse);
    if (cond.bad())
        return fail(QStringLiteral("创建打印会话失败: %1").arg(conditionText(cond)));
    return true;
}

bool FilmPrintSCU::createFilmBox()
{
    if (!ready())
        return fail(QStringLiteral("创建胶片盒失败: %1").arg(QStringLiteral("打印连接已断开")));
    DVPSStoredPrint& storedPrint = dvInterface->getPrintHandler();
    // Columns before rows, as in DICOM's display format: 2 rows of 3 images are passed as (3, 2).
    storedPrint.setImageDisplayFormat(cols, rows);
    storedPrint.setFilmSizeID(FilmSizeHelper::toFilmSizeID(filmSize).toLatin1().constData());
    storedPrint.setFilmOrientation(horizontal ? DVPSF_landscape : DVPSF_portrait);
    storedPrint.setMagnificationType(printConfig.magnificationType.toLatin1().constData());
    storedPrint.setBorderDensity(printConfig.borderDensity.toLatin1().constData());
    storedPrint.setResolutionID(printConfig.resolutionID.toLatin1().constData());
    // Clamped before the 16-bit cast, which would otherwise wrap: 70000 is sent as 65535, not as
    // 4464.
    storedPrint.setPrintIllumination(Uint16(std::clamp(printConfig.printIllumination, 0, 0xFFFF)));
    storedPrint.setPrintReflectedAmbientLight(Uint16(std::clamp(printConfig.reflectedAmbientLight, 0, 0xFFFF)));
    // The printer's reply names the image boxes it has created, and setImageBox can only fill
    // those, so the film box must come before the images.
    const OFCondition cond = storedPrint.printSCUcreateBasicFilmBox(*activeHandler(), OFFalse);
    if (cond.bad())
        return fail(QStringLiteral("创建胶片盒失败: %1").arg(conditionText(cond)));
    return true;
}

bool FilmPrintSCU::setImageBox(int index, const QString& file)
{
    if (!ready() || file.isEmpty())
        return fail(QStringLiteral("传输图像失败 (Index %1): %2").arg(index).arg(QStringLiteral("打印连接已断开")));
    // Must run before DicomImage opens the file, because compressed pixel data cannot be read
    // without a registered decoder.
    DicomCodecs::registerDecoders();
    // Local to the call, so just one decoded image is in memory at a time, however many files the
    // film has.
    DicomImage image(QFile::encodeName(file).constData(), 0UL);
    if (image.getStatus() != EIS_Normal)
        return fail(QStringLiteral("加载打印图像失败: %1").arg(file));
    const OFCondition cond =
        dvInterface->getPrintHandler().printSCUsetBasicImageBox(*activeHandler(), size_t(index), image, OFFalse);
    if (cond.bad())
        return fail(QStringLiteral("传输图像失败 (Index %1): %2").arg(index).arg(conditionText(cond)));
    return true;
}

bool FilmPrintSCU::executePrint()
{
    if (!ready())
        return fail(QStringLiteral("执行打印请求失败: %1").arg(QStringLiteral("打印连接已断开")));
    DVPSStoredPrint& storedPrint = dvInterface->getPrintHandler();
    const OFCondition cond = storedPrint.printSCUprintBasicFilmBox(*activeHandler());
    if (cond.bad())
        return fail(QStringLiteral("执行打印请求失败: %1").arg(conditionText(cond)));
    // Removes the job's objects on the printer. The print request has been accepted by now, so the
    // outcome of this step does not change the result.
    storedPrint.printSCUdelete(*activeHandler());
    return true;
}

// Does nothing without an open association, so the destructor and cancelPrintJob can call it at
// any time.
void FilmPrintSCU::releaseAssociation(bool abort)
{
    if (!associated)
        return;
    if (DVPSPrintMessageHandler* handler = activeHandler()) {
        if (abort)
            handler->abortAssociation();
        else
            handler->releaseAssociation();
        delete handler;
        // Without this, activeHandler would go on returning the pointer that was just deleted.
        QCoreApplication::instance()->setProperty(kHandlerProperty, QVariant());
    }
    associated = false;
}

void FilmPrintSCU::releaseDVInterface()
{
    delete dvInterface;
    dvInterface = nullptr;
    delete transportLayer;
    transportLayer = nullptr;
    initialized = false;
}

void FilmPrintSCU::cancelPrintJob()
{
    // With the list empty, sendPrintJob refuses until createPrintJob supplies new files.
    imageFiles.clear();
    releaseAssociation();
    Q_EMIT statusChanged(QStringLiteral("打印作业已取消"));
}

// Uses a client of its own and leaves dvInterface and the print handler alone, so it needs
// initialize but no print job.
bool FilmPrintSCU::testConnection()
{
    if (!initialized)
        return fail(QStringLiteral("打印机未初始化"));
    Q_EMIT statusChanged(QStringLiteral("正在测试连接..."));
    NetworkTimeouts timeouts(printConfig.timeout);
    DcmSCU scu;
    configureScu(scu, UID_VerificationSOPClass);
    OFCondition cond = scu.initNetwork();
    if (cond.good())
        cond = scu.negotiateAssociation();
    if (cond.good()) {
        // A presentation context of 0 lets the toolkit look for the accepted one itself. The
        // association is released whether or not the echo succeeded, while cond keeps the echo's
        // result for the check below.
        cond = scu.sendECHORequest(0);
        scu.releaseAssociation();
    }
    if (cond.bad())
        return fail(QStringLiteral("连接测试失败: %1").arg(conditionText(cond)));
    Q_EMIT statusChanged(QStringLiteral("连接测试完成"));
    return true;
}
