// The workers that run the DICOM client's blocking requests off the GUI thread, one object per
// request on a QThread of its own: connection test, study query, series query, and the two
// retrievals. The creator moves the worker to a new thread, starts the request slot when the
// thread starts, and takes the outcome from the finished signal (emitted exactly once), on
// which the thread quits; thread and worker are deleted after the thread finished.
//
// Client objects: the study query uses the transfer manager's client (application property
// "dataTransferManager"), the series query a client of its own, the retrievals the
// process-wide client (several may run at once), whose progress they forward (their own only);
// a failed retrieval finishes with the client's reason.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>

class NetworkClientManager;

using NetworkQueryRecords = QList<QMap<QString, QString>>;

class ZEROVACORE_EXPORT EchoTestWorker : public QObject
{
    Q_OBJECT
public:
    explicit EchoTestWorker(QObject* parent = nullptr);

public Q_SLOTS:
    void performEchoTest(QString peerAeTitle, QString peerIp, int peerPort);

Q_SIGNALS:
    void echoTestFinished(bool success, QString message);
    void logInfo(QString message);
    void logError(QString message);
};

class ZEROVACORE_EXPORT QueryStudiesWorker : public QObject
{
    Q_OBJECT
public:
    explicit QueryStudiesWorker(QObject* parent = nullptr);

public Q_SLOTS:
    void performQueryStudies(QString peerAeTitle, QString peerIp, int peerPort);
    void performQueryStudiesWithFilters(QString peerAeTitle, QString peerIp, int peerPort, QString modality,
                                        QString dateRange);

Q_SIGNALS:
    void queryStudiesFinished(bool success, QList<QMap<QString, QString>> results, QString message);
};

class ZEROVACORE_EXPORT SeriesQueryWorker : public QObject
{
    Q_OBJECT
public:
    explicit SeriesQueryWorker(QObject* parent = nullptr);
    ~SeriesQueryWorker() override;

public Q_SLOTS:
    // Finished with success false and the client's reason when the query failed.
    void querySeries(QString peerAeTitle, QString peerIp, int peerPort, QString studyInstanceUID);

Q_SIGNALS:
    void queryFinished(bool success, QList<QMap<QString, QString>> results, QString message);

private:
    std::unique_ptr<NetworkClientManager> m_client;
};

class ZEROVACORE_EXPORT MoveSeriesWorker : public QObject
{
    Q_OBJECT
public:
    MoveSeriesWorker(const QString& peerAeTitle, const QString& peerIp, int peerPort, const QString& seriesUid,
                     const QString& studyUid, const QString& localAeTitle, QObject* parent = nullptr);

public Q_SLOTS:
    void startMove();

Q_SIGNALS:
    void moveFinished(bool success, QString seriesUid, QString message);
    void moveProgressUpdated(int processed, int total);

private:
    QString m_peerAeTitle;
    QString m_peerIp;
    int m_peerPort;
    QString m_seriesUid;
    QString m_studyUid;
    QString m_localAeTitle;
};

class ZEROVACORE_EXPORT GetSeriesWorker : public QObject
{
    Q_OBJECT
public:
    GetSeriesWorker(const QString& peerAeTitle, const QString& peerIp, int peerPort, const QString& seriesUid,
                    const QString& studyUid, QObject* parent = nullptr);

public Q_SLOTS:
    void startGet();

Q_SIGNALS:
    void getFinished(bool success, QString seriesUid, QString message);
    void getProgressUpdated(int processed, int total);

private:
    QString m_peerAeTitle;
    QString m_peerIp;
    int m_peerPort;
    QString m_seriesUid;
    QString m_studyUid;
};
