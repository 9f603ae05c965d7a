/*
 * Turns film layout text into templates, and templates into cell rectangles on a unit square. Text
 * passes through parseFormatString, which yields checked counts; getTemplate then hands them to
 * the grid or band builders, and computeCells divides the square by those counts. The builders
 * accept counts unchecked, so computeCells tests the per-axis limits again before it creates
 * cells. boundingGrid and boundingGridPositions place the cells of an uneven layout on a regular
 * grid. Nothing here keeps changing state; the only statics are constant tables.
 */
#include "LayoutTemplate.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// Writes the counts in the form parseBands reads back: {1, 2} becomes "1,2", and an empty list
// gives an empty string.
QString joinCounts(const QList<int>& counts)
{
    QStringList parts;
    for (int c : counts)
        parts << QString::number(c);
    return parts.join(QLatin1Char(','));
}

// The parts after the first backslash, or false when there is none.
bool splitAfterBackslash(const QString& text, QStringList& parts)
{
    const int slash = text.indexOf(QLatin1Char('\\'));
    if (slash < 0)
        return false;
    // Empty parts are kept so that positions hold: "STANDARD\,2" gives an empty column part and
    // rows 2, and the empty part then reads as 0 and is refused.
    parts = text.mid(slash + 1).split(QLatin1Char(','), Qt::KeepEmptyParts);
    return true;
}

// Has no lower bound of its own, because parseBands has already dropped zero and negative counts.
// Eight bands of eight cells give 64, the largest total that passes.
bool bandsValid(const QList<int>& counts)
{
    if (counts.isEmpty() || counts.size() > LayoutTemplateManager::kMaxCellsPerAxis)
        return false;
    int total = 0;
    for (int c : counts) {
        if (c > LayoutTemplateManager::kMaxCellsPerAxis)
            return false;
        total += c;
    }
    return total <= LayoutTemplateManager::kMaxCells;
}

// Entries that are not positive whole numbers are skipped, not treated as an error: "ROW\2,X,0,3"
// yields {2, 3}. The output list is overwritten even when the result is false, so use it only
// after success.
bool parseBands(const QString& text, QList<int>& counts)
{
    QStringList parts;
    if (!splitAfterBackslash(text, parts))
        return false;
    counts.clear();
    for (const QString& part : parts) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        if (ok && value > 0)
            counts.append(value);
    }
    return bandsValid(counts);
}

// Fills only the count list that belongs to the format; cols and rows stay 0. For a row layout of
// {1, 2} the format string is "ROW\1,2" and totalCells is 3.
LayoutTemplate bandTemplate(LayoutFormat format, const QList<int>& counts)
{
    LayoutTemplate t;
    t.format = format;
    const QString joined = joinCounts(counts);
    if (format == LayoutFormat::Row) {
        t.rowCounts = counts;
        t.formatString = QStringLiteral("ROW\\") + joined;
        t.displayName = QStringLiteral("行 ") + joined;
    } else {
        t.colCounts = counts;
        t.formatString = QStringLiteral("COL\\") + joined;
        t.displayName = QStringLiteral("列 ") + joined;
    }
    int total = 0;
    for (int c : counts)
        total += c;
    t.totalCells = total;
    return t;
}

} // namespace

// Returns an empty list when the counts are out of range. A row layout {1, 2} has bands of height
// 0.5: the first holds one cell of width 1, the second two cells of width 0.5 at x 0 and 0.5,
// numbered 0, 1 and 2.
QList<LayoutCell> LayoutTemplate::computeCells() const
{
    QList<LayoutCell> cells;
    if (format == LayoutFormat::Standard) {
        if (cols < 1 || rows < 1 || cols > LayoutTemplateManager::kMaxCellsPerAxis
            || rows > LayoutTemplateManager::kMaxCellsPerAxis)
            return cells;
        const double w = 1.0 / cols;
        const double h = 1.0 / rows;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                cells.append({cols * r + c, QRectF(c * w, r * h, w, h)});
        return cells;
    }
    const QList<int>& counts = format == LayoutFormat::Row ? rowCounts : colCounts;
    const int n = int(counts.size());
    if (n == 0 || n > LayoutTemplateManager::kMaxCellsPerAxis)
        return cells;
    const double band = 1.0 / n;
    int index = 0;
    for (int b = 0; b < n; ++b) {
        const int k = counts[b];
        // A band skipped here still takes up its share of the square, since the band size was
        // fixed from n, but it uses no index, so the cell numbers stay consecutive.
        if (k < 1 || k > LayoutTemplateManager::kMaxCellsPerAxis)
            continue;
        const double step = 1.0 / k;
        for (int i = 0; i < k; ++i) {
            // In a row layout the band number sets y and the cell number sets x; in a column
            // layout the two change places.
            const QRectF rect = format == LayoutFormat::Row ? QRectF(i * step, b * band, step, band)
                                                            : QRectF(b * band, i * step, band, step);
            cells.append({index++, rect});
        }
    }
    return cells;
}

namespace LayoutTemplateManager {

// Matching ignores case and looks only at the start of the text. The format is set before the
// numbers are checked, and only the outputs of the matched format are written, so callers must
// test the result before they use them.
bool parseFormatString(const QString& input, LayoutFormat& format, int& cols, int& rows, QList<int>& rowCounts,
                       QList<int>& colCounts)
{
    const QString text = input.toUpper().trimmed();
    if (text.startsWith(QLatin1String("STANDARD"))) {
        format = LayoutFormat::Standard;
        QStringList parts;
        if (!splitAfterBackslash(text, parts) || parts.size() < 2)
            return false;
        cols = parts[0].trimmed().toInt();
        rows = parts[1].trimmed().toInt();
        // The axis limits come before the product, so cols * rows is computed only for values up
        // to 8 and cannot overflow.
        return cols > 0 && rows > 0 && cols <= kMaxCellsPerAxis && rows <= kMaxCellsPerAxis
            && cols * rows <= kMaxCells;
    }
    if (text.startsWith(QLatin1String("ROW"))) {
        format = LayoutFormat::Row;
        return parseBands(text, rowCounts);
    }
    if (text.startsWith(QLatin1String("COL"))) {
        format = LayoutFormat::Col;
        return parseBands(text, colCounts);
    }
    return false;
}

// The template is built from the parsed numbers, not from the text, so its format string is in
// normal form: " standard\2, 3" comes back as "STANDARD\2,3".
LayoutTemplate getTemplate(const QString& text)
{
    LayoutFormat format = LayoutFormat::Standard;
    int cols = 0;
    int rows = 0;
    QList<int> rowCounts;
    QList<int> colCounts;
    if (!parseFormatString(text, format, cols, rows, rowCounts, colCounts))
        return getStandardTemplate(2, 2);
    switch (format) {
    case LayoutFormat::Row:
        return getRowTemplate(rowCounts);
    case LayoutFormat::Col:
        return getColTemplate(colCounts);
    case LayoutFormat::Standard:
        break;
    }
    return getStandardTemplate(cols, rows);
}

LayoutTemplate getStandardTemplate(int cols, int rows)
{
    LayoutTemplate t;
    t.format = LayoutFormat::Standard;
    t.cols = cols;
    t.rows = rows;
    // Computed in 64 bits: callers are trusted to pass small counts, but a product that does
    // not fit is not allowed to wrap.
    const qint64 total = qint64(cols) * qint64(rows);
    // The cap is 64 * 1024 = 65536, so 300 x 300 is stored as 65536 rather than 90000. For such a
    // grid computeCells gives no cells at all.
    t.totalCells = int(std::clamp<qint64>(total, 0, kMaxCells * 1024));
    t.formatString = QStringLiteral("STANDARD\\%1,%2").arg(cols).arg(rows);
    t.displayName = QStringLiteral("%1×%2").arg(cols).arg(rows);
    return t;
}

LayoutTemplate getRowTemplate(const QList<int>& counts) { return bandTemplate(LayoutFormat::Row, counts); }

LayoutTemplate getColTemplate(const QList<int>& counts) { return bandTemplate(LayoutFormat::Col, counts); }

// Lists 12 grids, then 9 row layouts, then 9 column layouts from the same band table, 30 in all.
// Grid pairs hold columns first: {2, 3} is two columns by three rows.
QList<LayoutTemplate> getAllTemplates()
{
    static const int grids[12][2] = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {2, 3}, {3, 2},
                                     {3, 3}, {3, 4}, {4, 3}, {4, 4}, {4, 5}, {5, 4}};
    static const QList<QList<int>> bands = {{1, 2}, {2, 1}, {1, 3}, {3, 1}, {2, 3},
                                            {3, 2}, {1, 1, 2}, {2, 1, 1}, {1, 2, 1}};
    QList<LayoutTemplate> all;
    for (const auto& g : grids)
        all.append(getStandardTemplate(g[0], g[1]));
    for (const QList<int>& b : bands)
        all.append(getRowTemplate(b));
    for (const QList<int>& b : bands)
        all.append(getColTemplate(b));
    return all;
}

void boundingGrid(const LayoutTemplate& layout, int& cols, int& rows)
{
    cols = 0;
    rows = 0;
    if (layout.format == LayoutFormat::Standard) {
        cols = layout.cols;
        rows = layout.rows;
        return;
    }
    const QList<int>& counts = layout.format == LayoutFormat::Row ? layout.rowCounts : layout.colCounts;
    // max_element on an empty list returns end(), which must not be dereferenced; the zeros set
    // above are the answer.
    if (counts.isEmpty())
        return;
    const int largest = *std::max_element(counts.begin(), counts.end());
    if (layout.format == LayoutFormat::Row) {
        cols = largest;
        rows = int(counts.size());
    } else {
        cols = int(counts.size());
        rows = largest;
    }
}

// Works from cell corners: a row layout {2, 3} has a 3 x 2 bounding grid, and the second cell of
// the top band starts at x 0.5, so 0.5 * 3 = 1.5 falls in column 1. The result is 0, 1, 3, 4, 5;
// box 2 has no corner in it.
QList<int> boundingGridPositions(const LayoutTemplate& layout)
{
    int cols = 0;
    int rows = 0;
    boundingGrid(layout, cols, rows);
    QList<int> positions;
    if (cols < 1 || rows < 1)
        return positions;
    // A small tolerance keeps a corner computed as k x (1/n) from falling just below a grid line.
    constexpr double eps = 1e-9;
    for (const LayoutCell& cell : layout.computeCells()) {
        const int c = std::clamp(int(std::floor(cell.rect.x() * cols + eps)), 0, cols - 1);
        const int r = std::clamp(int(std::floor(cell.rect.y() * rows + eps)), 0, rows - 1);
        positions.append(r * cols + c);
    }
    return positions;
}

} // namespace LayoutTemplateManager
