// SegmentationViewModel: masks to and from files, label maps with "label_map.json".
#include "SegmentationViewModel.h"

#include "MaskBoolean.h"
#include "MaskGrid.h"
#include "MaskImageSupport.h"
#include "MaskManager.h"

#include "data/DBVolume.h"
#include "data/VolumeFileReader.h"
#include "data/VolumeFileWriter.h"
#include "foundation/LogManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <vtkDataArray.h>
#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkPointData.h>

#include <cstdint>
#include <new>
#include <optional>
#include <utility>

namespace {

void logLine(LogManager::LogLevel level, const QString& text)
{
    LogManager::instance()->log(level, text, true);
}

QString dimsText(vtkImageData* image)
{
    int d[3];
    image->GetDimensions(d);
    return QStringLiteral("[%1,%2,%3]").arg(d[0]).arg(d[1]).arg(d[2]);
}

// The volume image that masks must lie on; null while no volume with image data is loaded.
vtkImageData* volumeImageOf(DBVolume* volume)
{
    return volume ? volume->GetVolumeData() : nullptr;
}

// Gives a mask the volume's exact grid (it was checked to match within file precision).
void takeVolumeGeometry(vtkImageData* mask, vtkImageData* volumeImage)
{
    if (!mask || !volumeImage)
        return;
    mask->SetSpacing(volumeImage->GetSpacing());
    mask->SetOrigin(volumeImage->GetOrigin());
    mask->SetDirectionMatrix(volumeImage->GetDirectionMatrix()->GetData()); // a copy, never the volume's matrix
}

// A one-component 8-bit mask of the image: the image itself when it is one, otherwise a new
// image on its grid with 1 wherever the first component is not zero (masks saved by other tools
// come as 16-bit integers or floats). Null for an image without scalars.
vtkSmartPointer<vtkImageData> asMaskImage(vtkImageData* image)
{
    if (maskforge::isMaskImage(image))
        return image;
    vtkDataArray* scalars = image && image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!scalars)
        return nullptr;
    vtkSmartPointer<vtkImageData> mask = vtkSmartPointer<vtkImageData>::New();
    mask->SetExtent(image->GetExtent());
    mask->SetSpacing(image->GetSpacing());
    mask->SetOrigin(image->GetOrigin());
    mask->SetDirectionMatrix(image->GetDirectionMatrix()->GetData());
    mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    if (!maskforge::isMaskImage(mask) || scalars->GetNumberOfTuples() < maskforge::maskVoxelCount(mask))
        return nullptr;
    std::uint8_t* out = maskforge::maskVoxels(mask);
    const qint64 n = maskforge::maskVoxelCount(mask);
    for (qint64 i = 0; i < n; ++i)
        out[i] = scalars->GetComponent(i, 0) != 0.0 ? 1 : 0;
    return mask;
}

QJsonObject labelEntry(int labelId, const MaskEntry* entry)
{
    QJsonObject label;
    label.insert(QStringLiteral("color"), entry && entry->color.isValid() ? entry->color.name()
                                                                         : QStringLiteral("#888888"));
    label.insert(QStringLiteral("id"), labelId);
    label.insert(QStringLiteral("name"), entry ? entry->name : QString());
    return label;
}

// "label_map.json" beside `path`, replacing an older one only when completely written.
void writeLabelMapJson(const QString& path, const QJsonArray& labels)
{
    QJsonObject root;
    root.insert(QStringLiteral("format"), QStringLiteral("label_map"));
    root.insert(QStringLiteral("labels"), labels);
    root.insert(QStringLiteral("source"), QStringLiteral("Quorvel"));
    const QString jsonPath = QDir(QFileInfo(path).absolutePath()).filePath(QStringLiteral("label_map.json"));
    QSaveFile file(jsonPath);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) < 0 || !file.commit())
        logLine(LogManager::Warning, QStringLiteral("[MaskForge] Could not write %1 (%2); the label map itself "
                                                    "was written: %3")
                                         .arg(jsonPath, file.errorString(), path));
}

} // namespace

SegmentationViewModel::ImportRead SegmentationViewModel::importStamp(const QString& path)
{
    const QFileInfo info(path);
    ImportRead stamp;
    stamp.path = info.absoluteFilePath();
    stamp.size = info.exists() ? info.size() : -1;
    stamp.modified = info.lastModified();
    stamp.changed = info.metadataChangeTime();
    return stamp;
}

vtkSmartPointer<vtkImageData> SegmentationViewModel::takeImportRead(const QString& path,
                                                                    maskforge::MaskFacts* facts)
{
    ImportRead kept = std::exchange(importRead, ImportRead());
    if (!kept.image)
        return nullptr;
    const ImportRead now = importStamp(path);
    if (now.size < 0 || now.path != kept.path || now.size != kept.size || now.modified != kept.modified ||
        now.changed != kept.changed)
        return nullptr;
    if (facts)
        *facts = std::move(kept.facts);
    return kept.image;
}

void SegmentationViewModel::forgetImportRead()
{
    importRead = ImportRead();
}

qint64 SegmentationViewModel::importBytes(const QString& path) const
{
    if (vtkImageData* volumeImage = volumeImageOf(m_volume))
        return maskforge::maskVoxelCount(volumeImage);
    return QFileInfo(path).size();
}

QList<LabelMapLabel> SegmentationViewModel::readLabelMapInfo(const QString& path)
{
    if (path.isEmpty() || volumeFileFormatForPath(path) == VolumeFileFormat::Unknown) {
        forgetImportRead();
        return {};
    }
    if (refusedWhileMaskWorkRuns())
        return {};
    ImportRead read = importStamp(path); // as the file was before the read
    read.image = takeImportRead(path, &read.facts);
    QList<LabelMapLabel> labels;
    bool multiple = false;
    const std::optional<bool> done = runOffTheGuiThread(
        importBytes(path), QStringLiteral("正在导入Mask..."), [&read, &labels, &multiple, path] {
            try {
                if (!read.image)
                    read.image = readVolumeFileDetached(path);
                multiple = read.image && hasMultipleLabels(read.image);
                if (multiple)
                    labels = collectLabelMapLabels(read.image, read.image->GetSpacing());
                else if (maskforge::isMaskImage(read.image) && !read.facts.known())
                    read.facts =
                        maskforge::factsOfMask(read.image); // imported as it is, without a pass there

            } catch (const std::bad_alloc&) {
                read.image = nullptr;
                labels.clear();
            }
            return read.image != nullptr;
        });
    if (!done || !*done)
        return {};
    vtkImageData* image = read.image;
    importRead = read; // for the import that follows, as a label map or as one mask
    if (!multiple)
        return {};
    if (vtkImageData* volumeImage = volumeImageOf(m_volume)) {
        QString why;
        switch (maskforge::compareGrid(volumeImage, image, &why)) {
        case maskforge::GridMatch::Same: break;
        case maskforge::GridMatch::OtherDimensions:
            logLine(LogManager::Error, QStringLiteral("[MaskForge] Label map dims mismatch: volume=%1 map=%2")
                                           .arg(dimsText(volumeImage), dimsText(image)));
            return {};
        case maskforge::GridMatch::OtherGeometry:
            logLine(LogManager::Error,
                    QStringLiteral("[MaskForge] Label map lies on another grid than the volume (%1): %2").arg(why, path));
            return {};
        }
    }
    const QMap<int, QString> names = readLabelMapNames(path);
    for (LabelMapLabel& label : labels)
        if (names.contains(label.labelValue))
            label.name = names.value(label.labelValue);
    return labels;
}

int SegmentationViewModel::importLabelMapAsMasks(const QString& path, const QList<int>& labelIds,
                                                 bool clearExisting)
{
    if (path.isEmpty() || labelIds.isEmpty() || volumeFileFormatForPath(path) == VolumeFileFormat::Unknown) {
        forgetImportRead();
        return 0;
    }
    if (refusedWhileMaskWorkRuns())
        return 0;
    vtkSmartPointer<vtkImageData> image = takeImportRead(path);
    // Masks are indexed with the volume's dimensions: a map on another grid would be read out
    // of bounds or land on the wrong voxels. Checked before the map is split (and before any
    // mask is removed), against a copy of the volume's grid: the volume may go meanwhile.
    vtkImageData* volumeImage = volumeImageOf(m_volume);
    vtkSmartPointer<vtkImageData> grid;
    if (volumeImage) {
        grid = vtkSmartPointer<vtkImageData>::New();
        grid->SetExtent(volumeImage->GetExtent());
        takeVolumeGeometry(grid, volumeImage);
    }
    bool read = false, onGrid = true;
    QString why, gridWhy;
    QList<vtkSmartPointer<vtkImageData>> masks;
    std::vector<maskforge::MaskFacts> facts; // of each mask, read with it off the GUI thread
    const auto split = [&image, &read, &onGrid, &why, &gridWhy, &masks, &facts, grid, path, labelIds] {
        try {
            if (!image)
                image = readVolumeFileDetached(path);
            read = image != nullptr;
            onGrid = read &&
                     (!grid || maskforge::compareGrid(grid, image, &gridWhy) == maskforge::GridMatch::Same);
            // Split before anything is removed: a map too large for memory leaves the masks as they are.
            if (onGrid)
                masks = splitLabelMap(image, labelIds, &why);
            for (const vtkSmartPointer<vtkImageData>& mask : masks)
                facts.push_back(maskforge::factsOfMask(mask));
        } catch (const std::bad_alloc&) {
            masks.clear();
            facts.clear();
            why = QStringLiteral("out of memory");
        }
        image = nullptr;
        return true;
    };
    if (!runOffTheGuiThread(importBytes(path), QStringLiteral("正在导入 Label Map..."), split)
             .value_or(false) ||
        !read)
        return 0;
    if (!onGrid) {
        logLine(
            LogManager::Error,
            QStringLiteral("[MaskForge] Label map refused, it lies on another grid than the volume (%1): %2")
                .arg(gridWhy, path));
        return 0;
    }
    const QMap<int, QString> names = readLabelMapNames(path);
    if (masks.isEmpty() && !why.isEmpty()) {
        logLine(LogManager::Error, QStringLiteral("[MaskForge] Label map refused, %1: %2").arg(why, path));
        emit statusMessage(QStringLiteral("标签图导入失败: 内存不足 (%1)").arg(why));
        return 0;
    }
    // The whole import is one step of the mask list, the replaced masks included, and one
    // change for whoever shows the list or reports the count.
    const BulkMaskChange bulk(this);
    const MaskManager::StructuralEdit edit(m_maskManager);
    if (clearExisting)
        m_maskManager->clearAllMasks();
    int added = 0;
    for (int i = 0; i < labelIds.size() && i < masks.size(); ++i) {
        if (!masks[i])
            continue;
        takeVolumeGeometry(masks[i], volumeImage);
        const int value = labelIds[i];
        const QString name = names.contains(value) ? names.value(value) : QStringLiteral("Label_%1").arg(value);
        // Each split mask was made for its new mask: handed over, not copied.
        const int index = m_maskManager->takeMask(
            name, masks[i], QColor(),
            std::size_t(i) < facts.size() ? std::move(facts[std::size_t(i)]) : maskforge::MaskFacts());
        if (index < 0)
            continue;
        if (i == 0 && added == 0)
            m_maskManager->setEditMask(index);
        ++added;
    }
    logLine(LogManager::Info, QStringLiteral("[MaskForge] Imported %1 masks from label map: %2").arg(added).arg(path));
    return added;
}

int SegmentationViewModel::importMaskFile(const QString& path)
{
    if (path.isEmpty()) {
        forgetImportRead();
        return -1;
    }
    if (refusedWhileMaskWorkRuns())
        return -3;
    maskforge::MaskFacts facts;
    vtkSmartPointer<vtkImageData> image = takeImportRead(path, &facts);
    vtkSmartPointer<vtkImageData> mask;
    QString why;
    const bool readAsMask = image && maskforge::isMaskImage(image);
    // What is known of the new mask's voxels is read off the GUI thread with them: the views then
    // compose it where it lies, its first key-slice scan reads the slices holding it alone.
    const auto convert = [&image, &mask, &why, &facts, readAsMask, path] {
        try {
            if (!image)
                image = readVolumeFileDetached(path, &why);
            mask = image ? asMaskImage(image) : nullptr;
            if (mask && !readAsMask)
                facts = maskforge::factsOfMask(mask);
        } catch (const std::bad_alloc&) {
            mask = nullptr;
            why = QStringLiteral("out of memory");
        }
        image = nullptr;
        return true;
    };
    // A kept 8-bit mask needs no work at all (its voxels were counted as it was read).
    const std::optional<bool> done =
        readAsMask ? std::optional<bool>(convert())
                   : runOffTheGuiThread(importBytes(path), QStringLiteral("正在导入Mask..."), convert);
    if (!done || !*done)
        return -3;
    if (!mask) {
        logLine(LogManager::Error, QStringLiteral("[MaskForge] Failed to import mask file: %1").arg(path));
        if (!why.isEmpty())
            logLine(LogManager::Error, QStringLiteral("[MaskForge] %1").arg(why));
        return -1;
    }
    vtkImageData* volumeImage = volumeImageOf(m_volume);
    if (volumeImage) {
        switch (maskforge::compareGrid(volumeImage, mask, &why)) {
        case maskforge::GridMatch::Same: break;
        case maskforge::GridMatch::OtherDimensions:
            logLine(LogManager::Error, QStringLiteral("[MaskForge] Mask dims mismatch: volume=%1 mask=%2 file=%3")
                                           .arg(dimsText(volumeImage), dimsText(mask), path));
            return -2;
        case maskforge::GridMatch::OtherGeometry:
            logLine(LogManager::Error,
                    QStringLiteral("[MaskForge] Mask lies on another grid than the volume (%1): %2").arg(why, path));
            return -2;
        }
        takeVolumeGeometry(mask, volumeImage);
    }
    const QString name = QFileInfo(path).completeBaseName();
    // The image read for this import is handed over, not copied.
    const MaskManager::StructuralEdit edit(m_maskManager);
    const int index = m_maskManager->takeMask(name, mask, QColor(), std::move(facts));
    if (index >= 0)
        logLine(LogManager::Info, QStringLiteral("[MaskForge] Imported mask '%1' from file: %2").arg(name, path));
    return index;
}

bool SegmentationViewModel::exportMask(int index, const QString& path)
{
    MaskEntry* entry = m_maskManager->maskAt(index);
    if (!entry || !entry->image || path.isEmpty())
        return false;
    const QString name = entry->name;
    const vtkSmartPointer<vtkImageData> image = entry->image; // held whatever happens to the entry
    QString why;
    const std::optional<bool> written =
        runOffTheGuiThread(maskforge::maskVoxelCount(image), QStringLiteral("正在导出Mask..."),
                           [image, path, &why] { return writeVolumeFileBySuffix(image, path, &why); });
    if (!written)
        return false; // this object went meanwhile
    if (!*written) {
        logLine(LogManager::Error,
                QStringLiteral("[MaskForge] Failed to export mask '%1': %2").arg(name, why));
        return false;
    }
    return true;
}

std::optional<bool> SegmentationViewModel::runOffTheGuiThread(qint64 bytes, const QString& title,
                                                              const std::function<bool()>& work)
{
    if (bytes < maskforge::kStudyMaskBytes || !QCoreApplication::instance() ||
        QThread::currentThread() != QCoreApplication::instance()->thread())
        return work();
    // A whole study's compressed file takes the better part of a second or more to write or
    // read: done on the background pool, the call returning once it is done.
    if (refusedWhileMaskWorkRuns())
        return false;
    return waitWithProgress(title, work);
}

bool SegmentationViewModel::exportLabelMap(const QList<int>& maskIndices, const QList<int>& labelIds,
                                           const QString& path, bool writeJson, const QString& format)
{
    if (maskIndices.isEmpty() || path.isEmpty())
        return false;
    // Pairs of a mask and its label id, position by position; a position naming no mask (or
    // without an id) is dropped together with its id, so the image and the side file agree.
    // A mask off the label image's grid (the volume's, else the first mask's) cannot be placed
    // voxel by voxel: it is left out of the image and of the side file, and named.
    QList<vtkImageData*> images;
    QList<int> ids;
    QJsonArray labels;
    QStringList leftOut;
    vtkImageData* grid = volumeImageOf(m_volume);
    for (int i = 0; i < maskIndices.size(); ++i) {
        MaskEntry* entry = m_maskManager->maskAt(maskIndices[i]);
        if (!entry || !entry->image)
            continue;
        if (!grid)
            grid = entry->image;
        QString why;
        if (maskforge::compareGrid(grid, entry->image, &why) != maskforge::GridMatch::Same) {
            logLine(LogManager::Warning, QStringLiteral("[MaskForge] Mask '%1' lies on another grid than the label map "
                                                        "(%2) and is left out of it: %3")
                                             .arg(entry->name, why, path));
            leftOut << entry->name;
            continue;
        }
        if (i >= labelIds.size()) {
            logLine(LogManager::Warning, QStringLiteral("[MaskForge] Mask '%1' has no label id and is left out of the "
                                                        "label map: %2")
                                             .arg(entry->name, path));
            continue;
        }
        // The label image holds 8-bit values: 256 would become background, 300 label 44.
        if (labelIds[i] < 1 || labelIds[i] > 255) {
            logLine(LogManager::Error, QStringLiteral("[MaskForge] Label id %1 of mask '%2' is outside 1-255, label "
                                                      "map not written: %3")
                                           .arg(labelIds[i])
                                           .arg(entry->name, path));
            return false;
        }
        images << entry->image.GetPointer();
        ids << labelIds[i];
        labels.append(labelEntry(labelIds[i], entry));
    }
    if (images.isEmpty())
        return false;

    const VolumeFileFormat byName = volumeFileFormatForPath(path);
    const QString wanted = format.trimmed().toLower();
    const bool formatAgrees = wanted.isEmpty() ||
                              (byName == VolumeFileFormat::Nifti && wanted.startsWith(QLatin1String("nii"))) ||
                              (byName == VolumeFileFormat::Nifti && wanted == QLatin1String("nifti")) ||
                              (byName == VolumeFileFormat::MetaImage &&
                               (wanted == QLatin1String("mha") || wanted == QLatin1String("mhd") ||
                                wanted == QLatin1String("metaimage"))) ||
                              (byName == VolumeFileFormat::Nrrd &&
                               (wanted == QLatin1String("nrrd") || wanted == QLatin1String("nhdr")));
    if (byName != VolumeFileFormat::Unknown && !formatAgrees)
        logLine(LogManager::Warning, QStringLiteral("[MaskForge] Label map format \"%1\" differs from the file name; "
                                                    "written as %2: %3")
                                         .arg(format, volumeFileFormatName(byName), path));

    int dims[3];
    double spacing[3], origin[3];
    images.first()->GetDimensions(dims);
    images.first()->GetSpacing(spacing);
    images.first()->GetOrigin(origin);
    QList<int> order;
    for (int p = 0; p < images.size(); ++p)
        order << p;
    QString why;
    QList<vtkSmartPointer<vtkImageData>> held; // the masks read stay whatever happens to their entries
    for (vtkImageData* image : std::as_const(images))
        held << image;
    const auto write = [images, held, ids, order, dims, spacing, origin, path, &why] {
        try {
            const vtkSmartPointer<vtkImageData> labelImage =
                mergeMasksToLabelMap(images, ids, order, dims, spacing, origin);
            return labelImage && writeVolumeFileBySuffix(labelImage, path, &why);
        } catch (const std::bad_alloc&) {
            why = QStringLiteral("out of memory");
            return false;
        }
    };
    const std::optional<bool> done =
        runOffTheGuiThread(qint64(images.size()) * maskforge::maskVoxelCount(images.first()),
                           QStringLiteral("正在导出 Label Map..."), write);
    if (!done)
        return false; // this object went meanwhile
    const bool written = *done;
    if (!written) {
        logLine(LogManager::Error, QStringLiteral("[MaskForge] Failed to write label map: %1").arg(path));
        if (!why.isEmpty())
            logLine(LogManager::Error, QStringLiteral("[MaskForge] %1").arg(why));
        return false;
    }
    if (writeJson)
        writeLabelMapJson(path, labels);
    logLine(LogManager::Info,
            QStringLiteral("[MaskForge] Exported label map with %1 masks to: %2").arg(images.size()).arg(path));
    if (!leftOut.isEmpty())
        logLine(LogManager::Warning, QStringLiteral("[MaskForge] Left out of the label map (%1): %2")
                                         .arg(leftOut.size())
                                         .arg(leftOut.join(QStringLiteral(", "))));
    return true;
}
