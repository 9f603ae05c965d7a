// GlobalConfig: the core library's settings store, one process-wide object over "config.ini".
//
// The file lies in "<config folder>/<application name>/config.ini" (on Linux the XDG config
// folder, normally ~/.config; "Zerova" stands in for an empty application name), so the
// workstation and the viewer each have their own. It holds the local DICOM node, the peer and
// printer lists, the default film print parameters, the last used folders and a few display
// switches; the lists and the print parameters are JSON text inside the INI file.
//
// Every getter reads the settings object and every setter writes it and flushes the file at
// once. A setter returns true when the value reached the disk; a refused value (see the
// is-valid helpers) or a failed write returns false and logs a line tagged "[GlobalConfig]".
// Values read from the file that a DICOM association cannot use (a port outside 1..65535, an
// unusable AE title, an unknown retrieval protocol) read as their defaults.
//
// All operations may be called from any thread; one lock guards the settings object. The first
// instance() call writes the missing start-up defaults. The object is never deleted.
#pragma once

#include "DicomConstants.h"
#include "FilmPrintConfig.h"
#include "PeerConfig.h"
#include "PrinterConfig.h"
#include "ZerovaCoreExport.h"

#include <QList>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

class ZEROVACORE_EXPORT GlobalConfig : public QObject
{
    Q_OBJECT
public:
    static GlobalConfig* instance();

    // The file this process reads and writes.
    QString configFilePath() const;
    // "<config folder>/<applicationName or "Zerova">/config.ini".
    static QString configFilePathFor(const QString& applicationName);

    // What went wrong with the most recent write; empty when it succeeded.
    QString lastError() const;

    // A usable port: 1..65535.
    static bool isValidPort(int port);
    // A usable AE title: 1..16 printable ASCII characters, no backslash, not only spaces.
    static bool isValidAETitle(const QString& title);

    // dicom/localAETitle, default DicomConstants::DEFAULT_STORAGE_AE_TITLE.
    QString getLocalAETitle() const;
    bool setLocalAETitle(const QString& title);
    // dicom/storagePort, default 104.
    int getStoragePort() const;
    bool setStoragePort(int port);
    // dicom/maxAssociations: associations the storage server serves at once; `fallback` when
    // the key is missing or not a positive number.
    int getMaxAssociations(int fallback) const;
    // dicom/retrieveProtocol, default RETRIEVE_C_MOVE.
    RetrieveProtocol getRetrieveProtocol() const;
    bool setRetrieveProtocol(RetrieveProtocol protocol);

    // dicom/peerList. Entries with an unusable port read port 104, an unusable AE title reads
    // empty. A list holding such values is refused by the setters.
    QList<PeerConfig> getPeerList() const;
    bool setPeerList(const QList<PeerConfig>& peers);
    bool addPeer(const PeerConfig& peer);
    bool removePeer(int index);   // false (nothing written) for an index outside the list

    // thumbnail/generate: false when absent (start-up writes true).
    bool isThumbnailGenerationEnabled() const;
    bool setThumbnailGenerationEnabled(bool enabled);

    // film/annotationFontSize (default 12) and film/annotationVisible (default true).
    int getAnnotationFontSize() const;
    bool setAnnotationFontSize(int size);
    bool getAnnotationVisible() const;
    bool setAnnotationVisible(bool visible);

    // file/lastExportPath and file/lastLoadPath, default the home folder.
    QString getLastExportPath() const;
    bool setLastExportPath(const QString& path);
    QString getLastLoadPath() const;
    bool setLastLoadPath(const QString& path);

    // rightPanel/showThumbnail2D (default false) and rightPanel/showThumbnail3D (default true).
    bool getShowThumbnail2D() const;
    bool setShowThumbnail2D(bool show);
    bool getShowThumbnail3D() const;
    bool setShowThumbnail3D(bool show);

    // rendering/volumeRenderer: which ray caster draws the 3D views: "auto" (default: the GPU
    // one on a hardware OpenGL renderer, the multi-threaded CPU one on a software renderer),
    // "gpu" or "cpu". Any other value reads "auto".
    QString getVolumeRenderer() const;
    bool setVolumeRenderer(const QString& choice);

    // print/printerList, read and checked like the peer list.
    QList<PrinterConfig> getPrinterList() const;
    bool setPrinterList(const QList<PrinterConfig>& printers);
    bool addPrinter(const PrinterConfig& printer);
    bool removePrinter(int index);

    // print/defaultConfig: the sixteen print fields over the FilmPrintConfig defaults; the
    // printer fields are always the defaults (empty texts, port 104).
    FilmPrintConfig getDefaultPrintConfig() const;
    bool setDefaultPrintConfig(const FilmPrintConfig& config);

private:
    GlobalConfig();
    ~GlobalConfig() override;

    void ensureDefaultConfig();

    QVariant readValue(const QString& key, const QVariant& fallback = {}) const;
    bool writeValue(const QString& key, const QVariant& value);
    bool writeLocked(const QString& key, const QVariant& value);
    bool commitLocked(const QString& what);
    void reopenLocked();
    bool refuse(const QString& what, const QString& reason);

    mutable QRecursiveMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QString m_filePath;
    QString m_lastError;
};
