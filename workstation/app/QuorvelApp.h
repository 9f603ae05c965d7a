// QuorvelApp: the workstation's application object and the steps of its start-up.
//
// The program's entry (main.cpp) runs them in order: OpenGL surface format, translators,
// this object (organisation and application name "Quorvel", which place the logs and the
// per-user files under Qt's application-data folder), the single-instance check, initialize()
// (VTK output, core settings, logging, the workstation's configuration), the status store's
// schema check, start() (main window shown maximised), the event loop and finish().
//
// Ending: closing the window, closing the last window and a termination request (SIGTERM,
// SIGINT, SIGHUP; a second one while ending ends the process at once) all end the event loop,
// and finish() runs the same end: the main window goes (its pages cancel their runs, wait for
// the running save and write pending edits), then the work still running off the GUI thread is
// ended and waited for with the suite's bound (ZerovaApp::endBackgroundWork). When something
// still runs after that bound the process ends there, logs flushed, before static objects that
// work may use are destroyed.
//
// Single instance: a one-byte shared memory segment named "Quorvel_Application_Instance_Mutex"
// is held from the check until this object is destroyed. On Linux a segment outlives a process
// that was killed, so the check first attaches to and detaches from an existing segment: the
// last detach of a segment whose holder is gone removes it, while a running holder keeps it.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QString>
#include <QStringList>

class QSharedMemory;
class QTranslator;
class QuorvelMainWidget;
class QuorvelVersionChecker;

class QuorvelApp : public QApplication
{
    Q_OBJECT
public:
    QuorvelApp(int& argc, char** argv);
    ~QuorvelApp() override;

    static QString instanceKey() { return QStringLiteral("Quorvel_Application_Instance_Mutex"); }
    static QString anotherInstanceMessage()
    {
        return QStringLiteral("Another Quorvel instance is already running. Exiting...");
    }

    // Loads "qt_zh_CN" into `qt` and "qtbase_zh_CN" into `qtBase`, each from the first of Qt's
    // translations folder, <program>/translations and <program>/../Resources/translations where
    // it loads, and installs it; a name that loads nowhere is skipped silently.
    static void installTranslations(QTranslator& qt, QTranslator& qtBase);
    // True when this process now holds the instance segment.
    bool checkSingleInstance();
    // VTK output off, core settings, the upload and update settings files made owner-only,
    // logging, the workstation configuration.
    void initialize();
    // Creates, styles and shows the main window, then starts the version check.
    void start();
    // The main window goes, then the background work ends within its bound. Harmless twice.
    void shutdown();
    // The shutdown, then `result`; does not return (the process ends with `result`) when work
    // off the GUI thread is still running after the bound.
    int finish(int result);

    // Null before start().
    QuorvelMainWidget* mainWindow() const { return mainWidget; }
    // Null before start().
    QuorvelVersionChecker* getVersionChecker() const { return versionChecker; }

public Q_SLOTS:
    // The new-version question over the main window (NewVersionDialog).
    void onNewVersionAvailable(QString latestVersion, QString releaseDate, QString downloadUrl, QStringList features);

private:
    QuorvelVersionChecker* versionChecker = nullptr;
    QPointer<QuorvelMainWidget> mainWidget;
    QSharedMemory* sharedMemory = nullptr;
    bool backgroundLeft = false;
};
