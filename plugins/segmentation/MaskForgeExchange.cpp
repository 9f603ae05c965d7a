// MaskForge: mask exchange with the host. The mask list travels as JSON whose keys and value
// forms the workstation stores with the series:
//   getSegMaskData        [{"name", "visible", "color": "#rrggbb", "status": "active"}, ...]
//   loadSegMaskVolumeData {"masks": [{"name", "color", "visible"}, ...]} (other keys ignored)
//   getLabelMapMaskInfos  [{"name", "color" ("#888888" when invalid), "originalLabelId": -1}]
// Images leave as the plug-in's own pointers and arrive as the host's, copied at once
// (loadSegMaskVolumeData) or taken over as they are (adoptSegMaskVolumeData). A mask
// that does not lie on the loaded volume's grid is refused with a log line: the tools index
// masks with the volume's dimensions.
#include "MaskForge.h"

#include "MaskBoolean.h"
#include "MaskGrid.h"
#include "MaskManager.h"
#include "SegmentationViewModel.h"

#include "data/DBVolume.h"
#include "foundation/LogManager.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QScopeGuard>
#include <QMap>

#include <functional>

namespace {

void logLine(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, text, false);
}

} // namespace

bool MaskForge::onVolumeGrid(vtkImageData* image, const QString& what) const
{
    vtkImageData* volumeImage = viewModel && viewModel->volume() ? viewModel->volume()->GetVolumeData() : nullptr;
    if (!volumeImage)
        return true;
    QString why;
    if (maskforge::compareGrid(volumeImage, image, &why) == maskforge::GridMatch::Same)
        return true;
    logLine(LogManager::Error,
            QStringLiteral("[MaskForge] Mask '%1' refused, it lies on another grid than the volume: %2").arg(what, why));
    return false;
}

// One JSON object per existing mask, in index order; empty without a view model.
static QJsonArray describeMasks(const SegmentationViewModel* model,
                                const std::function<QJsonObject(const MaskEntry&)>& describe)
{
    QJsonArray list;
    MaskManager* masks = model ? model->maskManager() : nullptr;
    for (int i = 0; masks && i < masks->maskCount(); ++i)
        if (const MaskEntry* entry = masks->maskAt(i))
            list.append(describe(*entry));
    return list;
}

QJsonArray MaskForge::getSegMaskData() const
{
    return describeMasks(viewModel, [](const MaskEntry& entry) {
        return QJsonObject{{QStringLiteral("name"), entry.name},
                           {QStringLiteral("visible"), entry.visible},
                           {QStringLiteral("color"),
                            entry.color.isValid() ? entry.color.name() : QStringLiteral("#000000")},
                           {QStringLiteral("status"), QStringLiteral("active")}};
    });
}

QList<std::pair<QString, vtkImageData*>> MaskForge::getSegMaskVolumeData() const
{
    QList<std::pair<QString, vtkImageData*>> images;
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks)
        return images;
    for (int i = 0; i < masks->maskCount(); ++i)
        if (const MaskEntry* entry = masks->maskAt(i); entry && entry->image)
            images.append({entry->name, entry->image.GetPointer()});
    return images;
}

void MaskForge::loadSegMaskVolumeData(const QList<std::pair<QString, vtkImageData*>>& masksIn,
                                      const QJsonObject& metadata)
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks || masksIn.isEmpty())
        return;
    restorePersistedMasks(masksIn, metadata, [&](int i, const QColor& color) {
        return masks->addMaskFromImage(masksIn[i].first, masksIn[i].second, color);
    });
}

void MaskForge::adoptSegMaskVolumeData(const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& masksIn,
                                       const QJsonObject& metadata)
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks || masksIn.isEmpty())
        return;
    QList<std::pair<QString, vtkImageData*>> images;
    for (const auto& [name, image] : masksIn)
        images.append({name, image.Get()});
    // The host's images become the masks: no copy of their voxels.
    restorePersistedMasks(images, metadata, [&](int i, const QColor& color) {
        return masks->takeMask(masksIn[i].first, masksIn[i].second, color);
    });
}

void MaskForge::restorePersistedMasks(const QList<std::pair<QString, vtkImageData*>>& masksIn,
                                      const QJsonObject& metadata, const std::function<int(int, const QColor&)>& add)
{
    MaskManager* masks = viewModel->maskManager();
    const QJsonArray entries = metadata.value(QStringLiteral("masks")).toArray();
    QMap<QString, QJsonObject> byName;
    for (const QJsonValue& value : entries) {
        const QJsonObject entry = value.toObject();
        const QJsonValue name = entry.value(QStringLiteral("name"));
        if (name.isString() && !name.toString().isEmpty())
            byName.insert(name.toString(), entry);
    }
    logLine(LogManager::Info, QStringLiteral("[MaskForge] Loading %1 persisted masks (with %2 metadata entries)")
                                  .arg(masksIn.size())
                                  .arg(byName.size()));

    // The host is asked to store no partial list (nor the whole one, which it holds already);
    // the hold outlasts the bulk change. The restore is one bulk change: the host hears the
    // count once and the mask list is gone through once, at its end.
    ++saveRequestHold;
    const auto saveHold = qScopeGuard([this] { --saveRequestHold; });
    const SegmentationViewModel::BulkMaskChange bulk(viewModel);
    for (int i = 0; i < masksIn.size(); ++i) {
        const auto& [name, image] = masksIn[i];
        if (!image)
            continue;
        if (!onVolumeGrid(image, name))
            continue; // the others still restore
        // The entry at the mask's own position, unless it plainly names another mask: names
        // repeat (every AI answer starts as "AI_分割"), positions do not.
        QJsonObject meta = i < entries.size() ? entries[i].toObject() : QJsonObject();
        const QString entryName = meta.value(QStringLiteral("name")).toString();
        if (meta.isEmpty() || (!entryName.isEmpty() && entryName != name))
            if (const QJsonObject named = byName.value(name); !named.isEmpty())
                meta = named;
        QColor color;
        if (meta.contains(QStringLiteral("color"))) {
            const QColor stored(meta.value(QStringLiteral("color")).toString());
            if (stored.isValid())
                color = stored;
        }
        const int index = add(i, color);
        if (index < 0) {
            logLine(LogManager::Error, QStringLiteral("[MaskForge] Failed to create mask from persisted data: %1").arg(name));
            continue;
        }
        const QJsonValue visible = meta.value(QStringLiteral("visible"));
        if (visible.isBool() && !visible.toBool())
            masks->setMaskVisible(index, false);
        masks->setMaskSaved(index, true);
    }
    logLine(LogManager::Info, QStringLiteral("[MaskForge] Loaded %1 persisted masks, total masks: %2")
                                  .arg(masksIn.size())
                                  .arg(masks->maskCount()));

    if (masks->editMaskIndex() < 0 && masks->maskCount() > 0) {
        for (int i = 0; i < masks->maskCount(); ++i)
            if (const MaskEntry* entry = masks->maskAt(i); entry && entry->visible) {
                masks->setEditMask(i);
                logLine(LogManager::Info,
                        QStringLiteral("[MaskForge] Auto-selected first visible mask (index=%1) as editable").arg(i));
                return;
            }
        logLine(LogManager::Info, QStringLiteral("[MaskForge] All masks are hidden, no auto-selection. User needs to "
                                                 "show a mask to start editing."));
    }
}

bool MaskForge::importSegMask(const QString& name, vtkImageData* image)
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!image || !masks)
        return false;
    const QString maskName = name.isEmpty() ? QStringLiteral("Imported") : name;
    if (!onVolumeGrid(image, maskName)) {
        logLine(LogManager::Error, QStringLiteral("[MaskForge] Failed to import external mask: %1").arg(name));
        return false;
    }
    // An import the user asked the host for: one step of the mask list, as the panel's own import.
    const MaskManager::StructuralEdit edit(masks);
    const int index = masks->addMaskFromImage(maskName, image, QColor());
    if (index < 0) {
        logLine(LogManager::Error, QStringLiteral("[MaskForge] Failed to import external mask: %1").arg(name));
        return false;
    }
    logLine(LogManager::Info, QStringLiteral("[MaskForge] Imported external mask '%1' at index %2, total: %3")
                                  .arg(name)
                                  .arg(index)
                                  .arg(masks->maskCount()));
    return true;
}

void MaskForge::markAllMasksSaved()
{
    if (viewModel)
        viewModel->maskManager()->markAllMasksSaved();
}

int MaskForge::editHistoryPosition(int maskIndex) const
{
    const MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks)
        return -1;
    return maskIndex < 0 ? masks->structuralHistoryPosition() : masks->historyPosition(maskIndex);
}

bool MaskForge::undoLastEdit()
{
    return viewModel && viewModel->maskManager() && viewModel->maskManager()->undo();
}

void MaskForge::markMaskSaved(int index)
{
    if (viewModel)
        viewModel->maskManager()->markMaskSaved(index);
}

QJsonArray MaskForge::getLabelMapMaskInfos() const
{
    return describeMasks(viewModel, [](const MaskEntry& entry) {
        return QJsonObject{{QStringLiteral("name"), entry.name},
                           {QStringLiteral("color"),
                            entry.color.isValid() ? entry.color.name() : QStringLiteral("#888888")},
                           {QStringLiteral("originalLabelId"), -1}};
    });
}

qint64 MaskForge::detectLabelMapOverlap(const QList<int>& maskIndices)
{
    MaskManager* masks = viewModel ? viewModel->maskManager() : nullptr;
    if (!masks || maskIndices.isEmpty())
        return 0;
    QList<vtkImageData*> images;
    for (const int index : maskIndices)
        if (const MaskEntry* entry = masks->maskAt(index); entry && entry->image)
            images << entry->image.GetPointer();
    return countOverlapVoxels(images);
}

bool MaskForge::exportLabelMap(const QList<int>& maskIndices, const QList<int>& labelIds, const QString& path,
                               bool writeLabelMapJson, const QString& format)
{
    return viewModel && viewModel->exportLabelMap(maskIndices, labelIds, path, writeLabelMapJson, format);
}
