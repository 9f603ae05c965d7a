#include "Sidelist2D.h"

#include "database/DataManager.h"
#include "foundation/GlobalStyles.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QSet>
#include <QVBoxLayout>

namespace {

const char* const kSeriesMime = "application/x-series-id";

// A list whose drags carry the series id as UTF-8.
class SeriesDragList : public QListWidget
{
public:
    using QListWidget::QListWidget;

protected:
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override
    {
        if (items.isEmpty())
            return nullptr;
        auto* data = new QMimeData;
        data->setData(QString::fromLatin1(kSeriesMime), items.first()->data(Qt::UserRole).toString().toUtf8());
        return data;
    }
    QStringList mimeTypes() const override { return {QString::fromLatin1(kSeriesMime)}; }
};

} // namespace

Sidelist2D::Sidelist2D(QWidget* parent) : QWidget(parent)
{
    setFixedWidth(GlobalStyles::getScaledSize(220, 180));
    setStyleSheet(QStringLiteral("QWidget { background-color: %1; color: white; }"
                                 "QListWidget { border: none; }"
                                 "QListWidget::item:selected { background-color: %2; }")
                      .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_ACCENT_BLUE));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("序列列表"), this);
    layout->addWidget(title);
    m_list = new SeriesDragList(this);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setDragEnabled(true);
    m_list->setDragDropMode(QAbstractItemView::DragOnly);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(m_list, 1);
    m_stagedLabel = new QLabel(this);
    layout->addWidget(m_stagedLabel);
    updateStagedLabel();

    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item)
            Q_EMIT seriesSelected(item->data(Qt::UserRole).toString());
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, &Sidelist2D::showContextMenu);
}

Sidelist2D::~Sidelist2D() = default;

void Sidelist2D::setStudyId(const QString& studyId)
{
    m_studyId = studyId;
    const QSignalBlocker blocker(m_list);
    m_list->clear();
    DataManager* data = DataManager::instance();
    QSet<QString> seen;
    const QList<Series> all = data->getTempSeriesList() + data->getSeriesList();
    for (const Series& series : all) {
        if (series.studyId != studyId || seen.contains(series.seriesId))
            continue;
        seen.insert(series.seriesId);
        const QString name = !series.seriesDescription.isEmpty() ? series.seriesDescription
                             : !series.seriesNumber.isEmpty()     ? QStringLiteral("序列 %1").arg(series.seriesNumber)
                                                                  : series.seriesId;
        auto* item = new QListWidgetItem(QStringLiteral("%1\n%2").arg(name, series.modality), m_list);
        item->setData(Qt::UserRole, series.seriesId);
    }
    setCurrentSeriesId(m_currentSeriesId);
}

void Sidelist2D::setCurrentSeriesId(const QString& seriesId)
{
    m_currentSeriesId = seriesId;
    const QSignalBlocker blocker(m_list);
    m_list->clearSelection();
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->data(Qt::UserRole).toString() == seriesId) {
            m_list->setCurrentRow(i);
            break;
        }
    }
}

void Sidelist2D::clearCurrentSeriesSelection()
{
    m_currentSeriesId.clear();
    const QSignalBlocker blocker(m_list);
    m_list->clearSelection();
}

void Sidelist2D::addStoredImage(const QImage& image, const QString& seriesId, const QString& description)
{
    StagedImage staged;
    staged.image = image;
    staged.width = image.width();
    staged.height = image.height();
    staged.seriesId = seriesId;
    staged.description = description;
    m_staged.append(staged);
    updateStagedLabel();
}

void Sidelist2D::addStoredRawImage(const QList<short>& pixelData, int width, int height, double windowWidth,
                                   double windowCenter, const QString& imagePosition, const QString& imageOrientation,
                                   const QString& pixelSpacing, double sliceThickness, const QString& modality,
                                   const QString& studyInstanceUID, const QString& sourceSeries,
                                   const QString& description)
{
    Q_UNUSED(windowWidth);
    Q_UNUSED(windowCenter);
    Q_UNUSED(imagePosition);
    Q_UNUSED(imageOrientation);
    Q_UNUSED(pixelSpacing);
    Q_UNUSED(sliceThickness);
    Q_UNUSED(modality);
    Q_UNUSED(studyInstanceUID);
    StagedImage staged;
    staged.pixelData = pixelData;
    staged.width = width;
    staged.height = height;
    staged.seriesId = sourceSeries;
    staged.description = description;
    staged.raw = true;
    m_staged.append(staged);
    updateStagedLabel();
}

bool Sidelist2D::promptHandleStorageOnClose()
{
    const auto answer = QMessageBox::question(
        this, QStringLiteral("暂存图像"),
        QStringLiteral("暂存区有 %1 张未保存的图像，它们会保留在暂存区。\n确定要离开吗？").arg(m_staged.size()),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    return answer == QMessageBox::Yes;
}

void Sidelist2D::showContextMenu(const QPoint& pos)
{
    QListWidgetItem* item = m_list->itemAt(pos);
    QMenu menu(this);
    QAction* preview = item ? menu.addAction(QStringLiteral("预览序列")) : nullptr;
    QStringList selected;
    for (QListWidgetItem* each : m_list->selectedItems())
        selected.append(each->data(Qt::UserRole).toString());
    QAction* compare = selected.size() >= 2 ? menu.addAction(QStringLiteral("多序列对比")) : nullptr;
    if (menu.isEmpty())
        return;
    QAction* chosen = menu.exec(m_list->viewport()->mapToGlobal(pos));
    if (chosen && chosen == preview)
        Q_EMIT seriesPreviewRequested(item->data(Qt::UserRole).toString());
    else if (chosen && chosen == compare)
        Q_EMIT multiSeriesCompareRequested(selected);
}

void Sidelist2D::updateStagedLabel()
{
    m_stagedLabel->setText(QStringLiteral("暂存图像: %1").arg(m_staged.size()));
}
