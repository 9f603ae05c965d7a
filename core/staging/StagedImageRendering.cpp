/*
 * Maps signed 16-bit samples to 8-bit grey: the sizes are checked against the sample count, the
 * window is made usable and turned into two bounds, then the rows are filled one by one.
 */
#include "StagedImageRendering.h"

#include <algorithm>
#include <cmath>

namespace StagedImageRendering {

bool hasSamples(const QList<short>& pixels, int width, int height)
{
    // Multiplied in 64 bits: 65536 x 65536 would overflow int.
    return width >= 0 && height >= 0 && qint64(width) * qint64(height) <= qint64(pixels.size());
}

QImage renderWindowed(const QList<short>& pixels, int width, int height, double windowWidth,
                      double windowCenter)
{
    if (width <= 0 || height <= 0 || !hasSamples(pixels, width, height))
        return QImage();
    const double window = (std::isfinite(windowWidth) && windowWidth >= 1.0) ? windowWidth : 1.0;
    const double centre = std::isfinite(windowCenter) ? windowCenter : 0.0;
    const double lower = centre - window * 0.5;
    const double upper = centre + window * 0.5;

    QImage picture(width, height, QImage::Format_RGB888);
    if (picture.isNull())
        return QImage();
    const short* samples = pixels.constData();
    for (int y = 0; y < height; ++y) {
        uchar* line = picture.scanLine(y);
        // Source rows follow each other without padding, whereas QImage pads its rows to 4 bytes,
        // so each side needs its own row start.
        const short* row = samples + qint64(y) * width;
        for (int x = 0; x < width; ++x) {
            const double s = row[x];
            int grey = 0;
            // Width 400 and centre 40 give -160 to 240; a sample of 40 becomes 200 / 400 x 255 =
            // 127.5, stored as 127.
            if (s > upper)
                grey = 255;
            else if (s >= lower)
                grey = std::clamp(int((s - lower) / window * 255.0), 0, 255);
            line[3 * x] = line[3 * x + 1] = line[3 * x + 2] = uchar(grey);
        }
    }
    return picture;
}

} // namespace StagedImageRendering
