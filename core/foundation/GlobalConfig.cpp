/*
 * Keeps the program's settings in one INI file behind typed getters and setters. Reads go through
 * readValue, and several getters replace unusable stored values with a default. Writes go through
 * writeValue, writeLocked and commitLocked, which flush to disk at once and record the outcome in
 * m_lastError; setters that check their input send bad values to refuse() instead, leaving the
 * file alone. One mutex guards the QSettings object and the error text. It must be recursive,
 * because the add and remove methods hold it while they call getters and setters that lock it
 * again.
 */
#include "GlobalConfig.h"
#include "PrivateFiles.h"

#include "LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSettings>
#include <QStandardPaths>

#include <cmath>
#include <limits>

namespace {

// Registered during static initialisation, so the type is known by name to Qt's meta-type system
// before any queued signal has to carry it.
const int kPeerConfigMetaType = qRegisterMetaType<PeerConfig>("PeerConfig");

constexpr int kDefaultAnnotationFontSize = 12;

QString keyLocalAETitle() { return QStringLiteral("dicom/localAETitle"); }
QString keyStoragePort() { return QStringLiteral("dicom/storagePort"); }
QString keyRetrieveProtocol() { return QStringLiteral("dicom/retrieveProtocol"); }
QString keyPeerList() { return QStringLiteral("dicom/peerList"); }
QString keyThumbnailGenerate() { return QStringLiteral("thumbnail/generate"); }
QString keyAnnotationFontSize() { return QStringLiteral("film/annotationFontSize"); }
QString keyAnnotationVisible() { return QStringLiteral("film/annotationVisible"); }
QString keyLastExportPath() { return QStringLiteral("file/lastExportPath"); }
QString keyLastLoadPath() { return QStringLiteral("file/lastLoadPath"); }
QString keyShowThumbnail2D() { return QStringLiteral("rightPanel/showThumbnail2D"); }
QString keyShowThumbnail3D() { return QStringLiteral("rightPanel/showThumbnail3D"); }
QString keyPrinterList() { return QStringLiteral("print/printerList"); }
QString keyDefaultPrintConfig() { return QStringLiteral("print/defaultConfig"); }

void logLine(LogManager::LogLevel level, const QString& message)
{
    LogManager::instance()->log(level, QStringLiteral("[GlobalConfig] ") + message, false);
}

// The switch has no default case; the last return serves a value outside the three listed.
QString statusText(QSettings::Status status)
{
    switch (status) {
    case QSettings::NoError: return QStringLiteral("no error");
    case QSettings::AccessError: return QStringLiteral("access error");
    case QSettings::FormatError: return QStringLiteral("format error");
    }
    return QStringLiteral("unknown error");
}

// The settings object is used from several threads under GlobalConfig's lock. QSettings posts
// itself an update event on every change; without thread affinity that event is dropped, so
// nothing touches the object outside the lock (every write flushes explicitly anyway).
std::unique_ptr<QSettings> openSettings(const QString& filePath)
{
    auto settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    settings->moveToThread(nullptr);
    return settings;
}

// A whole JSON number that fits in 32 bits.
bool jsonInt(const QJsonValue& value, int* out)
{
    // JSON numbers arrive as doubles, so 104 and 104.0 both pass, while 104.5 and the text "104"
    // fail. On failure *out is left untouched.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // The range is tested before the cast, because converting a double that does not fit into an
    // int is undefined behaviour.
    if (!std::isfinite(number) || std::trunc(number) != number
        || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    *out = static_cast<int>(number);
    return true;
}

// Leaves *out as it was when the key is absent or holds another type, so the default the caller
// put there survives.
void jsonText(const QJsonObject& object, const char* key, QString* out)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        *out = value.toString();
}

// Like jsonText, keeps the caller's default unless the value is a whole number that fits an int.
void jsonNumber(const QJsonObject& object, const char* key, int* out)
{
    int number = 0;
    if (jsonInt(object.value(QLatin1String(key)), &number))
        *out = number;
}

// PeerConfig and PrinterConfig share the stored form: an array of objects with "name",
// "aeTitle", "host" and "port".
template <typename Endpoint>
QList<Endpoint> parseEndpoints(const QByteArray& bytes)
{
    // Reading is lenient, so one bad entry does not cost the whole list. Elements that are not
    // objects are dropped; an object with bad fields is kept with those fields at a default or
    // empty.
    QList<Endpoint> endpoints;
    if (bytes.isEmpty())
        return endpoints;
    // Malformed JSON gives a null document, which is not an array, so damaged text reads as an
    // empty list.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isArray())
        return endpoints;
    const QJsonArray array = document.array();
    for (const QJsonValue& element : array) {
        if (!element.isObject())
            continue;
        const QJsonObject object = element.toObject();
        Endpoint endpoint;
        jsonText(object, "name", &endpoint.name);
        jsonText(object, "aeTitle", &endpoint.aeTitle);
        jsonText(object, "host", &endpoint.host);
        int port = 0;
        // A port such as 70000, or one stored as text, is ignored and the record keeps the port it
        // was constructed with.
        if (jsonInt(object.value(QLatin1String("port")), &port) && GlobalConfig::isValidPort(port))
            endpoint.port = port;
        // The title is cleared, not replaced, so the entry stays visible in the list and
        // endpointProblem still accepts it when the list is written back.
        if (!GlobalConfig::isValidAETitle(endpoint.aeTitle))
            endpoint.aeTitle.clear();
        endpoints.append(endpoint);
    }
    return endpoints;
}

// The key names must match those parseEndpoints reads. An empty list is written as an empty array,
// which reads back as an empty list.
template <typename Endpoint>
QByteArray serializeEndpoints(const QList<Endpoint>& endpoints)
{
    QJsonArray array;
    for (const Endpoint& endpoint : endpoints) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), endpoint.name);
        object.insert(QStringLiteral("aeTitle"), endpoint.aeTitle);
        object.insert(QStringLiteral("host"), endpoint.host);
        object.insert(QStringLiteral("port"), endpoint.port);
        array.append(object);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Why an entry cannot be stored; empty when it can. An empty AE title is the record's default
// and stays allowed.
template <typename Endpoint>
QString endpointProblem(const QList<Endpoint>& endpoints)
{
    // Stops at the first bad entry and names it by its index, counted from 0.
    for (qsizetype i = 0; i < endpoints.size(); ++i) {
        const Endpoint& endpoint = endpoints.at(i);
        if (!GlobalConfig::isValidPort(endpoint.port))
            return QStringLiteral("entry %1 has port %2 outside 1..65535").arg(i).arg(endpoint.port);
        if (!endpoint.aeTitle.isEmpty() && !GlobalConfig::isValidAETitle(endpoint.aeTitle))
            return QStringLiteral("entry %1 has the unusable AE title \"%2\"").arg(i).arg(endpoint.aeTitle);
    }
    return {};
}

} // namespace

// The first call constructs the object, and C++ makes that safe when several threads arrive
// together. The application name must be set before that call, because the constructor fixes the
// file path from it.
GlobalConfig* GlobalConfig::instance()
{
    static GlobalConfig* const config = new GlobalConfig;   // never deleted
    return config;
}

// On Linux the name "Viewer" typically gives ~/.config/Viewer/config.ini. The home folder is used
// only when Qt reports no configuration location.
QString GlobalConfig::configFilePathFor(const QString& applicationName)
{
    const QString name = applicationName.isEmpty() ? QStringLiteral("Zerova") : applicationName;
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QLatin1Char('/') + name + QStringLiteral("/config.ini");
}

// The order matters: the path decides the folder, the folder must exist before QSettings can write
// into it, and the defaults need the open settings object. A folder that cannot be made is logged
// and construction goes on.
GlobalConfig::GlobalConfig() : QObject(nullptr)
{
    // Marks the constant as used; its initialiser is what does the work.
    Q_UNUSED(kPeerConfigMetaType);
    m_filePath = configFilePathFor(QCoreApplication::applicationName());
    const QString folder = QFileInfo(m_filePath).absolutePath();
    // The settings folder holds this file and the other settings of the organisation (peers,
    // keys, folders named after patients): owner-only.
    if (!PrivateFiles::makeFolder(folder))
        logLine(LogManager::Error, QStringLiteral("Cannot create the settings folder %1").arg(folder));
    m_settings = openSettings(m_filePath);
    LogManager::instance()->log(
        LogManager::Debug,
        QStringLiteral("GlobalConfig initialized with config file: %1").arg(m_filePath), false);
    ensureDefaultConfig();
}

GlobalConfig::~GlobalConfig() = default;

// Adds only the keys that are absent, so values already stored are kept. Lists, folders and print
// parameters are not seeded here; their getters supply their own defaults.
void GlobalConfig::ensureDefaultConfig()
{
    QMutexLocker lock(&m_mutex);
    // Tested before anything is written, because the commit below may rewrite the file without the
    // lines that did not parse.
    if (m_settings->status() == QSettings::FormatError)
        logLine(LogManager::Warning,
                QStringLiteral("%1 holds lines that do not parse; they are dropped at the next write")
                    .arg(m_filePath));

    const std::pair<QString, QVariant> defaults[] = {
        {keyLocalAETitle(), QString::fromLatin1(DicomConstants::DEFAULT_STORAGE_AE_TITLE)},
        {keyStoragePort(), DicomConstants::DEFAULT_STORAGE_PORT},
        {keyThumbnailGenerate(), true},
        {keyRetrieveProtocol(), static_cast<int>(RETRIEVE_C_MOVE)},
        {keyAnnotationFontSize(), kDefaultAnnotationFontSize},
        {keyAnnotationVisible(), true},
    };
    bool added = false;
    for (const auto& [key, value] : defaults) {
        if (!m_settings->contains(key)) {
            m_settings->setValue(key, value);
            added = true;
        }
    }
    // One commit covers all the added keys, so a first start flushes the file once rather than
    // once per key.
    if (added) {
        commitLocked(QStringLiteral("the start-up defaults"));
    } else {
        // With nothing to write, the sync serves to bring the status up to date, so a file that
        // cannot be read is still reported.
        m_settings->sync();
        if (m_settings->status() == QSettings::AccessError)
            logLine(LogManager::Error, QStringLiteral("Cannot read %1").arg(m_filePath));
    }
}

QString GlobalConfig::configFilePath() const
{
    return m_filePath;
}

QString GlobalConfig::lastError() const
{
    // The lock keeps another thread from changing the text while it is copied. A successful write
    // clears it, so an empty text means that the latest write succeeded or that nothing has failed
    // yet.
    QMutexLocker lock(&m_mutex);
    return m_lastError;
}

bool GlobalConfig::isValidPort(int port)
{
    return port >= 1 && port <= 65535;
}

// Accepts 1 to 16 characters from 0x20 to 0x7E. The backslash is refused because DICOM uses it to
// separate values. Spaces are allowed but not alone: "MY NODE" passes, "   " does not.
bool GlobalConfig::isValidAETitle(const QString& title)
{
    if (title.isEmpty() || title.size() > DicomConstants::MAX_AE_TITLE_LENGTH)
        return false;
    bool onlySpaces = true;
    for (const QChar c : title) {
        const char16_t code = c.unicode();
        if (code < 0x20 || code > 0x7E || code == u'\\')
            return false;
        if (code != u' ')
            onlySpaces = false;
    }
    return !onlySpaces;
}

// ---- reading and writing --------------------------------------------------------------------

QVariant GlobalConfig::readValue(const QString& key, const QVariant& fallback) const
{
    // The fallback is returned only when the key is absent. A stored value that makes no sense
    // comes back as it is, and the getter must deal with it.
    QMutexLocker lock(&m_mutex);
    return m_settings->value(key, fallback);
}

bool GlobalConfig::writeValue(const QString& key, const QVariant& value)
{
    QMutexLocker lock(&m_mutex);
    return writeLocked(key, value);
}

// The caller must hold m_mutex. If the commit fails, the new value stays in QSettings' memory, so
// later reads return it although the file does not hold it.
bool GlobalConfig::writeLocked(const QString& key, const QVariant& value)
{
    // QSettings keeps the first error it met for the life of the object, so an earlier failure
    // would mask the outcome of this write: start from a fresh object. It shares the cached file
    // state, including values an earlier failed write left unsaved.
    if (m_settings->status() != QSettings::NoError)
        reopenLocked();
    m_settings->setValue(key, value);
    return commitLocked(key);
}

// The caller must hold m_mutex. `what` only names the write in the error text. Success clears
// m_lastError; failure sets and logs it.
bool GlobalConfig::commitLocked(const QString& what)
{
    // sync() writes pending changes at once and also takes in changes other programs made to the
    // file; its outcome shows only through status().
    m_settings->sync();
    QSettings::Status status = m_settings->status();
    if (status == QSettings::FormatError) {
        // A file that did not parse when it was read hides access errors behind its format
        // error. A file this sync rewrote reads cleanly; one it could not write is still
        // malformed, or still has unsaved values that fail again on opening.
        reopenLocked();
        status = m_settings->status();
    }
    if (status == QSettings::NoError) {
        // Done after each successful sync, because QSettings may put a new file in place of the
        // old one, and the new file would not carry the old permissions.
        PrivateFiles::restrict(m_filePath);
        m_lastError.clear();
        return true;
    }
    m_lastError = QStringLiteral("Cannot write %1 to %2 (%3)").arg(what, m_filePath, statusText(status));
    logLine(LogManager::Error, m_lastError);
    return false;
}

void GlobalConfig::reopenLocked()
{
    // Open the new object before the old one goes, so the cached file state (with any values
    // not yet on disk) is handed over instead of being dropped.
    std::unique_ptr<QSettings> fresh = openSettings(m_filePath);
    // After the swap `fresh` holds the old object, which is destroyed when the function returns.
    // The caller must hold m_mutex, since every other use goes through m_settings.
    m_settings.swap(fresh);
}

// Returns false in every case, so a setter can pass the result straight on. It takes the lock
// itself, and neither the file nor the stored value changes.
bool GlobalConfig::refuse(const QString& what, const QString& reason)
{
    QMutexLocker lock(&m_mutex);
    m_lastError = QStringLiteral("Refused %1: %2").arg(what, reason);
    logLine(LogManager::Warning, m_lastError);
    return false;
}

// ---- local node -----------------------------------------------------------------------------

QString GlobalConfig::getLocalAETitle() const
{
    // Checked on reading too, because the file can be edited by hand and the setter's check would
    // not see that.
    const QString title = readValue(keyLocalAETitle()).toString();
    return isValidAETitle(title) ? title : QString::fromLatin1(DicomConstants::DEFAULT_STORAGE_AE_TITLE);
}

bool GlobalConfig::setLocalAETitle(const QString& title)
{
    if (!isValidAETitle(title))
        return refuse(QStringLiteral("local AE title \"%1\"").arg(title),
                      QStringLiteral("an AE title is 1 to 16 printable ASCII characters without a backslash"));
    return writeValue(keyLocalAETitle(), title);
}

int GlobalConfig::getStoragePort() const
{
    // `ok` separates text that is not a number from a real 0; both end up at the default port, as
    // does anything above 65535.
    bool ok = false;
    const int port = readValue(keyStoragePort()).toInt(&ok);
    return ok && isValidPort(port) ? port : DicomConstants::DEFAULT_STORAGE_PORT;
}

// This key is not among the start-up defaults, so the caller's fallback applies until the file
// holds a count. Zero, negative numbers and text that is not a number give the fallback as well.
int GlobalConfig::getMaxAssociations(int fallback) const
{
    bool ok = false;
    const int count = readValue(QStringLiteral("dicom/maxAssociations")).toInt(&ok);
    return ok && count > 0 ? count : fallback;
}

bool GlobalConfig::setStoragePort(int port)
{
    if (!isValidPort(port))
        return refuse(QStringLiteral("storage port %1").arg(port), QStringLiteral("outside 1..65535"));
    return writeValue(keyStoragePort(), port);
}

RetrieveProtocol GlobalConfig::getRetrieveProtocol() const
{
    bool ok = false;
    const int value = readValue(keyRetrieveProtocol()).toInt(&ok);
    // Only a stored 1 selects C-GET. A missing key, text that is not a number, or a value such as
    // 7 all read as C-MOVE.
    return ok && value == RETRIEVE_C_GET ? RETRIEVE_C_GET : RETRIEVE_C_MOVE;
}

bool GlobalConfig::setRetrieveProtocol(RetrieveProtocol protocol)
{
    // The enumeration has int as its fixed underlying type, so a cast can put any int into it; the
    // value is therefore compared with the two known ones before it is stored.
    const int value = static_cast<int>(protocol);
    if (value != RETRIEVE_C_MOVE && value != RETRIEVE_C_GET)
        return refuse(QStringLiteral("retrieve protocol %1").arg(value),
                      QStringLiteral("0 (C-MOVE) and 1 (C-GET) are known"));
    return writeValue(keyRetrieveProtocol(), value);
}

// ---- peers ----------------------------------------------------------------------------------

QList<PeerConfig> GlobalConfig::getPeerList() const
{
    return parseEndpoints<PeerConfig>(readValue(keyPeerList()).toByteArray());
}

// Replaces the whole list or nothing: one bad entry refuses the write, and the list stored before
// stays.
bool GlobalConfig::setPeerList(const QList<PeerConfig>& peers)
{
    const QString problem = endpointProblem(peers);
    if (!problem.isEmpty())
        return refuse(QStringLiteral("peer list"), problem);
    return writeValue(keyPeerList(), serializeEndpoints(peers));
}

bool GlobalConfig::addPeer(const PeerConfig& peer)
{
    // Held from the read to the write. Without it, two threads adding at the same time could both
    // read the same list, and the later write would lose the other's peer.
    QMutexLocker lock(&m_mutex);
    QList<PeerConfig> peers = getPeerList();
    peers.append(peer);
    return setPeerList(peers);
}

bool GlobalConfig::removePeer(int index)
{
    // Keeps the list from changing between the index check and the write.
    QMutexLocker lock(&m_mutex);
    QList<PeerConfig> peers = getPeerList();
    // The index counts entries as getPeerList returns them, from 0, after elements that are not
    // objects were dropped. A bad index is logged but leaves lastError() as it was.
    if (index < 0 || index >= peers.size()) {
        logLine(LogManager::Warning, QStringLiteral("removePeer: index %1 outside the list of %2")
                                         .arg(index)
                                         .arg(peers.size()));
        return false;
    }
    peers.removeAt(index);
    return setPeerList(peers);
}

// ---- switches and folders -------------------------------------------------------------------

bool GlobalConfig::isThumbnailGenerationEnabled() const
{
    return readValue(keyThumbnailGenerate(), false).toBool();
}

bool GlobalConfig::setThumbnailGenerationEnabled(bool enabled)
{
    return writeValue(keyThumbnailGenerate(), enabled);
}

int GlobalConfig::getAnnotationFontSize() const
{
    // The fallback serves a missing key only; a stored number is passed on without a range check
    // here.
    return readValue(keyAnnotationFontSize(), kDefaultAnnotationFontSize).toInt();
}

bool GlobalConfig::setAnnotationFontSize(int size)
{
    return writeValue(keyAnnotationFontSize(), size);
}

bool GlobalConfig::getAnnotationVisible() const
{
    return readValue(keyAnnotationVisible(), true).toBool();
}

bool GlobalConfig::setAnnotationVisible(bool visible)
{
    return writeValue(keyAnnotationVisible(), visible);
}

QString GlobalConfig::getLastExportPath() const
{
    // Until a folder has been stored, the home folder is returned. The stored path is not checked
    // for existence, so callers must expect a folder that has since gone.
    return readValue(keyLastExportPath(), QDir::homePath()).toString();
}

bool GlobalConfig::setLastExportPath(const QString& path)
{
    return writeValue(keyLastExportPath(), path);
}

QString GlobalConfig::getLastLoadPath() const
{
    return readValue(keyLastLoadPath(), QDir::homePath()).toString();
}

bool GlobalConfig::setLastLoadPath(const QString& path)
{
    return writeValue(keyLastLoadPath(), path);
}

bool GlobalConfig::getShowThumbnail2D() const
{
    // Neither this key nor the 3D one is written at start-up, so the fallbacks given here decide
    // the first display: 2D off, 3D on.
    return readValue(keyShowThumbnail2D(), false).toBool();
}

bool GlobalConfig::setShowThumbnail2D(bool show)
{
    return writeValue(keyShowThumbnail2D(), show);
}

bool GlobalConfig::getShowThumbnail3D() const
{
    return readValue(keyShowThumbnail3D(), true).toBool();
}

bool GlobalConfig::setShowThumbnail3D(bool show)
{
    return writeValue(keyShowThumbnail3D(), show);
}

// Hand-edited values are normalised, so " GPU " reads as "gpu". Anything other than gpu or cpu
// reads as "auto", so callers have three values to handle.
QString GlobalConfig::getVolumeRenderer() const
{
    const QString value = readValue(QStringLiteral("rendering/volumeRenderer"), QStringLiteral("auto"))
                              .toString()
                              .trimmed()
                              .toLower();
    if (value == QLatin1String("gpu") || value == QLatin1String("cpu"))
        return value;
    return QStringLiteral("auto");
}

// Stricter than the getter: an unknown word is refused and reported instead of becoming "auto".
// The trimmed lower-case form is what gets stored, while the refusal quotes the text as given.
bool GlobalConfig::setVolumeRenderer(const QString& choice)
{
    const QString value = choice.trimmed().toLower();
    if (value != QLatin1String("auto") && value != QLatin1String("gpu") && value != QLatin1String("cpu"))
        return refuse(QStringLiteral("rendering/volumeRenderer"),
                      QStringLiteral("expected auto, gpu or cpu, got \"%1\"").arg(choice));
    return writeValue(QStringLiteral("rendering/volumeRenderer"), value);
}

// ---- printers -------------------------------------------------------------------------------

QList<PrinterConfig> GlobalConfig::getPrinterList() const
{
    return parseEndpoints<PrinterConfig>(readValue(keyPrinterList()).toByteArray());
}

bool GlobalConfig::setPrinterList(const QList<PrinterConfig>& printers)
{
    // The same check as for peers, so a printer without an AE title can be stored, but one with
    // port 0 cannot.
    const QString problem = endpointProblem(printers);
    if (!problem.isEmpty())
        return refuse(QStringLiteral("printer list"), problem);
    return writeValue(keyPrinterList(), serializeEndpoints(printers));
}

bool GlobalConfig::addPrinter(const PrinterConfig& printer)
{
    // As in addPeer, one lock spans the read and the write, so that additions made at the same
    // time are both kept.
    QMutexLocker lock(&m_mutex);
    QList<PrinterConfig> printers = getPrinterList();
    printers.append(printer);
    return setPrinterList(printers);
}

bool GlobalConfig::removePrinter(int index)
{
    QMutexLocker lock(&m_mutex);
    QList<PrinterConfig> printers = getPrinterList();
    // Covers the empty list as well: with size 0, index 0 is already outside.
    if (index < 0 || index >= printers.size()) {
        logLine(LogManager::Warning, QStringLiteral("removePrinter: index %1 outside the list of %2")
                                         .arg(index)
                                         .arg(printers.size()));
        return false;
    }
    printers.removeAt(index);
    return setPrinterList(printers);
}

// ---- default print parameters ---------------------------------------------------------------

FilmPrintConfig GlobalConfig::getDefaultPrintConfig() const
{
    // Starts from the structure's own defaults; each field below is replaced only when the file
    // holds a value of the right type. A file without some of the keys therefore still gives a
    // complete configuration, and the printer's own fields keep their defaults.
    FilmPrintConfig config;
    const QByteArray bytes = readValue(keyDefaultPrintConfig()).toByteArray();
    if (bytes.isEmpty())
        return config;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        return config;
    const QJsonObject object = document.object();
    jsonText(object, "filmSizeID", &config.filmSizeID);
    jsonText(object, "filmOrientation", &config.filmOrientation);
    jsonText(object, "imageDisplayFormat", &config.imageDisplayFormat);
    // Only a real JSON true or false counts; the text "true" or the number 1 leaves the default.
    if (const QJsonValue trim = object.value(QLatin1String("trim")); trim.isBool())
        config.trim = trim.toBool();
    jsonText(object, "resolutionID", &config.resolutionID);
    jsonText(object, "magnificationType", &config.magnificationType);
    jsonText(object, "borderDensity", &config.borderDensity);
    jsonText(object, "smoothingType", &config.smoothingType);
    jsonText(object, "mediumType", &config.mediumType);
    jsonText(object, "filmDestination", &config.filmDestination);
    jsonText(object, "printPriority", &config.printPriority);
    // These reads check only that the value is a whole number fitting an int, not that it suits a
    // printer, so a stored 0 or negative number is passed on.
    jsonNumber(object, "numberOfCopies", &config.numberOfCopies);
    jsonNumber(object, "printIllumination", &config.printIllumination);
    jsonNumber(object, "reflectedAmbientLight", &config.reflectedAmbientLight);
    jsonNumber(object, "maxPDU", &config.maxPDU);
    jsonNumber(object, "timeout", &config.timeout);
    return config;
}

// Stores the fields without checking them. Each key must be spelled as in getDefaultPrintConfig: a
// field added to only one of the two would be lost on the way, because the reader quietly keeps
// its default for a key it does not find.
bool GlobalConfig::setDefaultPrintConfig(const FilmPrintConfig& config)
{
    QJsonObject object;
    object.insert(QStringLiteral("filmSizeID"), config.filmSizeID);
    object.insert(QStringLiteral("filmOrientation"), config.filmOrientation);
    object.insert(QStringLiteral("imageDisplayFormat"), config.imageDisplayFormat);
    object.insert(QStringLiteral("trim"), config.trim);
    object.insert(QStringLiteral("resolutionID"), config.resolutionID);
    object.insert(QStringLiteral("magnificationType"), config.magnificationType);
    object.insert(QStringLiteral("borderDensity"), config.borderDensity);
    object.insert(QStringLiteral("smoothingType"), config.smoothingType);
    object.insert(QStringLiteral("mediumType"), config.mediumType);
    object.insert(QStringLiteral("filmDestination"), config.filmDestination);
    object.insert(QStringLiteral("printPriority"), config.printPriority);
    object.insert(QStringLiteral("numberOfCopies"), config.numberOfCopies);
    object.insert(QStringLiteral("printIllumination"), config.printIllumination);
    object.insert(QStringLiteral("reflectedAmbientLight"), config.reflectedAmbientLight);
    object.insert(QStringLiteral("maxPDU"), config.maxPDU);
    object.insert(QStringLiteral("timeout"), config.timeout);
    return writeValue(keyDefaultPrintConfig(), QJsonDocument(object).toJson(QJsonDocument::Indented));
}
