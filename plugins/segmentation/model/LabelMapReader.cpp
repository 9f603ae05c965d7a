#include "LabelMapReader.h"

#include "data/OrderedParallel.h"
#include "foundation/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkType.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace {

qint64 voxelCountOf(vtkImageData* image)
{
    int dims[3];
    image->GetDimensions(dims);
    if (dims[0] < 1 || dims[1] < 1 || dims[2] < 1)
        return 0;
    return qint64(dims[0]) * dims[1] * dims[2];
}

// Calls `body(pointer, count, counts)` with the voxels read as the type the table gives for the
// image's scalar type and `counts(value)` telling whether a value read that way is a label.
// False (body not called) for a null or unsupported image or one without voxel data.
template <class Body>
bool withLabelVoxels(vtkImageData* image, Body&& body)
{
    if (!image || !image->GetPointData() || !image->GetScalarPointer())
        return false;
    const qint64 n = voxelCountOf(image);
    if (n < 1 || image->GetNumberOfScalarComponents() != 1)
        return false;
    void* p = image->GetScalarPointer();
    const auto positive = [](auto v) { return v > 0; };
    const auto nonZero = [](auto v) { return v != 0; };
    switch (image->GetScalarType()) {
    case VTK_CHAR:
    case VTK_SIGNED_CHAR: body(static_cast<const std::int8_t*>(p), n, positive); return true;
    case VTK_UNSIGNED_CHAR: body(static_cast<const std::uint8_t*>(p), n, nonZero); return true;
    case VTK_SHORT: body(static_cast<const std::int16_t*>(p), n, positive); return true;
    case VTK_UNSIGNED_SHORT: body(static_cast<const std::uint16_t*>(p), n, nonZero); return true;
    // Unsigned int is read as signed 32-bit: values of 2^31 and more are not labels.
    case VTK_INT:
    case VTK_UNSIGNED_INT: body(static_cast<const std::int32_t*>(p), n, positive); return true;
    default: return false;
    }
}

// Side files are small: a larger one, or one that is not a regular file (a FIFO would block the
// import for good), is passed over like a missing one.
constexpr qint64 kMaxSideFileBytes = 64 * 1024 * 1024;

QJsonObject readJsonObject(const QString& path)
{
    QFile file;
    if (!SafeFile::openRegularFile(file, path, kMaxSideFileBytes))
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    return doc.isObject() ? doc.object() : QJsonObject();
}

void accept(QMap<int, QString>& names, int value, const QString& name)
{
    if (value > 0 && !name.isEmpty())
        names.insert(value, name);
}

QMap<int, QString> namesFromLabelMapJson(const QString& folder)
{
    QMap<int, QString> names;
    const QJsonArray labels = readJsonObject(QDir(folder).filePath(QStringLiteral("label_map.json")))
                                  .value(QStringLiteral("labels"))
                                  .toArray();
    for (const QJsonValue& entry : labels) {
        const QJsonObject label = entry.toObject();
        accept(names, label.value(QStringLiteral("id")).toInt(0), label.value(QStringLiteral("name")).toString());
    }
    return names;
}

QStringList filesMatching(const QString& folder, const QString& pattern)
{
    const QDir dir(folder);
    QStringList paths;
    for (const QString& name : dir.entryList({pattern}, QDir::Files, QDir::Unsorted))
        paths << dir.filePath(name);
    return paths;
}

QMap<int, QString> namesFromMetaJson(const QString& path)
{
    QMap<int, QString> names;
    const QJsonObject root = readJsonObject(path);
    QJsonArray entries = root.value(QStringLiteral("labels")).toArray();
    if (entries.isEmpty())
        entries = root.value(QStringLiteral("segments")).toArray();
    for (const QJsonValue& entry : entries) {
        const QJsonObject label = entry.toObject();
        const QJsonValue id = label.value(QStringLiteral("id"));
        const QJsonValue labelId = label.value(QStringLiteral("labelId"));
        const int value = id.isDouble() ? id.toInt(0) : labelId.isDouble() ? labelId.toInt(0) : 0;
        const QJsonValue name = label.value(QStringLiteral("name"));
        accept(names, value, name.isString() ? name.toString() : label.value(QStringLiteral("label")).toString());
    }
    return names;
}

// A "*.label" colour table: lines of at least seven space-separated fields, the label value
// first and the name between the line's last two double quotes.
QMap<int, QString> namesFromLabelFile(const QString& path)
{
    QMap<int, QString> names;
    QFile file;
    if (!SafeFile::openRegularFile(file, path, kMaxSideFileBytes, nullptr, true))
        return names;
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString text = utf8(file.readAll());
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::KeepEmptyParts);
        if (fields.size() < 7)
            continue;
        bool ok = false;
        const int value = fields.first().toInt(&ok, 10);
        if (!ok || value <= 0)
            continue;
        const int last = line.lastIndexOf(QLatin1Char('"'));
        const int before = last > 0 ? line.lastIndexOf(QLatin1Char('"'), last - 1) : -1;
        if (before < 0)
            continue;
        accept(names, value, line.mid(before + 1, last - before - 1));
    }
    return names;
}

} // namespace

bool hasMultipleLabels(vtkImageData* image)
{
    bool multiple = false;
    withLabelVoxels(image, [&](const auto* v, qint64 n, auto counts) {
        QSet<qint64> seen;
        for (qint64 i = 0; i < n; ++i) {
            if (!counts(v[i]))
                continue;
            seen.insert(qint64(v[i]));
            if (seen.size() >= 2) {
                multiple = true;
                return;
            }
        }
    });
    return multiple;
}

QList<LabelMapLabel> collectLabelMapLabels(vtkImageData* image, const double spacing[3])
{
    std::map<int, qint64> counts;
    withLabelVoxels(image, [&](const auto* v, qint64 n, auto isLabel) {
        using Value = std::remove_cv_t<std::remove_pointer_t<decltype(v)>>;
        if constexpr (sizeof(Value) <= 2) {
            // Small value ranges: one histogram pass, then the map.
            std::vector<qint64> histogram(std::size_t(1) << (8 * sizeof(Value)), 0);
            constexpr int offset = std::is_signed_v<Value> ? (1 << (8 * sizeof(Value) - 1)) : 0;
            for (qint64 i = 0; i < n; ++i)
                ++histogram[std::size_t(int(v[i]) + offset)];
            for (std::size_t h = 0; h < histogram.size(); ++h)
                if (histogram[h] && isLabel(Value(int(h) - offset)))
                    counts[int(h) - offset] += histogram[h];
        } else {
            // Labels come in runs: count a run before looking its value up.
            qint64 i = 0;
            while (i < n) {
                const Value value = v[i];
                qint64 end = i + 1;
                while (end < n && v[end] == value)
                    ++end;
                if (isLabel(value))
                    counts[int(value)] += end - i;
                i = end;
            }
        }
    });
    const double voxelMl = spacing ? spacing[0] * spacing[1] * spacing[2] / 1000.0 : 0.0;
    QList<LabelMapLabel> labels;
    for (const auto& [value, count] : counts) {
        LabelMapLabel label;
        label.labelValue = value;
        label.name = QStringLiteral("Label_%1").arg(value);
        label.voxelCount = count;
        label.volumeMl = voxelMl * double(count);
        labels << label;
    }
    std::stable_sort(labels.begin(), labels.end(),
                     [](const LabelMapLabel& a, const LabelMapLabel& b) { return a.voxelCount > b.voxelCount; });
    return labels;
}

QMap<int, QString> readLabelMapNames(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QString folder = QFileInfo(path).absolutePath();
    QMap<int, QString> names = namesFromLabelMapJson(folder);
    if (!names.isEmpty())
        return names;
    for (const QString& file : filesMatching(folder, QStringLiteral("*.meta.json"))) {
        names = namesFromMetaJson(file);
        if (!names.isEmpty())
            return names;
    }
    for (const QString& file : filesMatching(folder, QStringLiteral("*.label"))) {
        names = namesFromLabelFile(file);
        if (!names.isEmpty())
            return names;
    }
    return {};
}

QList<vtkSmartPointer<vtkImageData>> splitLabelMap(vtkImageData* image, const QList<int>& values, QString* why)
{
    QList<vtkSmartPointer<vtkImageData>> masks;
    if (values.isEmpty())
        return masks;
    // One byte per voxel and label: refused before the first mask when that cannot fit into
    // half of the memory still available (the masks are copied again into the mask list).
    if (image) {
        const qint64 voxels = voxelCountOf(image);
        const double needed = double(voxels) * double(values.size());
        const double room = double(SafeFile::availableMemory()) / 2.0;
        if (needed > room) {
            if (why)
                *why = QStringLiteral("%1 labels × %2 voxels need %3 MB of masks, but only %4 MB of memory are available")
                           .arg(values.size())
                           .arg(voxels)
                           .arg(qint64(needed / 1.0e6))
                           .arg(qint64(room * 2.0 / 1.0e6));
            return masks;
        }
    }
    // Every mask is allocated and cleared first, then one pass over the voxels sets each
    // labelled voxel in the mask of its value: the work grows with the voxels and the masks'
    // bytes, not with their product as one pass per label would (a map of thousands of labels
    // took minutes).
    withLabelVoxels(image, [&](const auto* v, qint64 n, auto isLabel) {
        using Value = std::remove_cv_t<std::remove_pointer_t<decltype(v)>>;
        std::vector<std::uint8_t*> outputs;
        std::unordered_map<qint64, std::size_t> slotOf; // label value -> its first mask
        outputs.reserve(std::size_t(values.size()));
        for (const int value : values) {
            auto mask = vtkSmartPointer<vtkImageData>::New();
            mask->SetExtent(image->GetExtent());
            mask->SetSpacing(image->GetSpacing());
            mask->SetOrigin(image->GetOrigin());
            if (vtkMatrix3x3* direction = image->GetDirectionMatrix())
                mask->SetDirectionMatrix(direction->GetData()); // a copy, not the label image's matrix
            mask->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
            auto* out = static_cast<std::uint8_t*>(mask->GetScalarPointer());
            if (!out || voxelCountOf(mask) != n) {
                masks << vtkSmartPointer<vtkImageData>();
                outputs.push_back(nullptr);
                continue;
            }
            std::memset(out, 0, std::size_t(n));
            masks << mask;
            outputs.push_back(out);
            slotOf.try_emplace(qint64(value), outputs.size() - 1);
        }
        if (slotOf.empty())
            return;
        // The slot of every value a voxel can hold, looked up once per run of equal voxels.
        constexpr std::size_t kNone = std::size_t(-1);
        const auto slotFor = [&](Value value) {
            if (!isLabel(value))
                return kNone;
            const auto it = slotOf.find(qint64(value));
            return it == slotOf.end() ? kNone : it->second;
        };
        // Ranges of the voxels, taken by the calling thread and by helpers as they come: no two
        // ranges write one voxel.
        OrderedParallel::runSharedRanges(n, qint64(1) << 16, [&](qint64 begin, qint64 end) {
            qint64 i = begin;
            while (i < end) {
                const Value value = v[i];
                qint64 runEnd = i + 1;
                while (runEnd < end && v[runEnd] == value)
                    ++runEnd;
                const std::size_t slot = slotFor(value);
                if (slot != kNone)
                    std::memset(outputs[slot] + i, 255, std::size_t(runEnd - i));
                i = runEnd;
            }
        });
        // A value asked for twice gets the same mask twice.
        for (std::size_t k = 0; k < outputs.size(); ++k) {
            if (!outputs[k])
                continue;
            const std::size_t first = slotOf.at(qint64(values.at(qsizetype(k))));
            if (first != k)
                std::memcpy(outputs[k], outputs[first], std::size_t(n));
        }
    });
    return masks;
}
