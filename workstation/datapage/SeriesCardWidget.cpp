/*
 * Builds one fixed-height card per series and keeps its labels, bar and buttons in step with what
 * it is told. The constructor makes the widgets once; later calls change their text, colour and
 * visibility. setSeriesInfo comes first, because the button signals, updateMaskProgress and
 * loadThumbnail work from the seriesId it stores. setStatus then picks the texts and buttons for
 * the stage of work, and updateMaskProgress reads that stored status together with the
 * segmentation data to set the percentage. Clicks leave the card as signals that carry the series
 * ID.
 */
#include "SeriesCardWidget.h"

#include "storage/MaskFolderStore.h"
#include "storage/QuorvelDataManager.h"

#include "database/DataManager.h"
#include "database/Series.h"
#include "database/ThumbnailManager.h"
#include "foundation/GlobalStyles.h"

#include <QAction>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOption>
#include <QVBoxLayout>

namespace {

const QString kBlueButton = QStringLiteral(
    "QPushButton { background-color: #3498DB; color: white; border: none; border-radius: 4px; font-size: 11px; "
    "padding: 2px 6px; }QPushButton:hover { background-color: #2980B9; }");
const QString kGreenButton = QStringLiteral(
    "QPushButton { background-color: #2ECC71; color: white; border: none; border-radius: 4px; font-size: 11px; "
    "padding: 2px 6px; }QPushButton:hover { background-color: #27AE60; }");
const QString kOrangeButton = QStringLiteral(
    "QPushButton { background-color: #E67E22; color: white; border: none; border-radius: 4px; font-size: 11px; "
    "padding: 2px 6px; }QPushButton:hover { background-color: #D35400; }");
// The %1 is the colour of the filled part. Call arg() on it before use: blue comes from the
// constructor, and showFinished puts in the colour of the status text.
const QString kBarStyle = QStringLiteral(
    "QProgressBar { background-color: #2C2E43; border-radius: 3px; border: none; }"
    "QProgressBar::chunk { background-color: %1; border-radius: 3px; }");
const QString kStatusStyle = QStringLiteral("QLabel { color: %1; font-size: 11px; font-weight: bold; }");
// The plain rule has to stay first, with the hover and pressed rules after it: the constructor
// cuts this string at its first closing brace to add a border for the menu button.
const QString kBarButton = QStringLiteral(
    "QPushButton { background-color: transparent; color: white; border: none; font-size: 11px; }"
    "QPushButton:hover { background-color: rgba(255, 255, 255, 0.15); }"
    "QPushButton:pressed { background-color: rgba(255, 255, 255, 0.25); }");

QIcon triangleIcon()
{
    QPixmap pixmap(12, 12);
    // A new pixmap has undefined contents, so it is cleared before the triangle is drawn over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Corners (2,4), (10,4) and (6,9) give a triangle 8 wide and 5 high that points down, with a
    // small margin inside the 12 by 12 pixmap.
    path.moveTo(2, 4);
    path.lineTo(10, 4);
    path.lineTo(6, 9);
    path.closeSubpath();
    painter.fillPath(path, Qt::white);
    return QIcon(pixmap);
}

} // namespace

SeriesCardWidget::SeriesCardWidget(QWidget* parent) : QWidget(parent)
{
    setMinimumWidth(200);
    setFixedHeight(310);
    // Makes Qt repaint the card when the mouse enters or leaves; without it the :hover background
    // below might not show up or go away in time.
    setAttribute(Qt::WA_Hover);
    setStyleSheet(QStringLiteral("SeriesCardWidget { background-color: %1; border-radius: 6px; }"
                                 "SeriesCardWidget:hover { background-color: %2; }"
                                 // The page's dark widget background must not box the texts.
                                 "QLabel { background-color: transparent; }")
                      .arg(GlobalStyles::COLOR_BG_SIDEBAR, GlobalStyles::COLOR_BG_INPUT));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(3);

    auto* thumbArea = new QWidget(this);
    // Among the rows of the card this one has the stretch factor, so it takes the height the
    // others leave within the fixed 310 pixels. When setStatus hides the bar and the mask line,
    // the picture area grows; 130 is its lower limit.
    thumbArea->setMinimumHeight(130);
    thumbArea->setStyleSheet(QStringLiteral("QWidget { background: transparent; }"));
    auto* thumbLayout = new QVBoxLayout(thumbArea);
    thumbLayout->setContentsMargins(0, 0, 0, 0);
    thumbLayout->setSpacing(0);
    auto* badgeRow = new QHBoxLayout;
    badgeRow->addStretch();
    exportedBadge = new QLabel(QStringLiteral("已导出"), thumbArea);
    exportedBadge->setFixedHeight(16);
    exportedBadge->setStyleSheet(QStringLiteral("QLabel { background-color: #27AE60; color: white; font-size: 9px; "
                                                "font-weight: bold; border-radius: 3px; padding: 1px 5px; }"));
    exportedBadge->hide();
    badgeRow->addWidget(exportedBadge);
    thumbLayout->addLayout(badgeRow);
    thumbnailLabel = new QLabel(QStringLiteral("无预览"), thumbArea);
    thumbnailLabel->setAlignment(Qt::AlignCenter);
    thumbnailLabel->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border-radius: 4px; color: #888; font-size: 12px; }")
                                      .arg(GlobalStyles::COLOR_BG_PANEL));
    // With the Ignored policy the size of the pixmap has no say in the layout. Otherwise a label
    // that shows a picture scaled to its own size would hold on to that size and push the card's
    // other rows.
    thumbnailLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    thumbLayout->addWidget(thumbnailLabel, 1);
    layout->addWidget(thumbArea, 1);

    titleLabel = new QLabel(this);
    titleLabel->setWordWrap(true);
    titleLabel->setStyleSheet(QStringLiteral("QLabel { color: white; font-size: 12px; font-weight: bold; }"));
    layout->addWidget(titleLabel);
    infoLabel = new QLabel(this);
    infoLabel->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA; font-size: 11px; }"));
    layout->addWidget(infoLabel);
    statusLabel = new QLabel(this);
    statusLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; font-weight: bold; }"));
    layout->addWidget(statusLabel);
    progressBar = new QProgressBar(this);
    progressBar->setFixedHeight(6);
    progressBar->setTextVisible(false);
    // The bar works in percent, so updateMaskProgress and showFinished pass values from 0 to 100.
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setStyleSheet(kBarStyle.arg(QStringLiteral("#3498DB")));
    layout->addWidget(progressBar);
    maskProgressLabel = new QLabel(this);
    maskProgressLabel->setStyleSheet(QStringLiteral("QLabel { color: #AAAAAA; font-size: 10px; }"));
    layout->addWidget(maskProgressLabel);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    primaryButton = new QPushButton(this);
    primaryButton->setFixedHeight(28);
    primaryButton->setStyleSheet(kBlueButton);
    secondaryButton = new QPushButton(this);
    secondaryButton->setFixedHeight(28);
    secondaryButton->setStyleSheet(kGreenButton);
    secondaryButton->hide();
    buttons->addWidget(primaryButton);
    buttons->addWidget(secondaryButton);
    layout->addLayout(buttons);

    auto* exportBar = new QWidget(this);
    // This sheet also reaches the two child buttons. Their own kBarButton style makes them
    // transparent, so the blue of the bar shows through and both look like one split button.
    exportBar->setStyleSheet(QStringLiteral("QWidget { background-color: #4A90D9; border-radius: 4px; border: none; }"));
    auto* barLayout = new QHBoxLayout(exportBar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    barLayout->setSpacing(0);
    exportButton = new QPushButton(QStringLiteral("导出"), exportBar);
    exportButton->setToolTip(QStringLiteral("导出原始影像和Mask标注数据"));
    exportButton->setFixedHeight(26);
    exportButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    exportButton->setStyleSheet(kBarButton);
    moreButton = new QPushButton(exportBar);
    moreButton->setToolTip(QStringLiteral("贡献数据 / 删除"));
    moreButton->setFixedSize(22, 26);
    moreButton->setIcon(triangleIcon());
    moreButton->setIconSize(QSize(10, 10));
    // Puts the divider inside the first rule of kBarButton: left() takes the text up to but not
    // including the first brace, the border and a new brace follow, and mid() adds the hover and
    // pressed rules from just after the old brace.
    moreButton->setStyleSheet(kBarButton.left(kBarButton.indexOf(QLatin1Char('}')))
                              + QStringLiteral(" border-left: 1px solid rgba(255, 255, 255, 0.3); }")
                              + kBarButton.mid(kBarButton.indexOf(QLatin1Char('}')) + 1));
    barLayout->addWidget(exportButton, 1);
    barLayout->addWidget(moreButton);
    layout->addWidget(exportBar);

    moreMenu = new QMenu(moreButton);
    moreMenu->setStyleSheet(QStringLiteral("QMenu { background-color: #3a3a3a; color: white; border: 1px solid #555; padding: 4px; }"
                                           "QMenu::item { padding: 6px 24px; }QMenu::item:selected { background-color: #4A90D9; }"));
    QAction* upload = moreMenu->addAction(QStringLiteral("贡献数据"));
    QAction* remove = moreMenu->addAction(QStringLiteral("删除"));

    // The lambdas read the seriesId member at the time of the click, so a card filled again by
    // setSeriesInfo sends its new ID. The primary button sends the same signal under each of its
    // captions, whether "开始标注", "继续标注" or "查看结果"; a receiver that must tell them apart can ask
    // getStatus().
    connect(primaryButton, &QPushButton::clicked, this, [this] { Q_EMIT startSegRequested(seriesId); });
    // "审核通过" on a Completed card and "重新标注" on a Reviewed card both arrive as this one signal.
    connect(secondaryButton, &QPushButton::clicked, this, [this] { Q_EMIT reviewSegRequested(seriesId); });
    connect(exportButton, &QPushButton::clicked, this, [this] { Q_EMIT exportOriginalRequested(seriesId); });
    connect(moreButton, &QPushButton::clicked, this, &SeriesCardWidget::showMoreMenu);
    connect(upload, &QAction::triggered, this, [this] { Q_EMIT uploadRequested(seriesId); });
    connect(remove, &QAction::triggered, this, [this] { Q_EMIT deleteSeriesRequested(seriesId); });
}

// Stores the ID the other methods depend on and fills the two text lines. It writes the protocol
// name to infoLabel, so setInfoText must be called after it or its text is lost. Status and
// thumbnail are left alone and need their own calls.
void SeriesCardWidget::setSeriesInfo(const Series& series)
{
    seriesId = series.seriesId;
    protocolName = series.protocolName;
    titleLabel->setText(series.seriesDescription.isEmpty() ? QStringLiteral("未知序列") : series.seriesDescription);
    infoLabel->setText(protocolName);
}

void SeriesCardWidget::setInfoText(const QString& text)
{
    infoLabel->setText(text);
}

void SeriesCardWidget::setExportedVisible(bool visible)
{
    exportedBadge->setVisible(visible);
}

void SeriesCardWidget::setStatus(int value)
{
    // Stored before the switch, so getStatus() returns even a value without a case of its own; the
    // widgets then keep their last look.
    status = value;
    switch (value) {
    case QuorvelDataManager::Pending:
        statusLabel->setText(QuorvelDataManager::segStatusDisplayName(QuorvelDataManager::Pending));
        statusLabel->setStyleSheet(kStatusStyle.arg(QStringLiteral("#888888")));
        // Pending work has no progress to show, which matches updateMaskProgress returning early
        // for this status.
        progressBar->hide();
        maskProgressLabel->hide();
        primaryButton->setText(QStringLiteral("开始标注"));
        primaryButton->show();
        secondaryButton->hide();
        break;
    case QuorvelDataManager::InProgress:
        statusLabel->setText(QuorvelDataManager::segStatusDisplayName(QuorvelDataManager::InProgress));
        statusLabel->setStyleSheet(kStatusStyle.arg(QStringLiteral("#F39C12")));
        // Makes the bar visible without giving it a value; updateMaskProgress has to follow to
        // fill in the bar and the count.
        progressBar->show();
        maskProgressLabel->show();
        primaryButton->setText(QStringLiteral("继续标注"));
        primaryButton->show();
        secondaryButton->hide();
        break;
    case QuorvelDataManager::Completed:
        showFinished(QuorvelDataManager::segStatusDisplayName(QuorvelDataManager::Completed), QStringLiteral("#2ECC71"), QStringLiteral("审核通过"), kBlueButton);
        break;
    case QuorvelDataManager::Reviewed:
        showFinished(QuorvelDataManager::segStatusDisplayName(QuorvelDataManager::Reviewed), QStringLiteral("#3498DB"), QStringLiteral("重新标注"), kOrangeButton);
        break;
    default:
        break;
    }
}

// Shared by Completed and Reviewed, which differ in status text, colour and second button. One
// colour goes to both the status text and the bar, so the two match.
void SeriesCardWidget::showFinished(const QString& text, const QString& colour, const QString& secondaryText,
                                    const QString& secondaryStyle)
{
    // The bar's and mask line's visibility stay as they were.
    statusLabel->setText(text);
    statusLabel->setStyleSheet(kStatusStyle.arg(colour));
    progressBar->setValue(100);
    progressBar->setStyleSheet(kBarStyle.arg(colour));
    primaryButton->setText(QStringLiteral("查看结果"));
    primaryButton->show();
    secondaryButton->setText(secondaryText);
    secondaryButton->setStyleSheet(secondaryStyle);
    secondaryButton->show();
}

// Works from the stored seriesId and status, so call it after setSeriesInfo and setStatus. An
// earlier status would make it count by the wrong rule.
void SeriesCardWidget::updateMaskProgress()
{
    if (status == QuorvelDataManager::Pending)
        return;
    const QJsonObject data = QuorvelDataManager::instance()->getSegData(seriesId);
    const QJsonArray masks = data.value(QStringLiteral("masks")).toArray();
    // A finished series (完成标注, then review) has every mask done; while the work goes on, a
    // mask counts as done when its record says so.
    const bool finished = status == QuorvelDataManager::Completed || status == QuorvelDataManager::Reviewed;
    int completed = 0;
    for (const QJsonValue& mask : masks) {
        // An entry that is not an object turns into an empty one here and so counts as not done,
        // unless the whole series is finished.
        if (finished || mask.toObject().value(QStringLiteral("status")).toString() == QLatin1String("completed"))
            ++completed;
    }
    // Integer division rounds down: 2 of 3 masks give 200 / 3 = 66, and 100 is reached when the
    // last mask is done. The test for an empty list avoids a division by zero.
    progressBar->setValue(masks.isEmpty() ? 0 : completed * 100 / int(masks.size()));
    if (!masks.isEmpty())
        maskProgressLabel->setText(QStringLiteral("%1/%2 Mask完成").arg(completed).arg(masks.size()));
}

// A null pixmap is ignored, so a failed load leaves the placeholder text or the earlier picture in
// place. The picture is fitted to the label's size at the time of the call with its proportions
// kept: 400 by 200 in a label of 180 by 120 becomes 180 by 90.
void SeriesCardWidget::setThumbnail(const QPixmap& pixmap)
{
    if (pixmap.isNull())
        return;
    thumbnailLabel->setPixmap(pixmap.scaled(thumbnailLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    thumbnailShown = true;
}

// Tries the stored PNG first and falls back to the thumbnail manager. An empty format, also the
// result when the series is not in the list, skips the PNG and goes straight to the image files,
// as "dicom" does.
void SeriesCardWidget::loadThumbnail()
{
    DataManager* data = QuorvelDataManager::instance()->getDataManager();
    QString format;
    for (const Series& series : data->getSeriesList()) {
        if (series.seriesId == seriesId) {
            format = series.volumeFormat;
            break;
        }
    }
    if (!format.isEmpty() && format != QLatin1String("dicom")) {
        // The folder is named as the mask folders are, so a hostile UID names nothing outside.
        const QDir folder(data->getThumbnailRootPath() + QLatin1Char('/') + MaskFolderStore::folderName(seriesId));
        // A folder that does not exist gives an empty list, so no separate check is needed. The
        // names are unsorted: if there are several PNGs, the one taken depends on the file system.
        const QStringList pngs = folder.entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Unsorted);
        if (!pngs.isEmpty()) {
            const QPixmap pixmap(folder.filePath(pngs.first()));
            // An unreadable PNG does not end the search; control falls through to the thumbnail
            // made from the first image.
            if (!pixmap.isNull()) {
                setThumbnail(pixmap);
                return;
            }
        }
    }
    ThumbnailManager* thumbnails = data->getThumbnailManager();
    if (!thumbnails)
        return;
    const QStringList files = QuorvelDataManager::instance()->getImageFiles(seriesId);
    if (!files.isEmpty())
        setThumbnail(thumbnails->getTempThumbnail(files.first(), thumbnailLabel->size()));
}

// Labels do not accept mouse events, so a double click on the picture or the texts arrives here
// too.
void SeriesCardWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    Q_EMIT doubleClicked(seriesId);
}

void SeriesCardWidget::paintEvent(QPaintEvent*)
{
    // Lets the style sheet draw the card's own background.
    QStyleOption option;
    // Copies the rectangle, palette and state into the option. The state includes whether the
    // mouse is over the card, which selects the :hover rule.
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void SeriesCardWidget::showMoreMenu()
{
    // The bar has no margins or spacing, so the two button widths add up to its full width and the
    // menu is at least that wide. Set this before sizeHint() is read, since the position depends
    // on the resulting width.
    moreMenu->setMinimumWidth(exportButton->width() + moreButton->width());
    // p is the top right corner of the menu button on the screen. Taking off the menu's size puts
    // its bottom right corner there, so it opens upwards: p at (900, 600) and a menu of 190 by 70
    // give (710, 530).
    const QPoint p = moreButton->mapToGlobal(QPoint(moreButton->width(), 0));
    const QSize s = moreMenu->sizeHint();
    moreMenu->popup(QPoint(p.x() - s.width(), p.y() - s.height()));
}
