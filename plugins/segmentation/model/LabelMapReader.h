// Taking a label map apart: whether an integer image holds several labels, the list of its
// labels with voxel counts and volumes, names for the labels from side files beside the file, and
// one 8-bit mask per chosen label.
//
// Voxel values count as labels by scalar type: signed char, short, int and unsigned int (read as
// signed 32-bit) when above 0; unsigned char and unsigned short when not 0. Any other scalar
// type (float, double, 64-bit), and any image of more than one component, holds no labels.
// Nothing here reports errors: unusable input gives false or an empty result, unreadable side
// files are passed over.
#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

#include <vtkSmartPointer.h>

class vtkImageData;

// One label of a label image, as the label-map import dialog lists it.
struct LabelMapLabel
{
    int labelValue = 0;
    QString name;  // "Label_<value>" until a side file names it
    QColor color;  // never set here: stays invalid
    qint64 voxelCount = 0;
    double volumeMl = 0.0; // spacing x · y · z / 1000 · voxelCount
};

// True when the image holds at least two distinct label values (stops at the second).
bool hasMultipleLabels(vtkImageData* image);

// Every label value with its voxel count and volume (from `spacing`), largest count first.
QList<LabelMapLabel> collectLabelMapLabels(vtkImageData* image, const double spacing[3]);

// Names of label values from the side files in the folder of the file at `path`, from the first
// source that names at least one label: "label_map.json", then "*.meta.json" files, then "*.label"
// files. Only values above 0 with non-empty names are taken.
QMap<int, QString> readLabelMapNames(const QString& path);

// One mask per requested value, in the order of `values`: the label image's grid (dimensions,
// spacing, origin, direction), 255 where the voxel holds the value, 0 elsewhere. A null entry
// where no mask could be allocated. Empty for a null or unsupported image or no values, and
// when the masks (labels × voxels bytes) would not fit into half of the available memory; `why`
// (when given) then says so with the figures.
QList<vtkSmartPointer<vtkImageData>> splitLabelMap(vtkImageData* image, const QList<int>& values,
                                                   QString* why = nullptr);
