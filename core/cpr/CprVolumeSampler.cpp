/*
 * Prepares everything sampling needs once, in the constructor, so that later lookups only read
 * members. The scalar pointer is borrowed, so the volume's image must outlive the sampler.
 */
#include "cpr/CprVolumeSampler.h"

#include "data/DBVolume.h"

#include <vtkImageData.h>
#include <vtkMatrix3x3.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkPointData.h>
#include <vtkDataArray.h>

CprVolumeSampler::CprVolumeSampler(const DBVolume* volume)
{
    vtkImageData* image = volume ? volume->GetVolumeData() : nullptr;
    if (!image)
        return;
    // Set before the scalar checks: an image of another type still counts as volume data, but
    // m_data stays null and each sample is kOutside.
    m_hasVolumeData = true;
    vtkDataArray* scalars = image->GetPointData() ? image->GetPointData()->GetScalars() : nullptr;
    if (!scalars || image->GetScalarType() != VTK_SHORT || image->GetNumberOfScalarComponents() != 1)
        return;
    image->GetDimensions(m_dims);
    if (m_dims[0] < 1 || m_dims[1] < 1 || m_dims[2] < 1)
        return;
    m_slice = m_dims[0] * m_dims[1];
    m_data = static_cast<const short*>(image->GetScalarPointer());
    // Patient -> index: the inverse of origin + direction × (spacing ∘ index), as
    // DBVolume::DeviceToIndex converts.
    double toPatient[16];
    vtkImageData::ComputeIndexToPhysicalMatrix(image->GetOrigin(), image->GetSpacing(),
                                               image->GetDirectionMatrix()->GetData(), toPatient);
    double inverse[16];
    vtkMatrix4x4::Invert(toPatient, inverse);
    // The fourth row of an affine inverse is 0 0 0 1, so three rows suffice.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            m_toIndex[4 * r + c] = inverse[4 * r + c];
}
