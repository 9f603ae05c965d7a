// The screen-independent parts of GlobalStyles and ScaleManager. The public functions read the
// primary screen and call these; tests call them with the widths and ratios to check.
//
// A width or ratio of std::nullopt stands for "no application object or no primary screen".
#pragma once

#include "ScaleManager.h"
#include "ZerovaCoreExport.h"

#include <QImage>
#include <QString>

#include <optional>

namespace GlobalStyles::detail {

// Width (device-independent pixels) and device pixel ratio of the primary screen.
ZEROVACORE_EXPORT std::optional<int> primaryScreenWidth();
ZEROVACORE_EXPORT std::optional<double> primaryScreenRatio();

ZEROVACORE_EXPORT float scaleFactorForWidth(std::optional<int> width);
ZEROVACORE_EXPORT int scaledSizeForWidth(int size, int minimum, std::optional<int> width);
ZEROVACORE_EXPORT Resolution resolutionForWidth(std::optional<int> width);
ZEROVACORE_EXPORT int logicalToPhysical(int logical, std::optional<double> ratio);
ZEROVACORE_EXPORT int physicalToLogical(int physical, std::optional<double> ratio);

// Rounds half away from zero, clamped to the int range.
ZEROVACORE_EXPORT int roundHalfAwayFromZero(double value);

// The image of createDisabledIcon's disabled mode: ARGB32 (not premultiplied) with red, green
// and blue halved wherever alpha is not 0.
ZEROVACORE_EXPORT QImage darkenedImage(const QImage& image);

// One tree branch arrow: n x n pixels with n = 12 x ratio rounded, device pixel ratio `ratio`,
// a #333333 triangle on transparent (pointing right when closed, down when open).
ZEROVACORE_EXPORT QImage branchArrowImage(bool open, double ratio);

// The folder the branch arrows are written to: "<cache folder>/<application name>/styles",
// private to the user.
ZEROVACORE_EXPORT QString branchArrowFolder();

// Writes both arrows for `ratio` into `folder` (created owner-only when missing; refused when
// it is a symbolic link or belongs to another user). Returns false, with nothing half-written,
// on failure; the paths are set on success.
ZEROVACORE_EXPORT bool writeBranchArrows(const QString& folder, double ratio, QString* closedPath,
                                         QString* openPath);

// The branch sheet: without paths it only switches the branch decoration off; with paths it
// also sets the closed and open arrow images.
ZEROVACORE_EXPORT QString branchSheet(const QString& closedPath = QString(),
                                      const QString& openPath = QString());

} // namespace GlobalStyles::detail
