// Film layout vocabulary: the layout format strings of a film page ("STANDARD\c,r", "ROW\n,...",
// "COL\n,..."), the templates parsed from them and the cells they give, in unit coordinates of
// the film's image area (origin top left, x right, y down).
//
// Counts are bounded: a grid of more than kMaxCellsPerAxis columns or rows, a band count or a
// band of more than kMaxCellsPerAxis, or more than kMaxCells cells in all is not a valid layout
// (invalid text gives the 2 x 2 grid), so a stored or typed format can never make the page
// allocate or overflow.
#pragma once

#include "foundation/ZerovaCoreExport.h"

#include <QList>
#include <QRectF>
#include <QString>

enum class LayoutFormat : int { Standard = 0, Row = 1, Col = 2 };

struct LayoutCell {
    int index = 0;
    QRectF rect;
};

struct ZEROVACORE_EXPORT LayoutTemplate {
    QString formatString;
    LayoutFormat format = LayoutFormat::Standard;
    QString displayName;
    int totalCells = 0;
    int cols = 0;            // grids only
    int rows = 0;            // grids only
    QList<int> rowCounts;    // row layouts only, top band first
    QList<int> colCounts;    // column layouts only, left band first

    QList<LayoutCell> computeCells() const;
};

namespace LayoutTemplateManager {

inline constexpr int kMaxCellsPerAxis = 8;
inline constexpr int kMaxCells = 64;

ZEROVACORE_EXPORT bool parseFormatString(const QString& text, LayoutFormat& format, int& cols, int& rows,
                                         QList<int>& rowCounts, QList<int>& colCounts);
ZEROVACORE_EXPORT LayoutTemplate getTemplate(const QString& text);
ZEROVACORE_EXPORT LayoutTemplate getStandardTemplate(int cols, int rows);
ZEROVACORE_EXPORT LayoutTemplate getRowTemplate(const QList<int>& counts);
ZEROVACORE_EXPORT LayoutTemplate getColTemplate(const QList<int>& counts);
ZEROVACORE_EXPORT QList<LayoutTemplate> getAllTemplates();

// The smallest grid holding a template's cells: for a grid itself; for a row layout columns =
// the largest count and rows = the bands; for a column layout columns = the bands and rows =
// the largest count. (0, 0) for an empty template.
ZEROVACORE_EXPORT void boundingGrid(const LayoutTemplate& layout, int& cols, int& rows);
// For each cell of the template, the index (row-major, from 0) of the bounding grid's box that
// lies under the cell's top-left corner.
ZEROVACORE_EXPORT QList<int> boundingGridPositions(const LayoutTemplate& layout);

} // namespace LayoutTemplateManager
