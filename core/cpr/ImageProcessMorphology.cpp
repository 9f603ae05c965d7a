// ImageProcess: median filter and box morphology through ITK.
//
// Borders: ITK's grey-level dilation and erosion treat outside pixels as the lowest (dilation)
// or highest (erosion) value, which never changes the maximum or minimum of a window that holds
// the pixel itself, so the result equals that of replicated borders; the median filter's
// default boundary condition replicates the edge.
//
// Iterations: n passes of a 3 x 3 maximum with replicated borders equal one pass of a
// (2n + 1) x (2n + 1) maximum (the clamped windows of the passes compose into the clamped
// larger window), so one box filter of radius n stands for the n passes.
#include "cpr/ImageProcess.h"

#include "cpr/ToolkitSizes.h"

#include <itkFlatStructuringElement.h>
#include <itkGrayscaleDilateImageFilter.h>
#include <itkGrayscaleErodeImageFilter.h>
#include <itkImage.h>
#include <itkMedianImageFilter.h>

#include <algorithm>
#include <cstring>

namespace {

template <unsigned D> using ByteImage = itk::Image<unsigned char, D>;

// An ITK image over the caller's buffer (not copied, not owned).
template <unsigned D> typename ByteImage<D>::Pointer wrap(unsigned char* data, const int (&sizes)[D])
{
    typename ByteImage<D>::SizeType size;
    for (unsigned a = 0; a < D; ++a)
        size[a] = itk::SizeValueType(sizes[a]);
    typename ByteImage<D>::RegionType region;
    region.SetSize(size);
    auto image = ByteImage<D>::New();
    image->SetRegions(region);
    image->GetPixelContainer()->SetImportPointer(data, region.GetNumberOfPixels(), false);
    return image;
}

// Box structuring element of radius min(radius, size) along each axis: a wider box covers no
// further pixel of the image. (The radius stays at least 1: ITK's decomposition of a box
// with a zero radius along an axis goes wrong.)
template <unsigned D> itk::FlatStructuringElement<D> box(const int (&sizes)[D], int radius)
{
    typename itk::FlatStructuringElement<D>::RadiusType r;
    for (unsigned a = 0; a < D; ++a)
        r[a] = itk::SizeValueType(std::min(radius, sizes[a]));
    return itk::FlatStructuringElement<D>::Box(r);
}

enum class Step { Dilate, Erode };

// Runs the steps one after the other on a box of the given radius and copies the last result
// over the caller's buffer; false (and the buffer unchanged) when ITK fails.
template <unsigned D>
bool runBoxSteps(unsigned char* data, const int (&sizes)[D], int radius, std::initializer_list<Step> steps)
{
    using Image = ByteImage<D>;
    using Element = itk::FlatStructuringElement<D>;
    // ITK's fast box algorithms split the box into lines along the image's faces; where the box
    // does not fit inside the image along some axis they go wrong, and the plain neighbourhood
    // algorithm (cheap on such small images) takes over.
    bool boxFits = true;
    for (unsigned a = 0; a < D; ++a)
        boxFits = boxFits && sizes[a] > 2 * std::min(radius, sizes[a]) + 1;
    try {
        const Element element = box(sizes, radius);
        typename Image::Pointer current = wrap(data, sizes);
        for (Step step : steps) {
            itk::ImageToImageFilter<Image, Image>* filter = nullptr;
            typename itk::GrayscaleDilateImageFilter<Image, Image, Element>::Pointer dilate;
            typename itk::GrayscaleErodeImageFilter<Image, Image, Element>::Pointer erode;
            if (step == Step::Dilate) {
                dilate = itk::GrayscaleDilateImageFilter<Image, Image, Element>::New();
                dilate->SetKernel(element);
                if (!boxFits)
                    dilate->SetAlgorithm(itk::MathematicalMorphologyEnums::Algorithm::BASIC);
                filter = dilate;
            } else {
                erode = itk::GrayscaleErodeImageFilter<Image, Image, Element>::New();
                erode->SetKernel(element);
                if (!boxFits)
                    erode->SetAlgorithm(itk::MathematicalMorphologyEnums::Algorithm::BASIC);
                filter = erode;
            }
            filter->SetInput(current);
            filter->Update();
            typename Image::Pointer result = filter->GetOutput();
            result->DisconnectPipeline();
            current = result;
        }
        std::memcpy(data, current->GetBufferPointer(), current->GetPixelContainer()->Size());
        return true;
    } catch (...) {
        return false;
    }
}

bool valid2D(const unsigned char* data, int width, int height, int bitsPerPixel, int iterations)
{
    return data && width > 0 && height > 0 && bitsPerPixel == 8 && iterations > 0;
}

} // namespace

bool ImageProcess::MedianFilter(unsigned char* data, int width, int height, int bitsPerPixel, int windowSize)
{
    if (!data || width < 1 || height < 1 || bitsPerPixel != 8 || windowSize < 1)
        return false;
    using Image = ByteImage<2>;
    try {
        auto filter = itk::MedianImageFilter<Image, Image>::New();
        filter->SetInput(wrap<2>(data, {width, height}));
        Image::SizeType radius;
        radius.Fill(itk::SizeValueType(windowSize / 2));
        filter->SetRadius(radius);
        filter->Update();
        std::memcpy(data, filter->GetOutput()->GetBufferPointer(), toolkit::pixelCount(width, height));
        return true;
    } catch (...) {
        return false;
    }
}

bool ImageProcess::MorphDilateImage3x3(unsigned char* data, int width, int height, int bitsPerPixel,
                                       int iterations)
{
    return valid2D(data, width, height, bitsPerPixel, iterations) &&
           runBoxSteps<2>(data, {width, height}, iterations, {Step::Dilate});
}

bool ImageProcess::MorphErodeImage3x3(unsigned char* data, int width, int height, int bitsPerPixel,
                                      int iterations)
{
    return valid2D(data, width, height, bitsPerPixel, iterations) &&
           runBoxSteps<2>(data, {width, height}, iterations, {Step::Erode});
}

bool ImageProcess::MorphOpenImage3x3(unsigned char* data, int width, int height, int bitsPerPixel, int iterations)
{
    return valid2D(data, width, height, bitsPerPixel, iterations) &&
           runBoxSteps<2>(data, {width, height}, iterations, {Step::Erode, Step::Dilate});
}

bool ImageProcess::MorphCloseImage3x3(unsigned char* data, int width, int height, int bitsPerPixel,
                                      int iterations)
{
    return valid2D(data, width, height, bitsPerPixel, iterations) &&
           runBoxSteps<2>(data, {width, height}, iterations, {Step::Dilate, Step::Erode});
}

bool ImageProcess::MorphDilateImage3D(unsigned char* data, int width, int height, int depth, int bitsPerPixel)
{
    return valid2D(data, width, height, bitsPerPixel, 1) && depth > 0 &&
           runBoxSteps<3>(data, {width, height, depth}, 1, {Step::Dilate});
}

bool ImageProcess::MorphErodeImage3D(unsigned char* data, int width, int height, int depth, int bitsPerPixel)
{
    return valid2D(data, width, height, bitsPerPixel, 1) && depth > 0 &&
           runBoxSteps<3>(data, {width, height, depth}, 1, {Step::Erode});
}
