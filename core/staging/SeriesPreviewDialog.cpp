#include "SeriesPreviewDialog.h"

#include "database/DataManager.h"
#include "database/ThumbnailManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

SeriesPreviewDialog::SeriesPreviewDialog(const QString& seriesId, const QString& currentSeriesId,
                                         QWidget* parent)
    : QDialog(parent)
    , m_seriesId(seriesId)
{
    setWindowTitle(QStringLiteral("序列预览"));
    auto* layout = new QVBoxLayout(this);
    m_picture = new QLabel(this);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setMinimumSize(256, 256);
    layout->addWidget(m_picture, 1);

    QString caption = seriesId;
    DataManager* data = DataManager::instance();
    QList<Images> images = data->getImagesList(seriesId);
    if (images.isEmpty())
        images = data->getTempImagesList(seriesId);
    if (!images.isEmpty()) {
        const Images& middle = images.at(images.size() / 2);
        caption = QStringLiteral("%1 - %2 - %3张图像")
                      .arg(middle.seriesDescription, middle.modality)
                      .arg(images.size());
        if (ThumbnailManager* thumbnails = data->getThumbnailManager())
            m_picture->setPixmap(thumbnails->getThumbnail(middle.filePath, QSize(256, 256)));
    }
    auto* text = new QLabel(caption, this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);

    auto* buttons = new QHBoxLayout;
    auto* switchButton = new QPushButton(QStringLiteral("切换到此序列"), this);
    switchButton->setEnabled(!seriesId.isEmpty() && seriesId != currentSeriesId);
    auto* closeButton = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addStretch(1);
    buttons->addWidget(switchButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
    connect(switchButton, &QPushButton::clicked, this, [this] {
        Q_EMIT seriesSwitchRequested(m_seriesId);
        accept();
    });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

SeriesPreviewDialog::~SeriesPreviewDialog() = default;
