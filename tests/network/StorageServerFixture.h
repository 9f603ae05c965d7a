// A storage server of our own on a free port, the study database reset, and helpers to send
// it files with DCMTK's storescu.
#pragma once

#include "../database/DatabaseFixtures.h"
#include "NetworkTestSupport.h"

#include "network/NetworkServiceManager.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace zerova::test {

class StorageServerFixture : public ::testing::Test
{
protected:
    static constexpr char kAeTitle[] = "ZEROVA";

    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Starts (again) the server with an idle timeout of `idleSeconds`.
    void startServer(int idleSeconds = 60, int seriesDelaySeconds = 30);
    // storescu to our server; `extra` before the files.
    bool storescu(const QStringList& extra, const QStringList& files, QByteArray* output = nullptr);
    QStringList storescuArguments(const QStringList& extra, const QStringList& files) const;
    // `count` CT images of one series in `folder`; returns their paths.
    QStringList writeSeries(const QString& folder, int count, const QByteArray& studyUid, const QByteArray& seriesUid,
                            int size = 16);
    // The rows of `sql` in the study database file, counted by the sqlite3 program.
    int sqliteCount(const QString& sql) const;
    static QString storeRoot();
    // Every regular file below `folder`.
    static QStringList filesBelow(const QString& folder);

    std::unique_ptr<NetworkServiceManager> manager;
    int port = 0;
    QStringList storedPaths;
    int associationsStarted = 0;
    QStringList peerAddresses; // as each association's start names them
    int transfersCompleted = 0;
    QStringList completedSeries;
    QStringList serviceErrors;
};

} // namespace zerova::test
