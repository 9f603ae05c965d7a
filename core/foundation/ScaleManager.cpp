/*
 * Classifies the primary screen by width, derives a size factor from it and converts pixel values
 * by its device pixel ratio. The functions in detail do the arithmetic on an optional reading
 * passed in, and an empty optional, meaning no GUI application or no screen, selects the fallback.
 * The ScaleManager methods take a fresh reading on each call and hand it on, so nothing is cached
 * between calls.
 */
#include "ScaleManager.h"

#include "GlobalStylesDetail.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace GlobalStyles {

namespace detail {

namespace {

QScreen* primaryScreen()
{
    // Screens exist only with a GUI application; a core application has none.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return nullptr;
    return QGuiApplication::primaryScreen();
}

} // namespace

std::optional<int> primaryScreenWidth()
{
    if (QScreen* screen = primaryScreen())
        return screen->size().width();
    return std::nullopt;
}

std::optional<double> primaryScreenRatio()
{
    if (QScreen* screen = primaryScreen())
        return screen->devicePixelRatio();
    return std::nullopt;
}

int roundHalfAwayFromZero(double value)
{
    // NaN would pass through the clamp below unchanged, and converting it to int is undefined.
    if (std::isnan(value))
        return 0;
    // 2.5 gives floor(3.0) = 3 and -2.5 gives ceil(-3.0) = -3.
    const double rounded = value >= 0.0 ? std::floor(value + 0.5) : std::ceil(value - 0.5);
    // Converting a double outside int's range is undefined, so the value is limited before the
    // cast.
    const double clamped = std::clamp(rounded, static_cast<double>(std::numeric_limits<int>::min()),
                                      static_cast<double>(std::numeric_limits<int>::max()));
    return static_cast<int>(clamped);
}

float scaleFactorForWidth(std::optional<int> width)
{
    if (!width)
        return 1.0f;
    if (*width >= 3840)
        return 1.1f;
    if (*width >= 1920)
        return 1.0f;
    // The 0.85 floor holds up to width 1632; 1728 gives 0.9.
    if (*width >= 1280)
        return std::max(static_cast<float>(*width) / 1920.0f, 0.85f);
    return 0.85f;
}

int scaledSizeForWidth(int size, int minimum, std::optional<int> width)
{
    // The product is formed in single precision, as the factors are.
    const float product = static_cast<float>(size) * scaleFactorForWidth(width);
    const int rounded = roundHalfAwayFromZero(static_cast<double>(product));
    // A minimum of 0 or less sets no lower bound. Size 12 at width 1280 gives 10.2, rounded to 10,
    // which a minimum of 11 raises to 11.
    return minimum > 0 && rounded < minimum ? minimum : rounded;
}

Resolution resolutionForWidth(std::optional<int> width)
{
    if (!width)
        return RES_FULL_HD;
    if (*width >= 3840)
        return RES_ULTRA_HD;
    if (*width >= 1920)
        return RES_FULL_HD;
    if (*width >= 1280)
        return RES_HD;
    return RES_LOW;
}

int logicalToPhysical(int logical, std::optional<double> ratio)
{
    return roundHalfAwayFromZero(static_cast<double>(logical) * ratio.value_or(1.0));
}

int physicalToLogical(int physical, std::optional<double> ratio)
{
    const double r = ratio.value_or(1.0);
    // Written as a negation so that NaN also returns here, along with zero and negative ratios.
    if (!(r > 0.0))
        return physical;
    return roundHalfAwayFromZero(static_cast<double>(physical) / r);
}

} // namespace detail

Resolution ScaleManager::getResolutionType()
{
    return detail::resolutionForWidth(detail::primaryScreenWidth());
}

float ScaleManager::getAdaptiveScale()
{
    return detail::scaleFactorForWidth(detail::primaryScreenWidth());
}

int ScaleManager::logicalToPhysical(int logical)
{
    return detail::logicalToPhysical(logical, detail::primaryScreenRatio());
}

int ScaleManager::physicalToLogical(int physical)
{
    return detail::physicalToLogical(physical, detail::primaryScreenRatio());
}

} // namespace GlobalStyles
