/*
 * Works out display orders for images in two ways. For image records, readImageOrderKeys first
 * collects sort keys from the loaded images by file path, and sortImageRecords then looks them up
 * and reorders the records in place, so both calls need the same mode. For a loaded stack,
 * stackSortOrder reads its keys straight from the datasets and returns a list of old positions,
 * leaving the input untouched. Both ways share projectedSlicePosition and the tolerance for nearly
 * equal keys.
 */
#include "ImageOrdering.h"

#include "data/DBDataset.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace {

// Absorbs rounding noise in stored coordinates. In keyLess, 10.0 and 10.0004 count as a tie and go
// to the instance number, while 10.0 and 10.5 are ordered by value.
constexpr double kKeyTolerance = 0.001;

// Both numbers read: by value (equal numbers are equal); otherwise by file path.
bool instanceTieLess(const Images& a, const Images& b)
{
    bool aOk = false;
    bool bOk = false;
    const int an = a.instanceNumber.toInt(&aOk, 10);
    const int bn = b.instanceNumber.toInt(&bOk, 10);
    if (aOk && bOk)
        return an < bn;
    // One unreadable number is enough to end up here. Paths compare character by character, so
    // "img10" comes before "img2".
    return a.filePath < b.filePath;
}

// A key that is absent on either side makes the comparison a tie, just as two close keys do.
bool keyLess(std::optional<double> a, std::optional<double> b, const Images& ra, const Images& rb)
{
    if (a && b && std::abs(*a - *b) >= kKeyTolerance)
        return *a < *b;
    return instanceTieLess(ra, rb);
}

} // namespace

bool instanceNumberLess(const Images& a, const Images& b)
{
    return lessByInstanceNumber(a, b);
}

bool projectedSlicePosition(const DBDataset* image, double* position)
{
    if (!image)
        return false;
    // Without an origin the function returns before writing, so *position keeps the value the
    // caller gave it.
    const double* origin = image->GetOrigin();
    if (!origin)
        return false;
    double iop[6] = {1, 0, 0, 0, 1, 0};
    double normal[3] = {0, 0, 1};
    if (image->GetImageOrientation(iop)) {
        // Cross product of the row and column vectors. For a coronal image with row (1,0,0) and
        // column (0,0,-1) it gives (0,1,0), so the position becomes the y coordinate of the
        // origin.
        normal[0] = iop[1] * iop[5] - iop[2] * iop[4];
        normal[1] = iop[2] * iop[3] - iop[0] * iop[5];
        normal[2] = iop[0] * iop[4] - iop[1] * iop[3];
        const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        // Parallel or zero vectors have no usable cross product, and dividing by a length near
        // zero would give meaningless numbers; the z axis is used instead.
        if (length > 1e-9) {
            for (double& n : normal)
                n /= length;
        } else {
            normal[0] = normal[1] = 0;
            normal[2] = 1;
        }
    }
    *position = origin[0] * normal[0] + origin[1] * normal[1] + origin[2] * normal[2];
    return true;
}

// Fills just the table that belongs to the mode; the instance number and file name modes need
// none. Images sharing a file path share one entry, and the last one read wins.
ImageOrderKeys readImageOrderKeys(const QList<DBDataset*>& images, ImageSortMode mode)
{
    ImageOrderKeys keys;
    for (const DBDataset* image : images) {
        if (!image)
            continue;
        switch (mode) {
        case SortSliceLocation:
            keys.sliceLocation.insert(image->filePath, image->GetSliceLocation());
            break;
        case SortImagePosition: {
            double position = 0.0;
            // An image without a position gets no entry, which sortImageRecords can tell apart
            // from a real position of 0.0.
            if (projectedSlicePosition(image, &position))
                keys.imagePosition.insert(image->filePath, position);
            break;
        }
        case SortAcquisitionTime: {
            const QString time = image->GetAcquisitionTime();
            if (!time.isEmpty())
                keys.acquisitionTime.insert(image->filePath, time);
            break;
        }
        default:
            break;
        }
    }
    return keys;
}

void sortImageRecords(QList<Images>& records, ImageSortMode mode, const ImageOrderKeys& keys)
{
    switch (mode) {
    case SortInstanceNumber:
        std::stable_sort(records.begin(), records.end(), instanceNumberLess);
        break;
    case SortSliceLocation:
        std::stable_sort(records.begin(), records.end(), [&](const Images& a, const Images& b) {
            return keyLess(keys.sliceLocation.value(a.filePath, 0.0), keys.sliceLocation.value(b.filePath, 0.0), a, b);
        });
        break;
    case SortImagePosition:
        std::stable_sort(records.begin(), records.end(), [&](const Images& a, const Images& b) {
            const auto pa = keys.imagePosition.constFind(a.filePath);
            const auto pb = keys.imagePosition.constFind(b.filePath);
            const std::optional<double> ka = pa == keys.imagePosition.cend() ? std::nullopt : std::optional(*pa);
            const std::optional<double> kb = pb == keys.imagePosition.cend() ? std::nullopt : std::optional(*pb);
            return keyLess(ka, kb, a, b);
        });
        break;
    case SortAcquisitionTime:
        std::stable_sort(records.begin(), records.end(), [&](const Images& a, const Images& b) {
            const QString ta = keys.acquisitionTime.value(a.filePath);
            const QString tb = keys.acquisitionTime.value(b.filePath);
            // Times are compared as text, so "093000" comes before "101500".
            if (ta.isEmpty() || tb.isEmpty() || ta == tb)
                return instanceTieLess(a, b);
            return ta < tb;
        });
        break;
    case SortFileName:
        std::stable_sort(records.begin(), records.end(),
                         [](const Images& a, const Images& b) { return a.filePath < b.filePath; });
        break;
    default:
        break;
    }
}

QList<int> stackSortOrder(const QList<DBDataset*>& images, ImageSortMode mode)
{
    const int n = int(images.size());
    QList<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // With images at 0, 2 and 3 and a null at 1, the result is 3, 2, 0, 1.
    if (mode == SortReverse) {
        // Nulls stay last; the images reverse.
        QList<int> present;
        QList<int> nulls;
        for (int i = 0; i < n; ++i)
            (images.at(i) ? present : nulls).append(i);
        std::reverse(present.begin(), present.end());
        return present + nulls;
    }
    // Relies on the enumeration's values: the modes with a key lie between SortInstanceNumber and
    // SortFileName without gaps.
    if (mode < SortInstanceNumber || mode > SortFileName)
        return order;

    // Keys are read once per image before sorting, so the comparisons don't call the dataset
    // getters again.
    struct Entry
    {
        int index;
        double key;
        QString path;
    };
    QList<Entry> entries;
    QList<int> nulls;
    for (int i = 0; i < n; ++i) {
        const DBDataset* image = images.at(i);
        if (!image) {
            nulls.append(i);
            continue;
        }
        double key = 0.0;
        switch (mode) {
        case SortInstanceNumber:
            key = image->GetInstanceNumber();
            break;
        case SortSliceLocation:
            key = image->GetSliceLocation();
            break;
        case SortImagePosition:
            // Here a missing position falls back to the slice location, whereas sortImageRecords
            // falls back to the instance number.
            if (!projectedSlicePosition(image, &key))
                key = image->GetSliceLocation();
            break;
        case SortAcquisitionTime:
            // Text that doesn't read as a number gives 0.0, which puts the image ahead of those
            // with later times.
            key = image->GetAcquisitionTime().toDouble();
            break;
        default:
            break;
        }
        entries.append({i, key, image->filePath});
    }
    if (mode == SortFileName) {
        std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });
    } else {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.key + kKeyTolerance <= b.key; });
    }
    // Keys 30, 10, 20 at positions 0, 1, 2 give 1, 2, 0: the image from position 1 moves to the
    // front.
    QList<int> result;
    for (const Entry& e : entries)
        result.append(e.index);
    return result + nulls;
}
