// Viewer2DPage: handing a series to the 3D page. The candidate is the active slot's series
// (else the page's own); when it cannot be built into a volume the user picks another series of
// the study that can. The 3D page gets the files of every image record of the series, in record
// order.
#include "Viewer2DPage.h"

#include "Main2DView.h"
#include "SeriesViewContainer.h"
#include "Viewer2DLog.h"

#include "data/DBDataset.h"
#include "data/ReconstructabilityChecker.h"
#include "foundation/GlobalStyles.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using Viewer2DLog::write;

// Decides which series can be rebuilt in 3D, keeps the 3D button in step with that, and sends the
// chosen series' file paths out through switchTo3DViewPage. The button's state and the click
// handler ask the same questions in the same order: is the page's own stack filled, does the
// candidate pass ReconstructabilityChecker, does another series in m_studySeries pass. A change to
// one of the two has to be made in the other, or the tool tip promises something the click does
// not do. The preview functions at the end share only the imageRecords lookup with the rest.
QString Viewer2DPage::view3DCandidateSeries() const
{
    SeriesViewContainer* c = m_main2DView ? m_main2DView->getActiveContainer() : nullptr;
    return c && !c->getSeriesId().isEmpty() ? c->getSeriesId() : m_currentSeriesId;
}

// Callers choose the fallback to suit their text: the button's tool tip passes a fixed phrase,
// while the selection dialog passes the id itself, so an unlisted series still gets a row that can
// be told apart.
QString Viewer2DPage::seriesDisplayName(const QString& seriesId, const QString& fallback) const
{
    for (const Series& s : m_studySeries) {
        if (s.seriesId == seriesId)
            return s.seriesDescription.isEmpty() ? QStringLiteral("序列 %1").arg(s.seriesNumber) : s.seriesDescription;
    }
    return fallback;
}

// Runs the checker once per listed series on the calling thread and keeps the order of
// m_studySeries: if the first and third of three series pass, the result holds those two ids in
// that order. The reasons of the failing ones are dropped.
QStringList Viewer2DPage::getReconstructableSeriesInStudy()
{
    QStringList ids;
    for (const Series& s : std::as_const(m_studySeries)) {
        QString reason;
        if (ReconstructabilityChecker::isReconstructable(s.seriesId, reason))
            ids.append(s.seriesId);
    }
    return ids;
}

// Fills the reason itself when there is no candidate, since the checker then has no series to
// judge; otherwise the text comes from the checker. Callers here read it only after a false
// result.
bool Viewer2DPage::checkCurrentSeriesReconstructability(QString& reason)
{
    const QString candidate = view3DCandidateSeries();
    if (candidate.isEmpty()) {
        reason = QStringLiteral("未加载任何序列");
        return false;
    }
    return ReconstructabilityChecker::isReconstructable(candidate, reason);
}

void Viewer2DPage::update3DButtonState()
{
    if (!m_view3DButton)
        return;
    // Same test as at the top of onView3DButtonClicked. It comes before the checker, so without a
    // loaded page series neither the candidate nor the rest of the study is examined.
    if (!m_slicer || m_filePaths.isEmpty()) {
        m_view3DButton->setEnabled(false);
        m_view3DButton->setToolTip(QStringLiteral("请先加载一个有效的DICOM序列"));
        return;
    }
    QString reason;
    if (checkCurrentSeriesReconstructability(reason)) {
        // The series the button would open (the active slot's) is the one named and counted.
        const QString candidate = view3DCandidateSeries();
        // The worker load's series is counted from the path list the page already holds; a series
        // shown by a slot load is not in that list, so its image records are counted instead.
        const qsizetype layers = candidate == m_pageLoadSeriesId ? m_filePaths.size() : imageRecords(candidate).size();
        m_view3DButton->setEnabled(true);
        m_view3DButton->setToolTip(QStringLiteral("以「%1」启动3D重建 (%2层)")
                                       .arg(seriesDisplayName(candidate, QStringLiteral("当前序列")))
                                       .arg(layers));
        return;
    }
    // The button stays enabled for an unsuitable candidate as long as another series passes,
    // because the click then leads to the selection dialog. With two such series the tip gives the
    // reason for the current one and offers 2 others.
    const QStringList others = getReconstructableSeriesInStudy();
    if (!others.isEmpty()) {
        m_view3DButton->setEnabled(true);
        m_view3DButton->setToolTip(
            QStringLiteral("当前序列不支持3D重建(%1)\n点击选择其他%2个可重建序列").arg(reason).arg(others.size()));
        return;
    }
    m_view3DButton->setEnabled(false);
    m_view3DButton->setToolTip(QStringLiteral("当前检查无可3D重建序列\n原因: %1").arg(reason));
}

// The caller supplies both texts, so one routine serves the direct start and the start from the
// dialog. logText needs two placeholders: %1 takes the series id and %2 the number of files.
bool Viewer2DPage::emitSeriesTo3D(const QString& seriesId, const QString& missingText, const QString& logText)
{
    const QList<Images> records = imageRecords(seriesId);
    // A series can pass the check and still have no image records here; the user is told, and the
    // signal is not sent with an empty list.
    if (records.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), missingText, QMessageBox::Ok);
        return false;
    }
    QStringList paths;
    paths.reserve(records.size());
    for (const Images& record : records)
        paths.append(record.filePath);
    write(LogManager::Info, logText.arg(seriesId).arg(paths.size()));
    Q_EMIT switchTo3DViewPage(paths);
    return true;
}

void Viewer2DPage::onView3DButtonClicked()
{
    if (!m_slicer || m_filePaths.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("警告"), QStringLiteral("请先加载一个有效的DICOM序列！"), QMessageBox::Ok);
        return;
    }
    const QString candidate = view3DCandidateSeries();
    QString reason;
    // The check is run again at the click instead of relying on the button's state, since the
    // active slot may have changed after that state was last worked out.
    if (ReconstructabilityChecker::isReconstructable(candidate, reason)) {
        emitSeriesTo3D(candidate, QStringLiteral("无法获取当前序列的图像数据"),
                       QStringLiteral("[Viewer2DPage] 以当前序列启动3D重建: %1 (%2层)"));
        return;
    }
    // getReconstructableSeriesInStudy uses a reason of its own for each series, so the text shown
    // below still speaks of the candidate that failed above.
    const QStringList others = getReconstructableSeriesInStudy();
    if (others.isEmpty()) {
        QMessageBox::information(this, QStringLiteral("提示"),
                                 QStringLiteral("当前检查无可3D重建的序列\n\n原因: %1").arg(reason), QMessageBox::Ok);
        return;
    }
    // An empty id means the dialog was cancelled; nothing is sent and no message follows.
    const QString chosen = showSeriesSelectionForView3D(others);
    if (chosen.isEmpty())
        return;
    emitSeriesTo3D(chosen, QStringLiteral("无法获取所选序列的图像数据"),
                   QStringLiteral("[Viewer2DPage] 以选中序列启动3D重建: %1 (%2层)"));
}

// Modal: returns the id of the chosen series, or an empty string when the list is empty or the
// dialog is dismissed. The dialog lives on the stack and its widgets are its children, so they end
// with it on return.
QString Viewer2DPage::showSeriesSelectionForView3D(const QStringList& seriesIds)
{
    if (seriesIds.isEmpty())
        return QString();
    const auto s = [](int size, int minimum) { return GlobalStyles::getScaledSize(size, minimum); };
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("view3DSeriesChoice"));
    dialog.setWindowTitle(QStringLiteral("选择3D重建序列"));
    dialog.setMinimumSize(s(450, 380), s(350, 300));
    dialog.resize(s(450, 380), s(350, 300));
    dialog.setStyleSheet(
        QStringLiteral("QDialog { background-color: %1; }"
                       "QLabel { color: white; font-size: 14px; }"
                       "QListWidget { background-color: %2; color: white; border: 1px solid %3; border-radius: 6px; }"
                       "QListWidget::item { padding: 6px; }"
                       "QListWidget::item:selected { background-color: %4; }")
            .arg(GlobalStyles::COLOR_BG_DARK, GlobalStyles::COLOR_BG_PANEL, GlobalStyles::COLOR_BORDER_LIGHT,
                 GlobalStyles::COLOR_ACCENT_BLUE)
        + GlobalStyles::darkButtonStyle());
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(QStringLiteral("该检查包含多个可重建序列，请选择\n要进行3D重建的序列:"), &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* list = new QListWidget(&dialog);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAlternatingRowColors(false);
    list->setMinimumHeight(s(180, 150));
    for (const QString& id : seriesIds) {
        bool known = false;
        for (const Series& series : std::as_const(m_studySeries))
            known = known || series.seriesId == id;
        // An id that is not in m_studySeries is listed with 0 layers, without looking up its
        // records.
        const int count = known ? int(imageRecords(id).size()) : 0;
        auto* item = new QListWidgetItem(QStringLiteral("%1 (%2层)").arg(seriesDisplayName(id, id)).arg(count), list);
        // The id travels with the row because the visible text is a description and a count, which
        // two series may share.
        item->setData(Qt::UserRole, id);
    }
    // With the first row preselected, the default button gives a result at once, without a click
    // in the list.
    list->setCurrentRow(0);
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    auto* cancel = new QPushButton(QStringLiteral("取消"), &dialog);
    auto* ok = new QPushButton(QStringLiteral("确定"), &dialog);
    for (QPushButton* button : {cancel, ok})
        button->setMinimumSize(s(90, 80), s(36, 32));
    ok->setDefault(true);
    row->addStretch();
    row->addWidget(cancel);
    row->addSpacing(s(8, 6));
    row->addWidget(ok);
    layout->addLayout(row);
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
    // The current row is read after exec() returns, while the dialog and its list still exist; a
    // double click counts as acceptance of the row it hit.
    if (dialog.exec() != QDialog::Accepted || !list->currentItem())
        return QString();
    return list->currentItem()->data(Qt::UserRole).toString();
}

// Returns a QImage and not a QPixmap, because a QPixmap belongs to the GUI thread while this may
// run on a worker.
QImage Viewer2DPage::previewOfFile(const QString& filePath)
{
    const QImage image = DBDataset::GenerateQImageFromDicom(filePath, -1, -1, false);
    if (image.isNull())
        return QImage();
    // The longer side becomes 60: a 512 x 256 picture gives 60 x 30, and a picture smaller than
    // the box is enlarged to fit it.
    return image.scaled(60, 60, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// Uses the first record of the series only. It makes a QPixmap, so unlike previewOfFile it has to
// be called on the GUI thread. The result is null when there are no records or the file does not
// decode.
QPixmap Viewer2DPage::generatePreviewImage(const QString& seriesId)
{
    const QList<Images> records = imageRecords(seriesId);
    if (records.isEmpty())
        return QPixmap();
    return QPixmap::fromImage(previewOfFile(records.first().filePath));
}
