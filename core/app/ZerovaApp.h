// ZerovaApp: the viewer's application object.
//
// A host program drives it in this order: construct; checkSingleInstance (when false, either
// end, or waitForPreviousInstance and check again); initialize, loadOrCreateConfig, start;
// exec; finish (or shutdown; the destructor calls it too); destroy, which gives the instance segment up.
//
// Single instance: a one-byte shared-memory segment under instanceKey(), held from a successful
// check until releaseInstance() or destruction. A segment left by a killed instance is cleared
// first (see InstanceSegment), so a crash never blocks the next start.
//
// Write test: initialize() checks that the folders this build writes are writable (the
// per-user data folder and the working folder that holds the study database's "database"
// folder) and warns once, before the main window, when one is not; start-up goes on.
//
// Qt's own texts (message box buttons, file and folder choosers) are Chinese: the constructor
// installs Qt's "qt_zh_CN" and "qtbase_zh_CN" translations when Qt's translations folder holds
// them.
//
// GUI thread only.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QApplication>
#include <QString>
#include <QStringList>
#include <QTranslator>

class AppMainWidget;
class QSharedMemory;
class VersionChecker;

class ZEROVACORE_EXPORT ZerovaApp : public QApplication
{
    Q_OBJECT
public:
    ZerovaApp(int& argc, char** argv);
    ~ZerovaApp() override;

    static QString instanceKey() { return QStringLiteral("Hfhctk_Gyuvwlegcwi_Dsyhychu_Dwsnd"); }
    // The result with which a page asks the host to start the viewer again.
    static constexpr int kRestartExitCode = 1001;

    // True when this process now holds the instance segment.
    bool checkSingleInstance();
    // Gives this process's own segment up, then waits (100 ms steps) until no process holds
    // it; false on time-out (at once for 0 or less). Does not take the segment.
    bool waitForPreviousInstance(int timeoutMs);
    void releaseInstance();
    // VTK output off, the write test, logging, the configuration; logs the end.
    void initialize();
    // Makes sure the configuration exists (its first use writes the missing defaults).
    void loadOrCreateConfig();
    // Builds the main window, styles the application, shows the window maximised and starts
    // the version check.
    void start();
    // The optional closing notice, then the main window goes (its request threads are waited
    // for). Harmless twice.
    // Then the sends are cancelled and the work still running off the GUI thread is waited for,
    // with a bound.
    void shutdown();
    void setShowShutdownDialog(bool show) { showShutdownDialog = show; }
    // The shutdown, then the result of the event loop. When work off the GUI thread is still
    // running after the shutdown's bound, the process ends here with `result` (logs flushed),
    // before static objects that work may use are destroyed.
    int finish(int result);
    // Whether the last shutdown left work running off the GUI thread.
    bool backgroundWorkLeft() const { return backgroundLeft; }
    // The end of the work off the GUI thread once a program's main window has gone: the sends
    // are cancelled, the received files' thumbnails not started are dropped, and what still
    // runs (threads given up at a stop, the background and global thread pools) is waited for,
    // all within one bound of `boundMs`. True when nothing is left; otherwise a warning is
    // logged. Every program of the suite ends through this.
    static bool endBackgroundWork(int boundMs = kBackgroundEndMs);
    // How long a program's end waits for that work.
    static constexpr int kBackgroundEndMs = 5000;

    // Null before start() and after shutdown().
    AppMainWidget* mainWidget() const { return mainWindow; }
    // Null before start().
    VersionChecker* getVersionChecker() const { return versionChecker; }

    // The folders this build writes into: the per-user data folder and the working folder of
    // the study database.
    static QStringList writtenFolders();
    // Those of `folders` in which a file ".write_permission_test" cannot be created (created
    // and removed again); a missing folder is created first.
    static QStringList unwritableFolders(const QStringList& folders);
    // The warning's rich text naming `folders`.
    static QString writeWarningText(const QStringList& folders);

private Q_SLOTS:
    void onNewVersionAvailable(QString latestVersion, QString releaseDate, QString downloadUrl, QStringList features);

private:
    void checkWritePermission();
    void initUI();

    AppMainWidget* mainWindow = nullptr;
    QSharedMemory* instanceMemory = nullptr;
    bool showShutdownDialog = false;
    bool backgroundLeft = false;
    VersionChecker* versionChecker = nullptr;
    QTranslator qtTranslator;
    QTranslator qtBaseTranslator;
};
