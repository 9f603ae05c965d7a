// CprVolumeSampler: the voxel lookup the CPR generators share. It reads the volume's signed
// 16-bit scalars and its patient-to-index transform (origin, spacing, direction matrix) once,
// then samples patient positions with the CPRInterpolation kernels from any thread.
// Without a volume, volume data or signed 16-bit scalars every sample is -1024.
#pragma once

#include "cpr/CPRInterpolation.h"

class DBVolume;

class CprVolumeSampler
{
public:
    static constexpr short kOutside = -1024;

    explicit CprVolumeSampler(const DBVolume* volume);

    bool hasVolumeData() const { return m_hasVolumeData; }

    void toIndex(const double p[3], double out[3]) const
    {
        for (int r = 0; r < 3; ++r)
            out[r] = m_toIndex[4 * r] * p[0] + m_toIndex[4 * r + 1] * p[1] + m_toIndex[4 * r + 2] * p[2] +
                     m_toIndex[4 * r + 3];
    }

    // The sample at a patient position: tricubic for mode 1, trilinear otherwise.
    short sample(const double p[3], CPRInterpolation::InterpolationMode mode) const
    {
        if (!m_data)
            return kOutside;
        double i[3];
        toIndex(p, i);
        if (mode == CPRInterpolation::Tricubic)
            return CPRInterpolation::GetTricubicSmoothPixelValue(i[0], i[1], i[2], m_slice, m_data, m_dims[0],
                                                                 m_dims[0] - 1, m_dims[1] - 1, m_dims[2] - 1, kOutside);
        return CPRInterpolation::GetTrilinearSmoothPixelValue(i[0], i[1], i[2], m_slice, m_data, m_dims[0],
                                                              m_dims[0] - 1, m_dims[1] - 1, m_dims[2] - 1, kOutside);
    }
    short sample(const float p[3], CPRInterpolation::InterpolationMode mode) const
    {
        const double d[3] = {p[0], p[1], p[2]};
        return sample(d, mode);
    }

private:
    bool m_hasVolumeData = false;
    const short* m_data = nullptr;
    int m_dims[3] = {0, 0, 0};
    int m_slice = 0;
    double m_toIndex[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}; // rows of the 3 × 4 affine
};
