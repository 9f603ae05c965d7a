/*
 * Loads the files of an image series through a worker and passes the finished volume to
 * onVolumeAndDatasetReady, while the previous volume stays in place. A request by series id goes
 * through switchToSeries to loadVolumeData; createLoader then ends any earlier load, and the
 * worker's signals come back to handlers on the page. Those handlers share m_loadStopped and
 * m_loadCancelled, which decide whether late progress or a late volume still counts. During a load
 * m_studyId and m_currentSeriesId name the incoming series, so a failure has to put back the ids
 * of the shown one.
 */
#include "Viewer3DPage.h"
#include "Viewer3DPageSupport.h"

#include "cpr/CPRView.h"
#include "data/DBDataset.h"
#include "data/DBVolume.h"
#include "data/ReconstructabilityChecker.h"
#include "data/VolumeLoadWorker.h"
#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/RightPanel3DPluginBase.h"
#include "staging/SeriesInfo.h"
#include "view3d/MainView.h"
#include "view3d/View3DWidget.h"
#include "view3d/View3DWidgetBase.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <vtkImageData.h>

#include <utility>

using namespace viewer3dpage;

namespace viewer3dpage {

// Temporary images are a fallback, not an addition: they are asked for only when the stored list
// is empty, so the two sources are not mixed in one series.
QList<Images> imagesOfSeries(const QString& seriesId)
{
    DataManager* data = DataManager::instance();
    QList<Images> images = data->getImagesList(seriesId);
    if (images.isEmpty())
        images = data->getTempImagesList(seriesId);
    return images;
}

// Filters the stored and the temporary series lists by study, stored ones first. An empty study id
// gives an empty list, so that series without a study id are not taken for one study.
QList<Series> seriesOfStudy(const QString& studyId)
{
    QList<Series> result;
    if (studyId.isEmpty())
        return result;
    DataManager* data = DataManager::instance();
    QList<Series> all = data->getSeriesList();
    all += data->getTempSeriesList();
    for (const Series& series : all) {
        if (series.studyId == studyId)
            result.append(series);
    }
    return result;
}

} // namespace viewer3dpage

// ---------------------------------------------------------------------------------------------
// Construction and layout

Viewer3DPage::Viewer3DPage(QWidget* parent)
    : QWidget(parent)
{
    registerSeriesInfoMetaTypes();
    VolumeLoadWorker::registerMetaTypes();
    // Must exist before setupUI, which puts it in the view stack and connects its signals.
    m_mainView = new MainView(this);
    setupUI();
    loadPlugins();
}

// Tears down in order of dependence: the loader is stopped before anything it delivers to goes
// away, the plugins leave while the views still exist, and the data objects go last.
Viewer3DPage::~Viewer3DPage()
{
    closeProgressDialog();
    m_loader.stop(m_destroyWaitMs);
    unloadPlugins();
    // The views go with the page; cut them loose from the data first.
    if (m_mainView) {
        // Deleted by hand because Qt would delete this child only in the QWidget destructor, after
        // this body has already released the volume and the dataset.
        delete m_mainView;
        m_mainView = nullptr;
    }
    delete m_volume;
    m_volume = nullptr;
    delete m_dataset;
    m_dataset = nullptr;
    if (m_volumeData) {
        // Gives up the page's own reference; VTK frees the image data only when no other holder is
        // left.
        m_volumeData->UnRegister(nullptr);
        m_volumeData = nullptr;
    }
}

void Viewer3DPage::setupUI()
{
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }QLabel { background-color: "
                                 "transparent; }QGroupBox { background-color: %2; }QTabWidget::pane { "
                                 "background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL));
    m_mainLayout = new QHBoxLayout(this);
    m_mainLayout->setSpacing(0);
    m_mainLayout->setContentsMargins(0, 0, 0, 0);

    auto* central = new QWidget(this);
    central->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_centralLayout = new QVBoxLayout(central);
    m_centralLayout->setSpacing(0);
    m_centralLayout->setContentsMargins(0, 0, 0, 0);
    m_viewStack = new QStackedWidget(central);
    m_viewStack->addWidget(m_mainView);
    m_mainView->CreateStandardView();

    connect(m_mainView, &MainView::seriesDropped, this, &Viewer3DPage::onSeriesDropped);
    connect(m_mainView, &MainView::cprViewCreated, this, &Viewer3DPage::onCPRViewCreated);

    m_centralLayout->addWidget(m_viewStack);
    m_mainLayout->addWidget(central);
    m_viewStack->setCurrentIndex(0);
}

// ---------------------------------------------------------------------------------------------
// Volume loading and hand-over

QProgressDialog* Viewer3DPage::progressDialog() const
{
    return m_progressDialog.data();
}

// Turns false at the moment of cancelling, even though the worker may still be winding down; it
// does not tell whether the worker has ended.
bool Viewer3DPage::isLoading() const
{
    return !m_loadStopped.load();
}

void Viewer3DPage::closeProgressDialog()
{
    if (QProgressDialog* dialog = m_progressDialog.data()) {
        // Closing a QProgressDialog emits canceled, which would mark a load that ended normally as
        // cancelled by the user; with signals blocked the dialog goes quietly.
        dialog->blockSignals(true);
        dialog->reset();
        dialog->hide();
        dialog->close();
        dialog->deleteLater();
    }
    // The dialog itself is deleted later, from the event loop; clearing the pointer now makes the
    // progress handlers stop using it at once.
    m_progressDialog.clear();
}

// The study and series of the files being loaded, read from the first file's header.
void Viewer3DPage::readSeriesIdentity(const QString& filePath)
{
    DcmFileFormat file;
    const QByteArray path = QFile::encodeName(filePath);
    // The limit of 4096 bytes keeps longer values, such as pixel data, from being read into
    // memory; only the header is wanted here. If the file cannot be read, both ids keep their
    // former values.
    if (file.loadFile(path.constData(), EXS_Unknown, EGL_noChange, 4096).good()) {
        OFString study, series;
        DcmDataset* data = file.getDataset();
        if (data->findAndGetOFString(DCM_StudyInstanceUID, study).good()) {
            const QString id = QString::fromLatin1(study.c_str()).trimmed();
            // The list of failed series belongs to one study, so it is dropped as soon as a file
            // of another study is loaded.
            if (id != m_studyId)
                m_failedSeriesIds.clear();
            m_studyId = id;
        }
        if (data->findAndGetOFString(DCM_SeriesInstanceUID, series).good())
            m_currentSeriesId = QString::fromLatin1(series.c_str()).trimmed();
        logInfo(QStringLiteral("[Viewer3DPage] 加载数据: StudyID=%1, SeriesID=%2").arg(m_studyId, m_currentSeriesId));
    }
}

void Viewer3DPage::loadVolumeData(const QStringList& filePaths)
{
    if (filePaths.isEmpty())
        return;
    // The shown wrapper stays until the next volume is handed over: the views and modules
    // still hold it.

    VolumeLoadWorker* worker = createLoader(filePaths);
    m_loader.deliver(worker, &VolumeLoadWorker::progressUpdated, this,
                     [this](int current, int total) { onLoadingProgressUpdated(current, total); });
    m_loader.deliver(worker, &VolumeLoadWorker::progressMessage, this, [this](const QString& message) {
        if (!m_loadStopped.load() && m_progressDialog)
            m_progressDialog->setLabelText(message);
    });
    // The same text can arrive repeatedly during a load; it is listed once in the box shown at the
    // end.
    m_loader.deliver(worker, &VolumeLoadWorker::loadingWarning, this, [this](const QString& message) {
        if (!m_loadWarnings.contains(message))
            m_loadWarnings.append(message);
    });
    connect(worker, &VolumeLoadWorker::volumeDataReady, this, &Viewer3DPage::onVolumeDataReady);
    connect(worker, &VolumeLoadWorker::volumeListReady, this, &Viewer3DPage::onVolumeListReady);
    m_loader.deliver(worker, &VolumeLoadWorker::loadingFinished, this, [this] { onLoadingFinished(); });
    // The connections above are made before the launch, so no signal of the worker can be missed.
    m_loader.launch();

    // The worker is already reading the series; what the page needs besides is set up meanwhile
    // (queued progress reaches the dialog only once this returns to the event loop).
    auto* dialog = new QProgressDialog(QStringLiteral("正在加载DICOM图像，请稍候..."), QStringLiteral("取消加载"), 0,
                                       int(filePaths.size()), this);
    dialog->setWindowTitle(QStringLiteral("三维重建"));
    dialog->setWindowModality(Qt::WindowModal);
    // In milliseconds: a load that ends within two seconds closes the dialog before it was ever
    // shown.
    dialog->setMinimumDuration(2000);
    // With auto close and auto reset on, reaching the maximum would hide the dialog by itself;
    // here it stays until closeProgressDialog, since work can remain after the last slice is
    // counted.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setValue(0);
    dialog->setStyleSheet(QStringLiteral(
        "QProgressDialog { min-width: 400px; }QProgressBar { border: 2px solid grey; border-radius: 5px; "
        "text-align: center; height: 25px; }QProgressBar::chunk { background-color: #4CAF50; }"));
    m_progressDialog = dialog;

    // The flags are set before the stop is requested, so progress already queued is ignored and a
    // volume already on its way is dropped by the hand-over in createLoader.
    connect(dialog, &QProgressDialog::canceled, this, [this] {
        m_loadCancelled = true;
        m_loadStopped.store(true);
        if (m_progressDialog)
            m_progressDialog->setCancelButton(nullptr);
        m_loader.requestStop();
    });
    readSeriesIdentity(filePaths.first());
}

// Loads without a dialog, so the user has no way to cancel, and without reading the header, so
// m_studyId and m_currentSeriesId stay as they are. A failure still reaches onLoadingFailed,
// because createLoader connects it for both kinds of load.
void Viewer3DPage::loadVolumeDataSimplified(const QStringList& filePaths)
{
    if (filePaths.isEmpty())
        return;
    m_simplifiedLoad = true;
    VolumeLoadWorker* worker = createLoader(filePaths);
    // No dialog and no progress; the load still counts as over when the worker is done.
    m_loader.deliver(worker, &VolumeLoadWorker::loadingFinished, this, [this] {
        m_loadStopped.store(true);
        holdRenderView(false);
    });
    m_loader.launch();
}

// Resets the state of the load, ends the previous one and makes the connections both load
// functions need. The worker returned is not running yet: the caller adds its own connections and
// then calls launch on m_loader.
VolumeLoadWorker* Viewer3DPage::createLoader(const QStringList& filePaths)
{
    // A new load ends the previous one first.
    m_loadStopped.store(false);
    m_loadCancelled = false;
    m_volumeDroppedForCancel = false;
    closeProgressDialog();
    // Each way a load can end resumes the view again: onLoadingFinished, onLoadingFailed and the
    // simplified load's own handler.
    holdRenderView(true);
    auto* worker = new VolumeLoadWorker(filePaths);
    m_loader.begin(worker, &VolumeLoadWorker::loadVolume, &VolumeLoadWorker::loadingFinished, m_loadWaitMs);
    // Warnings are gathered per load; what an earlier one left must not appear in this one's box.
    m_loadWarnings.clear();
    prepareMaskOnLoaderThread(worker); // connected first: it runs before the hand-over is posted
    m_loader.deliverDataset(worker, &VolumeLoadWorker::volumeAndDatasetReady, this,
                            [this](vtkImageData* volumeData, DBDataset* dataset) {
                                // Cancelled after its last slice, before the volume arrived: as
                                // for a load the cancel stopped, nothing of it is shown.
                                if (m_loadCancelled) {
                                    // The dataset delivered here belongs to the page, so dropping
                                    // the volume means deleting it. The mark set next makes
                                    // onLoadingFinished treat the load as cancelled.
                                    delete dataset;
                                    m_volumeDroppedForCancel = true;
                                    return;
                                }
                                onVolumeAndDatasetReady(volumeData, dataset);
                            });
    m_loader.deliver(worker, &VolumeLoadWorker::loadingFailed, this,
                     [this](const QString& message) { onLoadingFailed(message); });
    return worker;
}

void Viewer3DPage::onLoadingProgressUpdated(int current, int total)
{
    // Progress can still be queued when the load is cancelled or its dialog is gone; it is ignored
    // then.
    if (m_loadStopped.load() || !m_progressDialog)
        return;
    QProgressDialog* dialog = m_progressDialog.data();
    dialog->setLabelText(QStringLiteral("正在加载DICOM图像... (%1/%2)").arg(current).arg(total));
    // Once shown, a modal progress dialog's setValue runs a nested event loop, in which the
    // load's end (and the dialog's deletion) would run inside this slot: move the bar itself.
    // setValue would also show the dialog early, from an estimate that takes the scan of the
    // files for slow decoding and so flashes it on loads of well under a second: the dialog's
    // own timer shows it once the load outlasts its minimum duration.
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    // The bar runs from 0 to the number of files given to the dialog, so the count goes in
    // unscaled: with 200 files, a current of 50 puts it at a quarter. The total reported by the
    // worker appears only in the label.
    if (bar)
        bar->setValue(current);
    else
        dialog->setValue(current);
}

// Does nothing while the main view, the 3D view or its render widget is missing. Calls need not
// come in pairs: a cancelled load resumes twice, in onLoadingFinished and again in
// onLoadingFailed, and a load started during another holds twice.
void Viewer3DPage::holdRenderView(bool hold)
{
    View3DWidget* view = m_mainView ? m_mainView->GetView3D() : nullptr;
    View3DWidgetBase* renderView = view ? view->GetRenderWidget() : nullptr;
    if (!renderView)
        return;
    if (hold)
        renderView->hold();
    else
        renderView->resume();
}

void Viewer3DPage::onLoadingFinished()
{
    m_loadStopped.store(true);
    holdRenderView(false);
    closeProgressDialog();
    // Reads the mark and clears it in one step, so the cancel is handled once. The message passed
    // on contains the words onLoadingFailed searches for, which leads to requestReturn instead of
    // an error box.
    if (std::exchange(m_volumeDroppedForCancel, false)) {
        onLoadingFailed(QStringLiteral("用户取消加载")); // as a load the cancel stopped ends
        return;
    }
    showLoadWarnings();
}

void Viewer3DPage::showLoadWarnings()
{
    if (m_loadWarnings.isEmpty())
        return;
    // Not modal: the views are already usable; the user reads it and closes it.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("加载提示"), m_loadWarnings.join(QLatin1Char('\n')),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("loadWarningBox"));
    box->setStyleSheet(GlobalStyles::dialogStyle());
    // No one keeps a pointer to the box after this function, so it has to delete itself when the
    // user closes it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    m_loadWarnings.clear();
}

void Viewer3DPage::onVolumeDataReady(vtkImageData*) {}
void Viewer3DPage::onVolumeListReady(QList<vtkImageData*>) {}


// ---------------------------------------------------------------------------------------------
// Series switching and load failures

void Viewer3DPage::onLoadingFailed(QString errorMessage)
{
    // A failure ends in one of three ways: a cancelled load asks to leave the page, a failure
    // behind a shown volume keeps that volume and restores its ids, and a failure with nothing
    // shown offers other series of the study.
    m_loadStopped.store(true);
    holdRenderView(false); // the shown volume's picture, behind the message
    QString currentName;
    if (m_currentModule)
        guarded(QStringLiteral("GetPluginName"), [&] { currentName = m_currentModule->GetPluginName(); });
    // Told before the ids are put back below, so the module receives the id of the series that
    // failed and not of the one still shown.
    if (currentName == QLatin1String("数据管理"))
        invokeOnModule(m_currentModule, "onSeriesSwitchFailed", Q_ARG(QString, m_currentSeriesId),
                       Q_ARG(QString, errorMessage));
    closeProgressDialog();
    // Cleared so that an onLoadingFinished arriving after the failure finds no warnings to show.
    m_loadWarnings.clear();
    // Ends the loading state that switchToSeries may have switched on; it is also sent when that
    // state was never set.
    if (m_currentModule)
        invokeSelectorLoading(false);
    // A cancel is recognised by its wording alone. Whoever reports one must keep one of these two
    // phrases in the message, or the user gets an error box for a load they stopped themselves.
    if (errorMessage.contains(QStringLiteral("用户取消")) || errorMessage.contains(QStringLiteral("取消加载"))) {
        Q_EMIT requestReturn();
        return;
    }
    if (m_volume && m_volumeData) {
        // The shown series stays; the ids name it again. The header read at the start of the
        // load named the failed series (perhaps of another study): kept, screenshots and raw
        // slices of the shown views would be staged under it, modules and the right panel would
        // be told a series that is not shown, and the next failure dialog would offer the series
        // of the failed one's study. The failed series is remembered as the failure dialog
        // remembers it, so that it is not offered again for the shown study.
        const QString failed = m_currentSeriesId;
        // At this point m_studyId still names the study of the failed series, so this comparison
        // has to come before the two assignments below.
        if (!failed.isEmpty() && !m_failedSeriesIds.contains(failed) && m_studyId == m_shownStudyId)
            m_failedSeriesIds.append(failed);
        m_currentSeriesId = m_shownSeriesId;
        m_studyId = m_shownStudyId;
        // The box runs its own event loop while it is open; the ids are already restored, so
        // whatever runs meanwhile sees the series that is shown.
        QMessageBox box(QMessageBox::Warning, QStringLiteral("加载失败"), QStringLiteral("新序列加载失败"), QMessageBox::Ok,
                        this);
        box.setInformativeText(QStringLiteral("原因：%1\n\n已恢复到之前的数据。").arg(errorMessage));
        box.setStyleSheet(GlobalStyles::dialogStyle());
        box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
        box.exec();
        logWarning(QStringLiteral("[Viewer3DPage] 加载失败但保持当前数据: %1").arg(errorMessage));
        return;
    }
    logWarning(QStringLiteral("[Viewer3DPage] 加载失败且无历史数据，显示选择对话框: %1").arg(errorMessage));
    showLoadFailureDialog(errorMessage);
}

bool Viewer3DPage::checkSeriesReconstructability(const QString& seriesId, QString& reason)
{
    return ReconstructabilityChecker::isReconstructable(seriesId, reason);
}

// Runs the check on each series of the current study and discards the reasons. An empty study id
// gives an empty list.
QList<QString> Viewer3DPage::getReconstructableSeriesInStudy() const
{
    QList<QString> ids;
    for (const Series& series : seriesOfStudy(m_studyId)) {
        QString reason;
        if (ReconstructabilityChecker::isReconstructable(series.seriesId, reason))
            ids.append(series.seriesId);
    }
    return ids;
}

// Collects failures so that the user is not sent back to a series that has just failed. With
// buildable series A, B and C and nothing shown, a failure of A offers B and C; if B is chosen and
// fails too, only C is left; after C the box reports that there is no other and the page asks to
// return.
void Viewer3DPage::showLoadFailureDialog(const QString& reason)
{
    if (!m_currentSeriesId.isEmpty() && !m_failedSeriesIds.contains(m_currentSeriesId))
        m_failedSeriesIds.append(m_currentSeriesId);
    QList<QString> candidates = getReconstructableSeriesInStudy();
    for (const QString& failed : std::as_const(m_failedSeriesIds))
        candidates.removeAll(failed);

    QMessageBox box(QMessageBox::Warning, QStringLiteral("3D重建失败"), QStringLiteral("无法加载当前序列进行3D重建"),
                    QMessageBox::NoButton, this);
    box.setStyleSheet(GlobalStyles::dialogStyle());
    box.setWindowFlags(box.windowFlags() | Qt::WindowStaysOnTopHint);
    // The signal is sent from the event loop, after this function has returned and the box on its
    // stack is gone, so a receiver is free to take the page down.
    auto returnLater = [this] { QTimer::singleShot(0, this, &Viewer3DPage::requestReturn); };
    if (!candidates.isEmpty()) {
        box.setInformativeText(QStringLiteral("原因：%1\n\n当前检查还有 %2 个可重建序列，是否选择其他序列？")
                                   .arg(reason)
                                   .arg(candidates.size()));
        QPushButton* choose = box.addButton(QStringLiteral("选择其他序列"), QMessageBox::ActionRole);
        box.addButton(QStringLiteral("返回"), QMessageBox::RejectRole);
        box.exec();
        // Closing the box or choosing to return skips this branch, and a selection dialog left
        // without a choice gives an empty id; both end in the delayed return below.
        if (box.clickedButton() == choose) {
            const QString id = showSeriesSelectionDialog(candidates);
            if (!id.isEmpty()) {
                logInfo(QStringLiteral("[Viewer3DPage] 用户选择其他序列: %1").arg(id));
                onSeriesSwitchRequested(id, false);
                return;
            }
        }
        returnLater();
        return;
    }
    box.setInformativeText(QStringLiteral("原因：%1\n\n当前检查无其他可重建序列。").arg(reason));
    box.addButton(QMessageBox::Ok);
    box.exec();
    returnLater();
}

// Returns the id of the chosen series, or an empty string when there is nothing to choose from or
// the dialog is dismissed. Blocks until the user has answered.
QString Viewer3DPage::showSeriesSelectionDialog(const QList<QString>& seriesIds)
{
    if (seriesIds.isEmpty())
        return QString();
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("seriesSelectionDialog"));
    dialog.setWindowTitle(QStringLiteral("选择3D重建序列"));
    const QSize size(scaled(450, 380), scaled(350, 300));
    dialog.setMinimumSize(size);
    dialog.resize(size);
    const QString comboStyle =
        QStringLiteral("QComboBox {    background-color: %1;    color: white;    border: 1px solid %2;    "
                       "border-radius: 6px;    padding: 8px 12px;    font-size: 13px;}QComboBox:hover {    border: 1px "
                       "solid %3;}QComboBox::drop-down {    border: none;    width: 20px;}QComboBox "
                       "QAbstractItemView {    background-color: %1;    color: white;    selection-background-color: "
                       "%3;    border: 1px solid %2;}")
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK, GlobalStyles::COLOR_ACCENT_BLUE);
    // Every arg call fills the lowest numbered placeholders still open, so the calls must follow
    // the order from %1 to %8; those with two arguments fill two at once, such as %2 and %3.
    const QString listStyle =
        QStringLiteral("QLabel { color: white; font-size: %1px; }QListWidget {    background-color: %2;    color: "
                       "white;    border: 1px solid %3;    border-radius: 8px;    font-size: %4px;    outline: "
                       "none;}QListWidget::item {    padding: 10px 15px;    border-bottom: 1px solid %5;    "
                       "min-height: %6px;}QListWidget::item:selected {    background-color: %7;    color: "
                       "white;}QListWidget::item:hover {    background-color: %8;}")
            .arg(scaled(15, 13))
            .arg(GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_DARK)
            .arg(scaled(14, 12))
            .arg(GlobalStyles::COLOR_BORDER_DARK)
            .arg(scaled(40, 36))
            .arg(GlobalStyles::COLOR_ACCENT_BLUE, GlobalStyles::COLOR_BG_INPUT);
    // The dialog's own rules come last, so they win over shared ones of equal specificity.
    dialog.setStyleSheet(GlobalStyles::dialogStyle() + GlobalStyles::darkButtonStyle() + comboStyle + listStyle);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(scaled(25, 20), scaled(25, 20), scaled(25, 20), scaled(15, 12));
    layout->setSpacing(scaled(15, 12));
    auto* label = new QLabel(QStringLiteral("该检查包含多个可重建序列，请选择\n要进行3D重建的序列:"), &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumHeight(scaled(180, 150));
    list->setAlternatingRowColors(false);
    layout->addWidget(list, 1);

    DataManager* data = DataManager::instance();
    QList<Series> all = data->getSeriesList();
    all += data->getTempSeriesList();
    // The label is the series description, or the series number when there is none. An id found in
    // neither list is shown as it stands with a count of 0. The search stops at the first match,
    // so a stored series is preferred to a temporary one with the same id.
    for (const QString& id : seriesIds) {
        QString name = id;
        int count = 0;
        for (const Series& series : std::as_const(all)) {
            if (series.seriesId != id)
                continue;
            name = !series.seriesDescription.isEmpty() ? series.seriesDescription
                                                       : QStringLiteral("序列 %1").arg(series.seriesNumber);
            count = imagesOfSeries(id).size();
            break;
        }
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2层)").arg(name).arg(count), list);
        // The visible text need not be unique, so the id travels with the item and is read back
        // from there after the dialog closes.
        item->setData(Qt::UserRole, id);
    }
    // Selecting the first row means that confirming at once already returns a series.
    list->setCurrentRow(0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // Left with its placeholders open, and filled once per button below with its colour, minimum
    // height and hover colour.
    const QString buttonStyle =
        QStringLiteral("QPushButton {    background-color: %1;    color: white;    border: none;    border-radius: "
                       "6px;    padding: 4px 12px;    font-size: 13px;    min-height: %2px;    min-width: "
                       "60px;}QPushButton:hover {    background-color: %3;}QPushButton:!enabled {    color: rgb(120, "
                       "120, 120);}");
    auto* cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    auto* ok = new QPushButton(QStringLiteral("确定"), &dialog);
    const QSize buttonSize(scaled(90, 80), scaled(36, 32));
    cancel->setMinimumSize(buttonSize);
    ok->setMinimumSize(buttonSize);
    cancel->setStyleSheet(buttonStyle.arg(GlobalStyles::COLOR_BG_INPUT).arg(scaled(30, 26)).arg(GlobalStyles::COLOR_BORDER_LIGHT));
    ok->setStyleSheet(buttonStyle.arg(GlobalStyles::COLOR_ACCENT_BLUE).arg(scaled(30, 26)).arg(GlobalStyles::COLOR_ACCENT_HOVER));
    ok->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addSpacing(scaled(8, 6));
    buttons->addWidget(ok);
    layout->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    // A double click also makes its item the current one, so accepting here returns the row that
    // was clicked.
    connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    QListWidgetItem* current = list->currentItem();
    return current ? current->data(Qt::UserRole).toString() : QString();
}

static void showNotBuildable(QWidget* parent, const QString& reason)
{
    QMessageBox box(QMessageBox::Warning, QStringLiteral("无法切换序列"), QStringLiteral("该序列不支持3D重建"), QMessageBox::Ok,
                    parent);
    box.setInformativeText(QStringLiteral("原因：%1\n\n请选择其他序列进行3D重建。").arg(reason));
    box.setStyleSheet(GlobalStyles::dialogStyle());
    box.exec();
}

// Keeps the order of the images; the first path matters, since loadVolumeData reads the study and
// series ids from that file.
static QStringList filePathsOf(const QList<Images>& images)
{
    QStringList paths;
    paths.reserve(images.size());
    for (const Images& image : images)
        paths.append(image.filePath);
    return paths;
}

// Checks first and loads only a series that passes; a refused one leaves the shown volume, the ids
// and a running load untouched. The second argument is ignored.
void Viewer3DPage::onSeriesSwitchRequested(QString seriesId, bool)
{
    QString reason;
    if (!checkSeriesReconstructability(seriesId, reason)) {
        showNotBuildable(this, reason);
        logWarning(QStringLiteral("[Viewer3DPage] 阻止切换到不可重建序列: %1 (原因: %2)").arg(seriesId, reason));
        return;
    }
    switchToSeries(seriesId, false);
}

// Skips the check and its message box and puts the module's selector in its loading state; a
// series that turns out not to load is handled by onLoadingFailed.
void Viewer3DPage::onSeriesSwitchRequestedFast(QString seriesId, bool)
{
    switchToSeries(seriesId, true);
}

void Viewer3DPage::switchToSeries(const QString& seriesId, bool selectorLoading)
{
    const QList<Images> images = imagesOfSeries(seriesId);
    // Left before anything is changed: a series without images does not stop a load in progress.
    if (images.isEmpty()) {
        logWarning(QStringLiteral("[Viewer3DPage] 序列 %1 无图像数据").arg(seriesId));
        return;
    }
    if (selectorLoading && m_currentModule)
        invokeSelectorLoading(true);
    loadVolumeData(filePathsOf(images));
    // Set after the call because loadVolumeData writes the id from the first file's header into
    // the same field; the id that was asked for has to win, as the lists of series are searched by
    // it.
    m_currentSeriesId = seriesId;
}

// Handles a series dropped on the main view. Unlike onSeriesSwitchRequested it also ignores an
// empty id, without a message.
void Viewer3DPage::onSeriesDropped(QString seriesId)
{
    if (seriesId.isEmpty())
        return;
    // Checked once: the switch below does not check again.
    QString reason;
    if (checkSeriesReconstructability(seriesId, reason)) {
        switchToSeries(seriesId, false);
        return;
    }
    showNotBuildable(this, reason);
    logWarning(QStringLiteral("[Viewer3DPage] 阻止拖放不可重建序列: %1 (原因: %2)").arg(seriesId, reason));
}
