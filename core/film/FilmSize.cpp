/*
 * Answers three questions about a film size, its side lengths, its display text and its DICOM id,
 * each from a table keyed by the enum. The tables are function-local statics, built on the first
 * call and shared by later ones. The functions do not use each other's tables, so a new size needs
 * a row in all three; a missed row is answered silently as 14 x 17.
 */
#include "FilmSize.h"

#include <QMap>

#include <algorithm>
#include <utility>

namespace {
const QMap<FilmSize, std::pair<double, double>>& dimensions()
{
    static const QMap<FilmSize, std::pair<double, double>> map = {
        {FilmSize::Size8x10In, {8, 10}},   {FilmSize::Size10x12In, {10, 12}}, {FilmSize::Size10x14In, {10, 14}},
        {FilmSize::Size11x14In, {11, 14}}, {FilmSize::Size14x14In, {14, 14}}, {FilmSize::Size14x17In, {14, 17}},
        {FilmSize::Size24x24Cm, {24, 24}}, {FilmSize::Size24x30Cm, {24, 30}},
    };
    return map;
}
} // namespace

namespace FilmSizeHelper {

void getDimensions(FilmSize size, bool landscape, double& width, double& height)
{
    // Sorting the two sides first makes the result independent of the order in the table.
    // Size10x14In gives a = 10 and b = 14, so portrait is 10 wide and 14 high, landscape 14 wide
    // and 10 high; a square size comes out the same both ways.
    const auto dims = dimensions().value(size, {14.0, 17.0});
    const double a = std::min(dims.first, dims.second);
    const double b = std::max(dims.first, dims.second);
    width = landscape ? b : a;
    height = landscape ? a : b;
}

QString toDisplayName(FilmSize size)
{
    static const QMap<FilmSize, QString> nameMap = {
        {FilmSize::Size8x10In, QStringLiteral("8\" x 10\"")},   {FilmSize::Size10x12In, QStringLiteral("10\" x 12\"")},
        {FilmSize::Size10x14In, QStringLiteral("10\" x 14\"")}, {FilmSize::Size11x14In, QStringLiteral("11\" x 14\"")},
        {FilmSize::Size14x14In, QStringLiteral("14\" x 14\"")}, {FilmSize::Size14x17In, QStringLiteral("14\" x 17\"")},
        {FilmSize::Size24x24Cm, QStringLiteral("24cm x 24cm")}, {FilmSize::Size24x30Cm, QStringLiteral("24cm x 30cm")},
    };
    return nameMap.value(size, QStringLiteral("14\" x 17\""));
}

QString toFilmSizeID(FilmSize size)
{
    static const QMap<FilmSize, QString> sizeMap = {
        {FilmSize::Size8x10In, QStringLiteral("8INX10IN")},   {FilmSize::Size10x12In, QStringLiteral("10INX12IN")},
        {FilmSize::Size10x14In, QStringLiteral("10INX14IN")}, {FilmSize::Size11x14In, QStringLiteral("11INX14IN")},
        {FilmSize::Size14x14In, QStringLiteral("14INX14IN")}, {FilmSize::Size14x17In, QStringLiteral("14INX17IN")},
        {FilmSize::Size24x24Cm, QStringLiteral("24CMX24CM")}, {FilmSize::Size24x30Cm, QStringLiteral("24CMX30CM")},
    };
    return sizeMap.value(size, QStringLiteral("14INX17IN"));
}

} // namespace FilmSizeHelper
