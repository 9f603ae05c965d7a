// DBVolume: a volume handed to the views and the plug-in: the voxels (vtkImageData), the image
// that describes them (DBDataset: tags, patient data, window defaults) and an optional mask on
// the same grid.
//
// Coordinates: "index" is the continuous voxel index (voxel centres at whole numbers), "scaled
// index" the index times the spacing per axis, "device" the patient coordinates in millimetres:
// device = origin + direction × (spacing ∘ index), exactly as vtkImageData converts.
//
// Ownership: the holder keeps one reference to the volume and one to the mask, so they stay
// valid as long as the holder exists, whoever built them; the getters return plain pointers.
// The dataset is not owned: whoever builds the holder keeps and deletes it.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <vtkSmartPointer.h>

class DBDataset;
class Image2D;
class vtkImageData;

class ZEROVACORE_EXPORT DBVolume
{
public:
    DBVolume();
    DBVolume(vtkImageData* volume, DBDataset* dataset);
    ~DBVolume();
    DBVolume(const DBVolume& other);
    DBVolume& operator=(const DBVolume& other);

    vtkImageData* GetVolumeData() const;
    void SetVolumeData(vtkImageData* volume);
    DBDataset* GetDataset() const { return dataset; }
    void SetDataset(DBDataset* value) { dataset = value; }
    vtkImageData* GetMask() const;
    void SetMask(vtkImageData* value);

    // Without a volume each conversion copies its input unchanged. Nothing is rounded or
    // clamped: points outside the volume give indices outside 0 .. dimension - 1.
    void DeviceToIndex(const double in[3], double out[3]) const;
    void IndexToDevice(const double in[3], double out[3]) const;
    void DeviceToScaledIndex(const double in[3], double out[3]) const;
    void ScaledIndexToDevice(const double in[3], double out[3]) const;

    // The index-to-patient matrix, column-major (out[4 × column + row]); identity without a
    // volume.
    void GetTransMatrix(double out[16]) const;

    // Samples the parallelogram spanned by corners[0], corners[1] and corners[3] (continuous
    // index coordinates) with steps stepU and stepV (index units). Every voxel plane is sampled,
    // the last one included; points outside the volume give 0. Signed 16-bit volumes are
    // interpolated trilinearly, other types give their nearest lower voxel. The caller owns the
    // result. Null without a volume, or for a step that is not positive or an image that would
    // exceed 32768 samples along an edge (logged).
    Image2D* GetCornerslice(const double corners[4][3], double stepU, double stepV) const;

    // An independent copy of `source` (its DICOM data set copied element by element), owned by
    // the caller; null for a null source, a source without a data set, or a failed copy. Pixel
    // data that the source already released after decoding are read once more from its file
    // (when the file still holds the same SOP instance), so the copy decodes as well.
    static DBDataset* DeepCopyDataset(DBDataset* source);

private:
    vtkSmartPointer<vtkImageData> volumeData;
    DBDataset* dataset = nullptr;
    vtkSmartPointer<vtkImageData> mask;
};
