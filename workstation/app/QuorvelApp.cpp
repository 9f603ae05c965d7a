#include "QuorvelApp.h"
#include "view3d/GraphicsSetup.h"

#include "QuorvelMainWidget.h"
#include "NewVersionDialog.h"
#include "QuorvelVersionChecker.h"

#include "app/InstanceSegment.h"
#include "app/ZerovaApp.h"
#include "foundation/GlobalConfig.h"
#include "foundation/PrivateFiles.h"
#include "foundation/GlobalStyles.h"
#include "foundation/LogManager.h"
#include "foundation/ProcessEnd.h"
#include "foundation/QtTranslations.h"
#include "storage/QuorvelConfig.h"
#include "upload/UploadSettings.h"

#include <QIcon>
#include <QScreen>
#include <QStandardPaths>
#include <QTranslator>

#include <vtkObject.h>
#include <vtkOutputWindow.h>
#include <vtkSmartPointer.h>

namespace {

const char kIcon[] = ":/quorvel/quorvel.png";

} // namespace

QuorvelApp::QuorvelApp(int& argc, char** argv) : QApplication(argc, argv)
{
    Q_INIT_RESOURCE(quorvel);
    setOrganizationName(QStringLiteral("Quorvel"));
    setApplicationName(QStringLiteral("Quorvel"));
    // The program's own data folder (logs, staged screenshots, presets, rules): owner-only.
    PrivateFiles::makeFolder(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QuorvelApp::~QuorvelApp()
{
    // The pages end their work (a save of the open series, a running load) while the
    // application still exists.
    shutdown();
    if (backgroundLeft)
        ProcessEnd::endNow(0); // the host did not end the process: nothing may outlive its objects
    InstanceSegment::release(sharedMemory);
}

void QuorvelApp::shutdown()
{
    if (mainWidget) {
        mainWidget->hide();
        processEvents();
        delete mainWidget.data();
        processEvents();
    }
    backgroundLeft = !ZerovaApp::endBackgroundWork();
}

int QuorvelApp::finish(int result)
{
    shutdown();
    if (backgroundLeft)
        ProcessEnd::endNow(result);
    return result;
}

void QuorvelApp::installTranslations(QTranslator& qt, QTranslator& qtBase)
{
    QtTranslations::install(qt, QStringLiteral("qt_zh_CN"));
    QtTranslations::install(qtBase, QStringLiteral("qtbase_zh_CN"));
}

bool QuorvelApp::checkSingleInstance()
{
    InstanceSegment::release(sharedMemory);
    sharedMemory = InstanceSegment::acquire(instanceKey());
    return sharedMemory != nullptr;
}

void QuorvelApp::initialize()
{
    vtkOutputWindow::SetInstance(vtkSmartPointer<vtkOutputWindow>::New());
    vtkObject::SetGlobalWarningDisplay(0);
    GlobalConfig::instance();
    // The upload and update settings hold the upload key: owner-only from start-up on, also
    // when a file was left readable by others and no dialog has read it yet.
    UploadSettings::restrictToOwner(QStringLiteral("Upload"));
    UploadSettings::restrictToOwner(QStringLiteral("Update"));
    LogManager::instance()->initialize(QString());
    // A termination request (the session ending, kill) quits as closing the window does.
    ProcessEnd::installTerminationHandlers();
    QuorvelConfig* config = QuorvelConfig::instance();
    // The segmentation plug-in reads its model folder from here (AI/ModelDir).
    setProperty("aiModelDir", config->aiModelRoot(applicationDirPath()));
    LogManager::instance()->log(LogManager::Info, QStringLiteral("Quorvel initializing..."), true);
}

void QuorvelApp::start()
{
    // The OpenGL driver loads before any window shows (the 3D views draw by what it is).
    GraphicsSetup::prepareAfterApplication();
    setWindowIcon(QIcon(QString::fromLatin1(kIcon)));
    mainWidget = new QuorvelMainWidget(nullptr);
    mainWidget->setWindowIcon(QIcon(QString::fromLatin1(kIcon)));
    mainWidget->setWindowTitle(QStringLiteral("Quorvel 标注工具"));
    setStyleSheet(GlobalStyles::messageBoxStyle()
                  + QStringLiteral("QToolTip {    background-color: %1;    color: white;    border: 1px solid %2;    "
                                   "border-radius: 4px;    padding: 6px;    font-size: 12px;}")
                        .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_LIGHT)
                  // Check boxes and radio buttons readable on the dark pages: a light rim when
                  // unchecked, filled with the accent colour when checked.
                  + QStringLiteral("QCheckBox::indicator, QRadioButton::indicator, QAbstractItemView::indicator { width: 14px; height: 14px; "
                                   "border: 1px solid #8899AA; background-color: #1E2132; }"
                                   "QCheckBox::indicator { border-radius: 3px; }"
                                   "QRadioButton::indicator { border-radius: 7px; }"
                                   "QCheckBox::indicator:checked, QRadioButton::indicator:checked, QAbstractItemView::indicator:checked { "
                                   "background-color: %1; border: 1px solid #FFFFFF; }"
                                   "QCheckBox::indicator:disabled, QRadioButton::indicator:disabled { "
                                   "border: 1px solid #555555; background-color: #2A2A2A; }")
                        .arg(GlobalStyles::COLOR_ACCENT_BLUE));
    // The normal size is the whole screen as well, for window systems that do not maximise.
    if (QScreen* screen = primaryScreen())
        mainWidget->setGeometry(screen->availableGeometry());
    mainWidget->showMaximized();

    versionChecker = new QuorvelVersionChecker(this);
    connect(versionChecker, &QuorvelVersionChecker::newVersionAvailable, this, &QuorvelApp::onNewVersionAvailable);
    versionChecker->checkForUpdate();
}

void QuorvelApp::onNewVersionAvailable(QString latestVersion, QString releaseDate, QString downloadUrl,
                                       QStringList features)
{
    NewVersionDialog::ask(mainWidget, latestVersion, releaseDate, downloadUrl, features);
}
