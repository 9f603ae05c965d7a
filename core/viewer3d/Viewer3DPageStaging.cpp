// Viewer3DPage: staging. Screenshots and raw slices the views' menus and the modules offer go
// to the staging area of the right panel plug-in; previews of series open from there.
#include "Viewer3DPage.h"
#include "Viewer3DPageSupport.h"

#include "cpr/CPRView.h"
#include "plugin/RightPanel3DPluginBase.h"
#include "staging/SeriesPreviewDialog.h"
#include "view2d/ImageMenuManager.h"
#include "view3d/MPRView.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"

#include <QImage>
#include <QMetaObject>

using namespace viewer3dpage;

// Connects the menus of the three MPR views, the 3D view and the CPR view, and needs m_mainView to
// be set. Where a view returns no menu manager, its child objects are searched for one. It can be
// run again after another load because connectMenu avoids duplicates.
void Viewer3DPage::connectViewStaging()
{
    for (int i = 0; i < 3; ++i) {
        MPRView* view = m_mainView->GetMPRView(i);
        ImageMenuManager* menu = view ? view->GetMenuManager() : nullptr;
        if (!menu && view)
            menu = view->findChild<ImageMenuManager*>();
        if (menu) {
            connectMenu(menu, true);
            logInfo(QStringLiteral("[Viewer3DPage] 已连接MPR[%1]的暂存信号").arg(i));
        } else {
            logWarning(QStringLiteral("[Viewer3DPage] 未找到MPR[%1]的MenuManager").arg(i));
        }
    }
    if (View3DWidget* view = m_mainView->GetView3D()) {
        ImageMenuManager* menu = view->GetMenuManager();
        if (!menu)
            menu = view->findChild<ImageMenuManager*>();
        if (menu) {
            // False leaves out the raw data signal: the 3D view offers screenshots only, while the
            // MPR and CPR views can also hand over pixel data.
            connectMenu(menu, false);
            logInfo(QStringLiteral("[Viewer3DPage] 已连接VR窗口的暂存信号"));
        } else {
            logWarning(QStringLiteral("[Viewer3DPage] 未找到VR窗口的MenuManager"));
        }
    }
    connectCprStaging(QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号（数据加载后）"));
}

// Accepts any QObject and returns quietly if it is null or not an ImageMenuManager. Unique
// connections matter because the CPR menu is reached by several routes; a second connection would
// store every picture twice.
void Viewer3DPage::connectMenu(QObject* menu, bool withRawData)
{
    auto* menuManager = qobject_cast<ImageMenuManager*>(menu);
    if (!menuManager)
        return;
    connect(menuManager, &ImageMenuManager::screenshotStoreRequested, this,
            &Viewer3DPage::onScreenshotStoreRequested, Qt::UniqueConnection);
    if (withRawData)
        connect(menuManager, &ImageMenuManager::rawDataStoreRequested, this, &Viewer3DPage::onRawDataStoreRequested,
                Qt::UniqueConnection);
}

// A missing CPR view or menu is passed over without a log entry, as the view may simply not have
// been created yet. The caller's text is logged only when a menu was found, and shows which route
// got there.
void Viewer3DPage::connectCprStaging(const QString& connectedLog)
{
    if (!m_mainView)
        return;
    QWidget* cpr = static_cast<QWidget*>(m_mainView->GetCPRView());
    if (!cpr)
        return;
    auto* menu = cpr->findChild<ImageMenuManager*>();
    if (!menu)
        return;
    connectMenu(menu, true);
    logInfo(connectedLog);
}

// Covers a CPR view that appears after connectViewStaging has run. At this point a menu is
// expected, so its absence is logged as a warning.
void Viewer3DPage::onCPRViewCreated(CPRView* cprView)
{
    if (!cprView)
        return;
    auto* menu = static_cast<QWidget*>(cprView)->findChild<ImageMenuManager*>();
    if (menu) {
        connectMenu(menu, true);
        logInfo(QStringLiteral("[Viewer3DPage] 已连接CPR窗口的暂存信号（通过cprViewCreated信号）"));
    } else {
        logWarning(QStringLiteral("[Viewer3DPage] CPRView创建时未找到MenuManager"));
    }
}

// Menu screenshots join the same path as those from the modules, so both are stored and logged
// alike.
void Viewer3DPage::onScreenshotStoreRequested(QImage image, QString description)
{
    logInfo(QStringLiteral("[Viewer3DPage] 接收到暂存截屏请求: %1 (%2x%3)")
                .arg(description)
                .arg(image.width())
                .arg(image.height()));
    onScreenshotCaptured(image, description);
}

// Gets the staging widget from the right panel by name and returns null if there is no panel, the
// call fails or the panel gives none. Each of these is logged here, so callers just return. The
// widget is not handed over for deletion.
QObject* Viewer3DPage::stagingWidget(const QString& noPanelWarning, bool logLookup)
{
    if (!m_rightPanelPlugin) {
        logWarning(noPanelWarning);
        return nullptr;
    }
    QObject* storage = nullptr;
    bool invoked = false;
    guarded(QStringLiteral("getStorageWidget"), [&] {
        invoked = QMetaObject::invokeMethod(m_rightPanelPlugin, "getStorageWidget", Qt::DirectConnection,
                                            Q_RETURN_ARG(QObject*, storage));
    });
    if (logLookup)
        logInfo(QStringLiteral("[Viewer3DPage] getStorageWidget调用结果: success=%1, widget=%2")
                    .arg(invoked ? 1 : 0)
                    .arg(storage ? QStringLiteral("有效") : QStringLiteral("空")));
    if (!invoked || !storage) {
        logWarning(QStringLiteral("[Viewer3DPage] 无法获取暂存区组件"));
        return nullptr;
    }
    return storage;
}

// Files the image under the series that is current when the signal arrives. Here added only means
// that an addImage method was found and called, not that the staging area kept the picture.
void Viewer3DPage::onScreenshotCaptured(QImage image, QString description)
{
    logInfo(QStringLiteral("[Viewer3DPage] 接收到截图信号: %1 (%2x%3)").arg(description).arg(image.width()).arg(image.height()));
    QObject* storage = stagingWidget(QStringLiteral("[Viewer3DPage] 无法添加截图：右侧面板插件未加载"), true);
    if (!storage)
        return;
    bool added = false;
    guarded(QStringLiteral("addImage"), [&] {
        added = QMetaObject::invokeMethod(storage, "addImage", Qt::DirectConnection, Q_ARG(QImage, image),
                                          Q_ARG(QString, m_currentSeriesId), Q_ARG(QString, description));
    });
    if (added)
        logInfo(QStringLiteral("[Viewer3DPage] 截图已添加到暂存区: %1 (%2x%3)").arg(description).arg(image.width()).arg(image.height()));
    else
        logWarning(QStringLiteral("[Viewer3DPage] 添加截图到暂存区失败"));
}

void Viewer3DPage::onRawDataStoreRequested(QList<short> pixelData, int width, int height, double windowWidth,
                                           double windowCenter, QString imagePosition, QString imageOrientation,
                                           QString pixelSpacing, double sliceThickness, QString modality,
                                           QString studyInstanceUID, QString sourceSeries, QString description)
{
    logInfo(QStringLiteral("[Viewer3DPage] 接收到暂存原始数据请求: %1 (%2x%3, %4个short)")
                .arg(description)
                .arg(width)
                .arg(height)
                .arg(pixelData.size()));
    QObject* storage = stagingWidget(QStringLiteral("[Viewer3DPage] 无法添加原始数据：右侧面板插件未加载"), false);
    if (!storage)
        return;
    // Thirteen arguments are more than invokeMethod takes: the method is looked up under the
    // signature the staging widgets declare ("QVector<short>" is "QList<short>" in Qt 6) and
    // called directly through the meta-object.
    bool added = false;
    guarded(QStringLiteral("addRawImage"), [&] {
        static const QByteArray signature = QMetaObject::normalizedSignature(
            "addRawImage(QVector<short>,int,int,double,double,QString,QString,QString,double,QString,QString,"
            "QString,QString)");
        const int index = storage->metaObject()->indexOfMethod(signature.constData());
        // Without a matching method added stays false, and the warning at the end is logged.
        if (index < 0)
            return;
        // Entry 0 is for the return value, unused here, followed by the thirteen arguments in
        // signature order. metacall takes bare pointers and converts nothing, so order and types
        // must match the signature string exactly. The pointers refer to this method's own
        // parameters, which outlive the direct call.
        void* args[] = {nullptr,          &pixelData,        &width,         &height,         &windowWidth,
                        &windowCenter,    &imagePosition,    &imageOrientation, &pixelSpacing, &sliceThickness,
                        &modality,        &studyInstanceUID, &sourceSeries,  &description};
        QMetaObject::metacall(storage, QMetaObject::InvokeMetaMethod, index, args);
        // Set after the call has returned, so a call that fails under guard is reported as not
        // added.
        added = true;
    });
    if (added)
        logInfo(QStringLiteral("[Viewer3DPage] 原始数据已添加到暂存区: %1 (%2x%3)").arg(description).arg(width).arg(height));
    else
        logWarning(QStringLiteral("[Viewer3DPage] 添加原始数据到暂存区失败"));
}

// Shows the preview modally. The direct connection handles a switch request at once, while exec()
// is still running. The page is the dialog's parent, so without deleteLater every preview opened
// would stay in memory until the page is destroyed.
void Viewer3DPage::onSeriesPreviewRequested(QString seriesId)
{
    logInfo(QStringLiteral("[Viewer3DPage] 打开序列预览窗口: %1").arg(seriesId));
    auto* dialog = new SeriesPreviewDialog(seriesId, m_currentSeriesId, this);
    connect(dialog, &SeriesPreviewDialog::seriesSwitchRequested, dialog,
            [this](const QString& id) { onSeriesSwitchRequested(id, false); }, Qt::DirectConnection);
    dialog->exec();
    dialog->deleteLater();
}
