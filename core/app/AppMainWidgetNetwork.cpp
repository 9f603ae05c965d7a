// The main window's network request dispatch: one worker on a thread of its own (a LoaderRun)
// per request of the network page; results reach the page on the GUI thread.
//
// Every request thread is kept in requestThreads until it finished. The window's destructor
// cancels every DICOM client call still running (queries, retrievals and the sends of the send
// queue), which then end within a short grace, and waits a bounded time for their threads, so
// no thread is left inside DCMTK's network code while the program exits. A thread object is
// never destroyed while it runs and none is terminated; each is freed by its run once it has
// ended. Study and series queries are one run each: a result that answers an older request than
// the latest of its kind is dropped, so a slow earlier query never overwrites the table of a
// later one.
#include "AppMainWidget.h"

#include "database/DataManagementPage.h"
#include "data/LoaderRun.h"
#include "database/DataManager.h"
#include "foundation/LogManager.h"
#include "foundation/ThreadStop.h"
#include "network/DicomSendThread.h"
#include "network/NetworkClientManager.h"
#include "network/NetworkRequestWorkers.h"
#include "network/page/DataTransferPage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>

#include <utility>

namespace {

void log(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, QStringLiteral("[AppMainWidget] ") + text, false);
}

// How long closing waits for cancelled network requests to end.
constexpr int kCloseWaitMs = 8000;

} // namespace

void AppMainWidget::startRequestRun(LoaderRun& run, bool detach)
{
    QThread* thread = run.thread();
    requestThreads.append(thread);
    connect(thread, &QThread::finished, this, [this, thread] { requestThreads.removeAll(thread); });
    run.launch();
    if (detach)
        run.detach(true);
}

int AppMainWidget::runningRequestCount() const
{
    // Until its end has reached the window, which comes after its result.
    int running = 0;
    for (const QPointer<QThread>& thread : requestThreads)
        running += thread ? 1 : 0;
    return running;
}

void AppMainWidget::waitForRequestThreads()
{
    // Results of requests still running no longer reach the window that goes.
    closing = true;
    const QList<QPointer<QThread>> threads = requestThreads;
    for (const QPointer<QThread>& thread : threads) {
        if (thread) {
            disconnect(thread.data(), nullptr, this, nullptr);
            thread->quit();
        }
    }
    QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
    // Every running client call is asked to stop: C-CANCEL where the service has one, the
    // association cut when the peer does not end it within a short grace.
    NetworkClientManager::cancelAllRequests();
    if (!DicomSendThread::stopAll(kCloseWaitMs))
        log(LogManager::Warning, QStringLiteral("DICOM sends still running at closing"));
    // A retrieval ends by handing its files to the study database on this thread and waiting
    // for them, so events keep being processed while the requests end.
    QElapsedTimer clock;
    clock.start();
    bool logged = false;
    bool abandoned = false;
    const auto running = [&threads] {
        for (const QPointer<QThread>& thread : threads) {
            if (thread && thread->isRunning())
                return true;
        }
        return false;
    };
    while (running()) {
        if (clock.elapsed() > kCloseWaitMs) {
            // Cancelled calls end within a few seconds; one that does not (a connect to a host
            // that does not answer) is left to the process's exit rather than waited for.
            log(LogManager::Warning, QStringLiteral("Network requests still running after %1 ms at closing").arg(clock.elapsed()));
            abandoned = true;
            break;
        }
        if (!logged && clock.elapsed() > 1000) {
            log(LogManager::Info, QStringLiteral("Waiting for network requests to end before closing"));
            logged = true;
        }
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
        for (const QPointer<QThread>& thread : threads) {
            if (thread && thread->isRunning()) {
                thread->wait(20);
                break;
            }
        }
    }
    if (logged)
        log(LogManager::Info, QStringLiteral("Network requests ended after %1 ms at closing").arg(clock.elapsed()));
    // Those finished are freed by their runs; one still running is left to the process's end,
    // which waits for it with its bound. A thread is never destroyed while it runs.
    studyQueryRun.detach(false);
    seriesQueryRun.detach(false);
    if (abandoned) {
        for (const QPointer<QThread>& thread : threads) {
            if (thread && thread->isRunning())
                ThreadStop::track(thread);
        }
    }
    requestThreads.clear();
}

void AppMainWidget::reloadDatabaseView()
{
    // The lists hold the received records already, so the page shows its database view at once;
    // the tables are read again off the GUI thread (a large store takes a while) and the page's
    // study table follows that reading.
    if (!dataManagementPage) {
        DataManager::instance()->loadDatabaseInBackground(this, {});
        return;
    }
    Q_EMIT dataManagementPage->switchToDatabaseView();
    DataManagementPage* page = dataManagementPage;
    DataManager::instance()->loadDatabaseInBackground(page, [page] { page->populateStudyTable(); });
}

// ---- connection test ----

void AppMainWidget::onTestConnectionRequested(QString peerAeTitle, QString peerIp, int peerPort)
{
    LoaderRun run(QStringLiteral("EchoTest"), QStringLiteral("AppMainWidget"));
    auto* worker = new EchoTestWorker(nullptr);
    run.begin(
        worker, [worker, peerAeTitle, peerIp, peerPort] { worker->performEchoTest(peerAeTitle, peerIp, peerPort); },
        &EchoTestWorker::echoTestFinished, 0, {});
    run.deliver(worker, &EchoTestWorker::echoTestFinished, this, [this](bool success, QString) {
        if (closing)
            return;
        if (success)
            QMessageBox::information(this, QStringLiteral("连接测试"), QStringLiteral("连接测试成功"), QMessageBox::Ok);
        else
            QMessageBox::warning(this, QStringLiteral("连接测试"), QStringLiteral("连接测试失败"), QMessageBox::Ok);
    });
    startRequestRun(run, true);
}

// ---- study query ----

void AppMainWidget::onQueryStudiesRequested(QString peerAeTitle, QString peerIp, int peerPort)
{
    onQueryStudiesRequestedWithFilters(peerAeTitle, peerIp, peerPort, QString(), QString());
}

void AppMainWidget::onQueryStudiesRequestedWithFilters(QString peerAeTitle, QString peerIp, int peerPort,
                                                       QString modality, QString dateRange)
{
    // An earlier query still running is left to finish; its result is dropped.
    studyQueryRun.detach(false);
    auto* worker = new QueryStudiesWorker(nullptr);
    studyQueryRun.begin(
        worker,
        [worker, peerAeTitle, peerIp, peerPort, modality, dateRange] {
            worker->performQueryStudiesWithFilters(peerAeTitle, peerIp, peerPort, modality, dateRange);
        },
        &QueryStudiesWorker::queryStudiesFinished, 0, {});
    studyQueryRun.deliver(worker, &QueryStudiesWorker::queryStudiesFinished, this,
                          [this](bool success, QList<QMap<QString, QString>> results, QString message) {
                              onQueryStudiesFinished(success, results, message);
                          });
    startRequestRun(studyQueryRun, false);
}

void AppMainWidget::onQueryStudiesFinished(bool success, QList<QMap<QString, QString>> results, QString message)
{
    if (closing)
        return;
    if (success) {
        if (dataTransferPage) {
            dataTransferPage->handleQueryResults(results);
            dataTransferPage->updateStatus(QStringLiteral("查询完成，找到 ") + QString::number(results.size())
                                           + QStringLiteral(" 条记录"));
        }
    } else {
        QMessageBox::warning(this, QStringLiteral("查询失败"), QStringLiteral("查询失败:请检查相关设置"), QMessageBox::Ok);
        if (dataTransferPage) {
            // The table is emptied first: the page reports its own count while filling it, and
            // the failure is what must stay on the status line.
            dataTransferPage->handleQueryResults({});
            dataTransferPage->updateStatus(QStringLiteral("查询失败: ") + message);
        }
    }
    if (dataTransferPage)
        dataTransferPage->enableQueryStudiesButton();
}

// ---- series query ----

void AppMainWidget::onQuerySeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString studyInstanceUID)
{
    // An earlier query still running is left to finish; its result is dropped.
    seriesQueryRun.detach(false);
    auto* worker = new SeriesQueryWorker(nullptr);
    seriesQueryRun.begin(
        worker,
        [worker, peerAeTitle, peerIp, peerPort, studyInstanceUID] {
            worker->querySeries(peerAeTitle, peerIp, peerPort, studyInstanceUID);
        },
        &SeriesQueryWorker::queryFinished, 0, {});
    seriesQueryRun.deliver(worker, &SeriesQueryWorker::queryFinished, this,
                           [this](bool success, QList<QMap<QString, QString>> results, QString message) {
                               onQuerySeriesFinished(success, results, message);
                           });
    startRequestRun(seriesQueryRun, false);
}

void AppMainWidget::onQuerySeriesFinished(bool success, QList<QMap<QString, QString>> results, QString message)
{
    if (closing || !dataTransferPage)
        return;
    if (success) {
        dataTransferPage->handleSeriesQueryResults(results);
        dataTransferPage->updateStatus(QStringLiteral("序列查询成功"));
    } else {
        dataTransferPage->updateStatus(QStringLiteral("序列查询失败: ") + message);
    }
    dataTransferPage->enableQueryStudiesButton();
}

// ---- retrievals ----

void AppMainWidget::onMoveSeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString seriesInstanceUID,
                                          QString studyInstanceUID, QString localAeTitle)
{
    auto* worker =
        new MoveSeriesWorker(peerAeTitle, peerIp, peerPort, seriesInstanceUID, studyInstanceUID, localAeTitle, nullptr);
    LoaderRun run(QStringLiteral("MoveSeries"), QStringLiteral("AppMainWidget"));
    run.begin(worker, &MoveSeriesWorker::startMove, &MoveSeriesWorker::moveFinished, 0, {});
    run.deliver(worker, &MoveSeriesWorker::moveFinished, this,
                [this](bool success, QString seriesUid, QString message) { onMoveSeriesFinished(success, seriesUid, message); });
    run.deliver(worker, &MoveSeriesWorker::moveProgressUpdated, this,
                [this](int processed, int total) { onMoveProgressUpdated(processed, total); });
    startRequestRun(run, true);
}

void AppMainWidget::onMoveSeriesFinished(bool success, QString seriesUid, QString message)
{
    if (closing)
        return;
    if (dataTransferPage) {
        if (success) {
            dataTransferPage->updateStatus(QStringLiteral("序列拉取成功"));
            dataTransferPage->handleSeriesRetrieveCompleted(seriesUid);
        } else {
            const QString text = QStringLiteral("序列拉取失败: ") + message;
            dataTransferPage->updateStatus(text);
            QMessageBox::warning(this, QStringLiteral("序列拉取"), text, QMessageBox::Ok);
        }
    }
    reloadDatabaseView();
}

void AppMainWidget::onMoveProgressUpdated(int processed, int total)
{
    if (closing)
        return;
    if (dataTransferPage)
        Q_EMIT dataTransferPage->moveProgressUpdated(processed, total);
}

void AppMainWidget::onGetSeriesRequested(QString peerAeTitle, QString peerIp, int peerPort, QString seriesInstanceUID,
                                         QString studyInstanceUID, QString localAeTitle)
{
    Q_UNUSED(localAeTitle); // C-GET stores on its own association
    auto* worker = new GetSeriesWorker(peerAeTitle, peerIp, peerPort, seriesInstanceUID, studyInstanceUID, nullptr);
    LoaderRun run(QStringLiteral("GetSeries"), QStringLiteral("AppMainWidget"));
    run.begin(worker, &GetSeriesWorker::startGet, &GetSeriesWorker::getFinished, 0, {});
    run.deliver(worker, &GetSeriesWorker::getFinished, this,
                [this](bool success, QString seriesUid, QString message) { onGetSeriesFinished(success, seriesUid, message); });
    run.deliver(worker, &GetSeriesWorker::getProgressUpdated, this,
                [this](int processed, int total) { onMoveProgressUpdated(processed, total); });
    startRequestRun(run, true);
}

void AppMainWidget::onGetSeriesFinished(bool success, QString seriesUid, QString message)
{
    if (closing)
        return;
    if (success) {
        if (dataTransferPage) {
            dataTransferPage->handleSeriesRetrieveCompleted(seriesUid);
            // How many images arrived, as the C-MOVE's status says.
            dataTransferPage->updateStatus(QStringLiteral("序列获取完成，共加载 %1 张图像")
                                               .arg(DataManager::instance()->getImagesList(seriesUid).size()));
        }
    } else {
        QMessageBox::warning(this, QStringLiteral("获取失败"), QStringLiteral("序列获取失败: %1").arg(message),
                             QMessageBox::Ok);
        if (dataTransferPage) {
            dataTransferPage->updateStatus(QStringLiteral("获取失败: ") + message);
            dataTransferPage->enableQueryStudiesButton();
        }
    }
    reloadDatabaseView();
}

void AppMainWidget::onTransferCompleted()
{
    if (closing)
        return;
    reloadDatabaseView();
}
