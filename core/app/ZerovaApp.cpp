/*
 * Takes the application from its instance check through start-up to the end of the process.
 * initialize() prepares logging, configuration and termination handling, and start() builds the
 * window and sends the version check. Closing goes through shutdown(), which records in
 * backgroundLeft whether work outlasted its time. If so, finish() and the destructor end the
 * process at once instead of destroying objects that work may still use. The instance segment is
 * given up last in the destructor, so another start cannot acquire it while this one is still
 * closing.
 */
#include "ZerovaApp.h"
#include "view3d/GraphicsSetup.h"

#include "AppMainWidget.h"
#include "InstanceSegment.h"
#include "UpdateCheck.h"
#include "VersionChecker.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "foundation/PrivateFiles.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"
#include "foundation/ProcessEnd.h"
#include "foundation/QtTranslations.h"
#include "network/DicomSendThread.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSharedMemory>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>

#include <vtkObject.h>
#include <vtkOutputWindow.h>

namespace {

const char kWriteTestFile[] = "/.write_permission_test";

} // namespace

ZerovaApp::ZerovaApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // Both names are part of the AppDataLocation path, so they must be set before that path is
    // asked for.
    setOrganizationName(QStringLiteral("Zerova"));
    setApplicationName(QStringLiteral("Zerova"));
    // The program's own data folder (logs, staged screenshots, presets, rules): owner-only.
    PrivateFiles::makeFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QtTranslations::install(qtTranslator, QStringLiteral("qt_zh_CN"));
    QtTranslations::install(qtBaseTranslator, QStringLiteral("qtbase_zh_CN"));
}

ZerovaApp::~ZerovaApp()
{
    // After finish() this is a second pass: the main window is already gone, and the background
    // work is asked to end once more.
    shutdown();
    if (backgroundLeft)
        ProcessEnd::endNow(0); // the host did not end the process: nothing may outlive its objects
    // Deleted here although it is a child of this object, because the base class would otherwise
    // delete it only after the QApplication part had been taken down.
    delete versionChecker;
    versionChecker = nullptr;
    releaseInstance();
}

// ---- single instance ----

bool ZerovaApp::checkSingleInstance()
{
    // Gives up a segment held from an earlier call first; otherwise acquire() would find this
    // process's own segment and report another instance.
    InstanceSegment::release(instanceMemory);
    instanceMemory = InstanceSegment::acquire(instanceKey());
    return instanceMemory != nullptr;
}

bool ZerovaApp::waitForPreviousInstance(int timeoutMs)
{
    // Our own segment would look like a running instance and use up the whole wait. Afterwards
    // this process holds nothing, so a true result still needs checkSingleInstance() to take the
    // segment.
    releaseInstance();
    return InstanceSegment::waitUntilFree(instanceKey(), timeoutMs);
}

void ZerovaApp::releaseInstance()
{
    InstanceSegment::release(instanceMemory);
}

// ---- start-up ----

QStringList ZerovaApp::writtenFolders()
{
    // absolutePath() gives the folder that contains the database root: "/data/db" yields "/data".
    return {QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
            QFileInfo(DataManager::getDatabaseRootPath()).absolutePath()};
}

QStringList ZerovaApp::unwritableFolders(const QStringList& folders)
{
    QStringList refused;
    for (const QString& folder : folders) {
        // The result can be ignored: if the folder could not be made, opening the probe file fails
        // and the folder is listed.
        QDir().mkpath(folder);
        QFile probe(folder + QLatin1String(kWriteTestFile));
        // Creating a real file also catches what permission bits do not show, such as a file
        // system mounted read-only.
        if (probe.open(QIODevice::WriteOnly)) {
            probe.close();
            probe.remove();
        } else {
            refused << folder;
        }
    }
    return refused;
}

QString ZerovaApp::writeWarningText(const QStringList& folders)
{
    QStringList named;
    for (const QString& folder : folders)
        named << QStringLiteral("<li>%1</li>").arg(QDir::toNativeSeparators(folder).toHtmlEscaped());
    return QStringLiteral("<p><b>当前安装目录没有写入权限</b></p><p>部分功能可能无法正常使用（如数据导入、日志记录等）。</p>"
                          "<p>以下目录无法写入：</p><ul>%1</ul>"
                          "<p><b>建议解决方案：</b></p><ol>"
                          "<li>在有写入权限的目录（如主目录下的文件夹）中启动软件</li>"
                          "<li>或请系统管理员为当前用户开放上述目录的写入权限（chown/chmod）</li></ol>")
        .arg(named.join(QString()));
}

void ZerovaApp::checkWritePermission()
{
    const QStringList refused = unwritableFolders(writtenFolders());
    if (refused.isEmpty())
        return;
    QMessageBox box;
    box.setWindowTitle(QStringLiteral("权限警告"));
    box.setIcon(QMessageBox::Warning);
    box.setTextFormat(Qt::RichText);
    box.setText(writeWarningText(refused));
    box.setStandardButtons(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("知道了"));
    box.setStyleSheet(GlobalStyles::messageBoxStyle());
    // Only warns: once the box is closed, start-up goes on with the folders as they are.
    box.exec();
}

void ZerovaApp::initialize()
{
    vtkOutputWindow::GetInstance()->PromptUserOff();
    // Silences VTK's warning and error macros for the whole process, so a failure inside VTK
    // leaves no message and has to be noticed from its results.
    vtkObject::SetGlobalWarningDisplay(0);
    // Runs before the log is opened, so the user learns of an unwritable folder even when no log
    // can be written.
    checkWritePermission();
    LogManager::instance()->initialize(QString());
    GlobalConfig::instance();
    // A termination request (the session ending, kill) quits as closing the window does.
    ProcessEnd::installTerminationHandlers();
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Application initialization completed"), false);
}

void ZerovaApp::loadOrCreateConfig()
{
    GlobalConfig::instance();
}

void ZerovaApp::initUI()
{
    setStyleSheet(GlobalStyles::messageBoxStyle()
                  + QStringLiteral("QToolTip {    background-color: %1;    color: white;    border: 1px solid %2;    "
                                   "border-radius: 4px;    padding: 6px;    font-size: 12px;}")
                        .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_LIGHT));
}

void ZerovaApp::start()
{
    // The OpenGL driver loads before any window shows (the 3D views draw by what it is).
    GraphicsSetup::prepareAfterApplication();
    mainWindow = new AppMainWidget(nullptr);
    initUI();
    mainWindow->showMaximized();
    versionChecker = new VersionChecker(this);
    // Connected before the check is sent. checkForUpdate() returns at once, and the reply arrives
    // later through the event loop, with the window already shown.
    connect(versionChecker, &VersionChecker::newVersionAvailable, this, &ZerovaApp::onNewVersionAvailable);
    versionChecker->checkForUpdate();
}

void ZerovaApp::onNewVersionAvailable(QString latestVersion, QString releaseDate, QString downloadUrl,
                                      QStringList features)
{
    // The result is not needed: whether the user declines, the address is refused or the browser
    // opens, the program runs on.
    UpdateCheck::ask(mainWindow, latestVersion, releaseDate, downloadUrl, features, VersionChecker::getCurrentVersion(),
                     QStringLiteral("[VersionChecker]"));
}

// ---- shutdown ----

void ZerovaApp::shutdown()
{
    QDialog* notice = nullptr;
    if (showShutdownDialog) {
        notice = new QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        notice->setObjectName(QStringLiteral("shutdownNotice"));
        notice->setWindowTitle(QStringLiteral("正在关闭"));
        notice->setModal(true);
        auto* layout = new QVBoxLayout(notice);
        auto* label = new QLabel(QStringLiteral("正在关闭应用程序，请稍候..."), notice);
        label->setAlignment(Qt::AlignCenter);
        layout->addWidget(label);
        notice->setFixedSize(300, 100);
        notice->show();
        notice->raise();
        notice->activateWindow();
        processEvents();
        // A short event loop of 100 ms lets the window system show and paint the notice before the
        // steps below block this thread.
        QEventLoop wait;
        QTimer::singleShot(100, &wait, &QEventLoop::quit);
        wait.exec();
        processEvents();
    }
    if (mainWindow) {
        // Hidden first, so the window disappears at once even if its destructor has to wait.
        mainWindow->hide();
        processEvents();
        // Its destructor waits for the network requests still running.
        delete mainWindow;
        // Cleared before events run again, so that no handler sees the deleted window and a second
        // shutdown() skips this block.
        mainWindow = nullptr;
        processEvents();
    }
    // Recorded rather than acted on here: the notice must still go, and the callers end the
    // process with different codes, finish() with its result and the destructor with 0.
    backgroundLeft = !endBackgroundWork();
    if (notice) {
        notice->close();
        delete notice;
    }
}

bool ZerovaApp::endBackgroundWork(int boundMs)
{
    // What still runs is waited for within one bound, before the objects it uses go with the
    // process.
    const QDeadlineTimer deadline(boundMs);
    // Each step gets what the earlier ones left over: with a bound of 5000 ms, a first step that
    // takes 3000 leaves 2000 for the next two together. Once the time is used up, the rest get 0.
    const auto left = [&deadline] { return int(qMax<qint64>(0, deadline.remainingTime())); };
    bool ended = DicomSendThread::stopAll(left());
    // The call stands to the left of && so that it runs even when an earlier step failed; the
    // other order would skip it and leave that work unasked to stop.
    ended = DataManager::stopBackgroundWork(left()) && ended;
    ended = ProcessEnd::waitForBackgroundWork(left()) && ended;
    if (!ended) {
        LogManager::instance()->log(LogManager::Warning,
                                    QStringLiteral("Work still running after %1 ms at closing; the process ends now")
                                        .arg(boundMs));
    }
    return ended;
}

int ZerovaApp::finish(int result)
{
    shutdown();
    // Ends the process with the caller's result while the work is still running, so the normal
    // destruction of objects does not take place.
    if (backgroundLeft)
        ProcessEnd::endNow(result);
    return result;
}
