// The volume and centre line of the CPR benchmarks: a 512 × 512 × 300 signed 16-bit volume
// (0.4 × 0.4 × 0.6 mm) of smooth structure, and a coronary-like path of 300 points 0.5 mm apart
// winding through it.
#pragma once

#include "cpr/CurveImage.h"

#include <vtkImageData.h>
#include <vtkImageReslice.h>
#include <vtkMatrix4x4.h>
#include <vtkNew.h>
#include <vtkSmartPointer.h>

#include <omp.h>

#include <QList>

#include <algorithm>
#include <cmath>

namespace cprbench {

inline vtkSmartPointer<vtkImageData> makeVolume()
{
    auto image = vtkSmartPointer<vtkImageData>::New();
    image->SetDimensions(512, 512, 300);
    image->SetSpacing(0.4, 0.4, 0.6);
    image->AllocateScalars(VTK_SHORT, 1);
    auto* data = static_cast<short*>(image->GetScalarPointer());
#pragma omp parallel for
    for (int z = 0; z < 300; ++z)
        for (int y = 0; y < 512; ++y)
            for (int x = 0; x < 512; ++x)
                data[x + 512 * (y + 512 * std::size_t(z))] =
                    short(int(600 * std::sin(x * 0.05) * std::cos(y * 0.07) + 3 * z) - 200);
    return image;
}

inline QList<Point3D> makeLine()
{
    QList<Point3D> line;
    for (int i = 0; i < 300; ++i) {
        const double t = i / 299.0;
        line.append(
            Point3D{102.4 + 40 * std::sin(3.0 * t), 102.4 + 40 * std::cos(2.0 * t) - 40, 20 + 130 * t});
    }
    return line;
}

// The reference of the CPR benchmarks: a linear reslice of `samples` points in an oblique
// block through the volume, on as many threads as the OpenMP team.
inline bool resliceSamples(vtkImageData* image, long long samples)
{
    const int w = 201;
    const int h = int(std::min<long long>(samples / w, 400));
    const int d = int((samples + (long long)w * h - 1) / ((long long)w * h));
    vtkNew<vtkMatrix4x4> axes;
    const double a = 0.5, c = std::cos(a), s = std::sin(a);
    const double m[16] = {c, 0, s, 60, 0, 1, 0, 40, -s, 0, c, 40, 0, 0, 0, 1};
    axes->DeepCopy(m);
    vtkNew<vtkImageReslice> r;
    r->SetInputData(image);
    r->SetResliceAxes(axes);
    r->SetInterpolationModeToLinear();
    r->SetOutputSpacing(0.5, 0.5, 0.5);
    r->SetOutputOrigin(0, 0, 0);
    r->SetOutputExtent(0, w - 1, 0, h - 1, 0, d - 1);
    r->SetBackgroundLevel(-1024);
    r->SetNumberOfThreads(omp_get_max_threads());
    r->Update();
    return r->GetOutput()->GetNumberOfPoints() > 0;
}

} // namespace cprbench
