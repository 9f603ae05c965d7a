/*
 * Defines the preset kernels and the lookups over them by type and by name. Each preset is built
 * once during static initialisation, when its divisor is folded into the weights, and the lookups
 * then hand out copies. A new preset has to be added to the enum, to getAllFilters() and to the
 * switch in getFilter().
 */
#include "ImageFilterKernel.h"

namespace {

// Initialising this constant performs the registration at load time, before any queued signal
// needs the type.
const int kFilterTypeRegistered =
    qRegisterMetaType<ImageFilterKernel::FilterType>("ImageFilterKernel::FilterType");

} // namespace

using FT = ImageFilterKernel::FilterType;

// Presets: the declared weights with their divisors (folded in at construction).
const ImageFilterKernel ImageFilterKernel::NONE(QStringLiteral("无滤波"), FT::NONE, 1, 1, {1.0f}, 1);
// The weights sum to 4 and the divisor is 4, so flat areas keep their brightness: the centre
// becomes 2 and its four neighbours -0.25.
const ImageFilterKernel ImageFilterKernel::SHARPEN(QStringLiteral("锐化"), FT::SHARPEN, 3, 3,
                                                   {0, -1, 0, -1, 8, -1, 0, -1, 0}, 4);
const ImageFilterKernel ImageFilterKernel::SHARPEN_MORE(QStringLiteral("强锐化"), FT::SHARPEN_MORE, 3, 3,
                                                        {-1, -1, -1, -1, 12, -1, -1, -1, -1}, 4);
const ImageFilterKernel ImageFilterKernel::SMOOTH(QStringLiteral("平滑"), FT::SMOOTH, 3, 3,
                                                  {1, 1, 1, 1, 1, 1, 1, 1, 1}, 9);
// These weights sum to 0, so a flat area yields 0 and just the differences between neighbours
// remain.
const ImageFilterKernel ImageFilterKernel::EDGE_ENHANCE(QStringLiteral("边缘增强"), FT::EDGE_ENHANCE, 3, 3,
                                                        {0, -1, 0, -1, 4, -1, 0, -1, 0}, 1);
const ImageFilterKernel ImageFilterKernel::GAUSSIAN_BLUR(QStringLiteral("高斯平滑"), FT::GAUSSIAN_BLUR, 3, 3,
                                                         {1, 2, 1, 2, 4, 2, 1, 2, 1}, 16);
// The weights sum to 1, so flat areas keep their value without a divisor.
const ImageFilterKernel ImageFilterKernel::EMBOSS(QStringLiteral("浮雕"), FT::EMBOSS, 3, 3,
                                                  {-2, -1, 0, -1, 1, 1, 0, 1, 2}, 1);

// Spells the contents out instead of copying NONE, so it does not depend on that constant being
// initialised already.
ImageFilterKernel::ImageFilterKernel()
    : m_name(QStringLiteral("无滤波"))
    , m_type(FT::NONE)
    , m_width(1)
    , m_height(1)
    , m_weights({1.0f})
    , m_divisor(1)
{
    Q_UNUSED(kFilterTypeRegistered);
}

ImageFilterKernel::ImageFilterKernel(const QString& name, FilterType type, int width, int height,
                                     const QList<float>& weights, int divisor)
    : m_name(name)
    , m_type(type)
    , m_width(width)
    , m_height(height)
    , m_weights(weights)
    , m_divisor(divisor)
{
    normalizeData();
}

void ImageFilterKernel::normalizeData()
{
    // Skipping 0 avoids a division by zero. For SMOOTH, each weight of 1 becomes 1/9, about 0.111.
    if (m_divisor != 0 && m_divisor != 1) {
        const float d = float(m_divisor);
        // Writing through the loop detaches the implicitly shared list, so the caller's weights
        // stay as they were.
        for (float& w : m_weights)
            w = w / d;
    }
    // Reset so that another call would not divide the weights again.
    m_divisor = 1;
}

QList<ImageFilterKernel> ImageFilterKernel::getAllFilters()
{
    return {NONE, SHARPEN, SHARPEN_MORE, SMOOTH, EDGE_ENHANCE, GAUSSIAN_BLUR, EMBOSS};
}

ImageFilterKernel ImageFilterKernel::getFilter(FilterType type)
{
    switch (type) {
    case FT::SHARPEN: return SHARPEN;
    case FT::SHARPEN_MORE: return SHARPEN_MORE;
    case FT::SMOOTH: return SMOOTH;
    case FT::EDGE_ENHANCE: return EDGE_ENHANCE;
    case FT::GAUSSIAN_BLUR: return GAUSSIAN_BLUR;
    case FT::EMBOSS: return EMBOSS;
    case FT::NONE:
    // Also catches numbers outside the enum, such as one cast from a stored integer.
    default: return NONE;
    }
}

ImageFilterKernel ImageFilterKernel::getFilterByName(const QString& name)
{
    // The temporary list lives until the loop ends, and the match is returned as a copy.
    for (const ImageFilterKernel& k : getAllFilters())
        if (k.m_name == name)
            return k;
    return NONE;
}

QMap<ImageFilterKernel::FilterType, QString> ImageFilterKernel::getFilterNames()
{
    // QMap sorts by key, so the names come out in enum order whatever the list order.
    QMap<FilterType, QString> names;
    for (const ImageFilterKernel& k : getAllFilters())
        names.insert(k.m_type, k.m_name);
    return names;
}
