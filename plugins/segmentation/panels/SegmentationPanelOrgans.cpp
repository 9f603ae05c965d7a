// SegmentationPanel: the 3D organ extraction controls (split button, spacing menu, progress
// texts) and the organ result list under them.
#include "SegmentationPanel.h"

#include "BottomToolDock.h"

#include "MaskManager.h"
#include "OrganNames.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <vtkImageData.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdint>
#include <vector>

namespace {

const QString kFineToolTip = QStringLiteral("1.5mm间距 · 边缘更精确, 速度较慢");
const QString kFastToolTip = QStringLiteral("3.0mm间距 · 速度更快, 适合快速预览");

// The 10 x 10 swatch of an organ's colour: filled, a 1 px #666 border, corners of 2 px.
QPixmap organSwatch(const QColor& colour, qreal ratio)
{
    QPixmap swatch(QSize(10, 10) * ratio);
    swatch.setDevicePixelRatio(ratio);
    swatch.fill(Qt::transparent);
    QPainter painter(&swatch);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0x66, 0x66, 0x66), 1.0));
    painter.setBrush(colour);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 9.0, 9.0), 2.0, 2.0);
    return swatch;
}

QString headerButtonStyle(const QString& text, const QString& hoverText, const QString& hoverBackground)
{
    return QStringLiteral("QPushButton { color: %1; background: #3A3A3A; border: 1px solid #555; border-radius: 2px;"
                          " padding: 1px 6px; font-size: 10px; }"
                          "QPushButton:hover { color: %2; background: %3; }")
        .arg(text, hoverText, hoverBackground);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Extraction controls

bool SegmentationPanel::organModelReady() const
{
    return viewModel && viewModel->aiEngine() && viewModel->aiEngine()->isOrganModelLoaded();
}

QString SegmentationPanel::organModeWord() const
{
    return organSpacingMm <= 1.5f ? QStringLiteral("精细") : QStringLiteral("快速");
}

QString SegmentationPanel::organSpacingToolTip() const
{
    return organSpacingMm <= 1.5f ? kFineToolTip : kFastToolTip;
}

void SegmentationPanel::setOrganControlsEnabled(bool enabled)
{
    organExtractBtn->setEnabled(enabled);
    organSpacingBtn->setEnabled(enabled);
}

void SegmentationPanel::updateOrganControls(AISegEngine::EngineState state)
{
    // A running extraction keeps its controls until it ends.
    if (state != AISegEngine::Ready || (organExtractRunning && viewModel && viewModel->isOrganExtractionRunning())) {
        setOrganControlsEnabled(false);
        return;
    }
    const bool enabled = organModelReady();
    setOrganControlsEnabled(enabled);
    organExtractBtn->setToolTip(enabled ? organSpacingToolTip() : QStringLiteral("器官分割模型未加载"));
}

void SegmentationPanel::selectOrganSpacing(QAction* action)
{
    if (!action)
        return;
    organSpacingMm = action->data().toFloat();
    organExtractBtn->setText(QStringLiteral("提取器官:%1").arg(organModeWord()));
    organExtractBtn->setToolTip(organSpacingToolTip());
    for (QAction* each : organSpacingMnu->actions())
        each->setChecked(each == action);
}

void SegmentationPanel::startOrganExtraction()
{
    if (!viewModel)
        return;
    organExtractRunning = true;
    setOrganControlsEnabled(false);
    viewModel->extractOrgans(organSpacingMm);
    // A refused start (no model, no volume, another run open) reports its reason and leaves
    // nothing running: the controls come back at once.
    if (!viewModel->isOrganExtractionRunning())
        endOrganExtraction();
}

void SegmentationPanel::endOrganExtraction()
{
    organExtractRunning = false;
    organExtractBtn->setText(QStringLiteral("提取器官:%1").arg(organModeWord()));
    setOrganControlsEnabled(organModelReady());
}

void SegmentationPanel::showOrganExtractProgress(int done, int total)
{
    if (total < 0) {
        organExtractBtn->setText(QStringLiteral("预处理中…"));
        setOrganControlsEnabled(false);
    } else if (total > 0) {
        if (!organExtractRunning)
            return;
        organExtractBtn->setText(QStringLiteral("%1推理中 %2%").arg(organModeWord()).arg(done * 100 / total));
        setOrganControlsEnabled(false);
    } else {
        endOrganExtraction();
    }
}

void SegmentationPanel::finishOrganExtraction(int)
{
    endOrganExtraction();
}

// ---------------------------------------------------------------------------------------------
// Organ result list

namespace {
// Rows of the organ list built at once, and per later turn of the event loop: each row is several
// styled widgets, polished and laid out as it is shown.
constexpr int kOrganRowsAtOnce = 8;
} // namespace

void SegmentationPanel::rebuildOrganList()
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks)
        return;
    pendingOrganRows.clear();
    if (!masks->hasOrganLabelMap()) {
        organList->hide();
        organListShown = false;
        if (viewModel)
            emit viewModel->clearOrganLabelDisplay();
        return;
    }
    // 1. Voxels per label value, counted as the map was made or taken.
    organRowCounts = masks->organLabelCounts();
    const std::array<double, 3> spacing = masks->volumeSpacing();
    organRowVoxelMl = spacing[0] * spacing[1] * spacing[2] / 1000.0;

    // 2. Empty the list: its content goes (off the list at once, deleted later: the list may be
    // rebuilt from a handler of one of its own buttons), a new one takes its place.
    if (QWidget* old = organList->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    newOrganListContent();
    organList->setWidget(organListContent);

    // 3. Organs of at least 1 ml, largest first.
    std::vector<int> rows;
    for (int label = 1; label < 256; ++label)
        if (organRowCounts[std::size_t(label)] > 0 &&
            double(organRowCounts[std::size_t(label)]) * organRowVoxelMl >= 1.0)
            rows.push_back(label);
    std::stable_sort(rows.begin(), rows.end(), [this](int a, int b) {
        return organRowCounts[std::size_t(a)] > organRowCounts[std::size_t(b)];
    });

    // 4. Header.
    auto* header = new QWidget(organListContent);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(2, 2, 2, 2);
    headerLayout->setSpacing(4);
    organListTitle = new QLabel(QStringLiteral("器官分割结果"), header);
    organListTitle->setStyleSheet(
        QStringLiteral("QLabel { color: #888; font-size: 11px; font-weight: bold; background: transparent; }"));
    headerLayout->addWidget(organListTitle);
    headerLayout->addStretch();
    const QString plain = headerButtonStyle(QStringLiteral("#AAA"), QStringLiteral("white"), QStringLiteral("#4A4A4A"));
    auto* selectAll = new QPushButton(QStringLiteral("全选"), header);
    auto* invert = new QPushButton(QStringLiteral("反选"), header);
    auto* hideAll = new QPushButton(QStringLiteral("隐藏全部"), header);
    auto* clear = new QPushButton(QStringLiteral("✕ 清除"), header);
    for (QPushButton* button : {selectAll, invert, hideAll}) {
        button->setStyleSheet(plain);
        headerLayout->addWidget(button);
    }
    clear->setStyleSheet(headerButtonStyle(QStringLiteral("#E57373"), QStringLiteral("#FF8A80"), QStringLiteral("#4A2020")));
    headerLayout->addWidget(clear);
    organListLayout->addWidget(header);

    // 5. Separator.
    auto* line = new QFrame(organListContent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("QFrame { color: #444; background: #444; max-height: 1px; }"));
    organListLayout->addWidget(line);
    organListLayout->addStretch();

    // Header actions: every row built first, then the boxes change with their signals blocked,
    // then one filter pass.
    const auto setAll = [this](const std::function<bool(bool)>& next) {
        addOrganRows(int(pendingOrganRows.size()));
        for (QCheckBox* box : organListContent->findChildren<QCheckBox*>()) {
            const QSignalBlocker blocker(box);
            box->setChecked(next(box->isChecked()));
        }
        applyOrganLabelFilter();
    };
    connect(selectAll, &QPushButton::clicked, this, [setAll] { setAll([](bool) { return true; }); });
    connect(invert, &QPushButton::clicked, this, [setAll] { setAll([](bool on) { return !on; }); });
    connect(hideAll, &QPushButton::clicked, this, [setAll] { setAll([](bool) { return false; }); });
    connect(clear, &QPushButton::clicked, this, [this] {
        if (viewModel && viewModel->maskManager())
            viewModel->maskManager()->clearOrganLabelMap();
        organList->hide();
        organListShown = false;
    });
    header->show();
    line->show();

    // 6-7. Rows: the first ones now, the others a few per turn of the event loop; the overlay
    // shows every organ at once (the rows still to come are checked).
    pendingOrganRows.assign(rows.begin(), rows.end());
    addOrganRows(kOrganRowsAtOnce);
    organList->show();
    organListShown = true;
    applyOrganLabelFilter();
}

void SegmentationPanel::addOrganRows(int count)
{
    for (; count > 0 && !pendingOrganRows.empty(); --count) {
        const int label = pendingOrganRows.front();
        pendingOrganRows.pop_front();
        // Styled by the list's one style sheet (set with the list's content): a sheet of their
        // own on each widget cost every row several sheets' parsing.
        auto* row = new QWidget(organListContent);
        row->setObjectName(QStringLiteral("organRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 0, 4, 0);
        layout->setSpacing(6);
        auto* box = new QCheckBox(row);
        box->setChecked(true);
        box->setProperty("organLabel", label);
        auto* swatch = new QLabel(row);
        swatch->setObjectName(QStringLiteral("organSwatch"));
        swatch->setFixedSize(10, 10);
        swatch->setPixmap(organSwatch(organSwatchColor(label), swatch->devicePixelRatioF()));
        const QString name = organName(label);
        auto* nameLabel = new QLabel(name, row);
        nameLabel->setObjectName(QStringLiteral("organName"));
        auto* volumeLabel =
            new QLabel(organVolumeText(double(organRowCounts[std::size_t(label)]) * organRowVoxelMl), row);
        volumeLabel->setObjectName(QStringLiteral("organVolume"));
        volumeLabel->setMinimumWidth(42);
        volumeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* extract = new QPushButton(QStringLiteral("▸ 提取"), row);
        extract->setObjectName(QStringLiteral("organExtract"));
        extract->setFixedHeight(16);
        layout->addWidget(box);
        layout->addWidget(swatch);
        layout->addWidget(nameLabel);
        layout->addStretch();
        layout->addWidget(volumeLabel);
        layout->addWidget(extract);
        organListLayout->insertWidget(organListLayout->count() - 1, row); // before the stretch
        connect(extract, &QPushButton::clicked, this, [this, label, name] {
            const QPointer<SegmentationViewModel> model(viewModel);
            if (model && model->extractOrganMask(label, name) >= 0 && model)
                emit model->statusMessage(QStringLiteral("%1 已提取为独立Mask").arg(name));
        });
        connect(box, &QCheckBox::toggled, this, &SegmentationPanel::applyOrganLabelFilter);
        row->show();
    }
    // 8. Room for the rows up to the area's maximum height, so the column does not squeeze the
    // list to its header.
    organList->setMinimumHeight(std::min(organList->maximumHeight(), organListContent->sizeHint().height() + 4));
    if (pendingOrganRows.empty())
        return;
    if (!organRowTimer) {
        organRowTimer = new QTimer(this);
        organRowTimer->setSingleShot(true);
        organRowTimer->setInterval(0);
        connect(organRowTimer, &QTimer::timeout, this, [this] { addOrganRows(kOrganRowsAtOnce); });
    }
    organRowTimer->start();
}

void SegmentationPanel::applyOrganLabelFilter()
{
    if (!viewModel)
        return;
    MaskManager* masks = viewModel->maskManager();
    if (!masks || !masks->hasOrganLabelMap()) {
        emit viewModel->clearOrganLabelDisplay();
        return;
    }
    QList<int> visible;
    for (QCheckBox* box : organListContent->findChildren<QCheckBox*>())
        if (box->isChecked() && box->property("organLabel").isValid())
            visible << box->property("organLabel").toInt();
    visible.append(QList<int>(pendingOrganRows.begin(), pendingOrganRows.end())); // checked once built
    if (visible.isEmpty())
        emit viewModel->clearOrganLabelDisplay();
    else
        emit viewModel->updateOrganLabelDisplay(masks->organLabelMap(), visible);
}
