/*
 * Turns computed values into ints that stay in range and draws the editors' axis labels;
 * grayAtColumn relies on saturatedInt for its last step.
 */
#include "TransferEditorSupport.h"

#include <QFont>
#include <QPainter>

#include <cmath>
#include <limits>

namespace TransferEditorSupport {

int saturatedInt(double value)
{
    // NaN must go first: it fails both comparisons below, and converting it or an out-of-range
    // double to int is undefined.
    if (std::isnan(value))
        return 0;
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    if (value <= lowest)
        return std::numeric_limits<int>::min();
    if (value >= highest)
        return std::numeric_limits<int>::max();
    return int(value);
}

int grayAtColumn(int column, int width, int minGray, int maxGray)
{
    // Column 100 of 400 over −1000 to 3000 reads 0.25 · 4000 − 1000 = 0.
    const float span = float(double(maxGray) - double(minGray));
    return saturatedInt(double(float(column) / float(width) * span + float(minGray)));
}

void drawAxisTexts(QPainter& painter, const QString& title, int minGray, int maxGray, int width, int height)
{
    painter.setFont(QFont(QStringLiteral("Arial"), 9));
    painter.setPen(Qt::white);
    painter.drawText(10, 15, title);
    painter.drawText(10, height - 10, QString::number(minGray));
    painter.drawText(width - 40, height - 10, QString::number(maxGray));
}

} // namespace TransferEditorSupport
