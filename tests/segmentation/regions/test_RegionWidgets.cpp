// The outline of the component highlight (every marching-squares cell case) and the collapsible
// sections with their accordion group, without a view.
#include "CollapsibleSection.h"
#include "MarchingSquares.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace {

using Segment = std::tuple<double, double, double, double>;

// Segments with their ends in a fixed order, so the comparison ignores direction.
std::set<Segment> normalised(const std::vector<QLineF>& lines)
{
    std::set<Segment> out;
    for (const QLineF& l : lines) {
        QPointF a = l.p1(), b = l.p2();
        if (std::make_pair(b.x(), b.y()) < std::make_pair(a.x(), a.y()))
            std::swap(a, b);
        out.insert({a.x(), a.y(), b.x(), b.y()});
    }
    return out;
}

} // namespace

TEST(HighlightOutline, EverySixteenCellCaseGivesItsSegments)
{
    // Corners of the one cell: a top left, b top right, c bottom right, d bottom left; edge
    // midpoints T (0.5, 0), R (1, 0.5), B (0.5, 1), L (0, 0.5).
    const QPointF T(0.5, 0), R(1, 0.5), B(0.5, 1), L(0, 0.5);
    struct Case
    {
        int a, b, c, d;
        std::vector<QLineF> segments;
    };
    const Case cases[] = {
        {0, 0, 0, 0, {}},
        {0, 0, 0, 1, {{L, B}}},
        {0, 0, 1, 0, {{B, R}}},
        {0, 0, 1, 1, {{L, R}}},
        {0, 1, 0, 0, {{T, R}}},
        {0, 1, 0, 1, {{L, T}, {B, R}}}, // b and d joined; a and c cut off
        {0, 1, 1, 0, {{T, B}}},
        {0, 1, 1, 1, {{L, T}}},
        {1, 0, 0, 0, {{L, T}}},
        {1, 0, 0, 1, {{T, B}}},
        {1, 0, 1, 0, {{T, R}, {L, B}}}, // a and c joined; b and d cut off
        {1, 0, 1, 1, {{T, R}}},
        {1, 1, 0, 0, {{L, R}}},
        {1, 1, 0, 1, {{B, R}}},
        {1, 1, 1, 0, {{L, B}}},
        {1, 1, 1, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << c.b << c.c << c.d);
        const std::uint8_t cell[4] = {std::uint8_t(c.a * 3), std::uint8_t(c.b), std::uint8_t(c.d), std::uint8_t(c.c)};
        EXPECT_EQ(normalised(marchingSquaresOutline(cell, 2, 2)), normalised(c.segments));
    }
}

TEST(HighlightOutline, ShapesAreClosedAndNarrowImagesDrawNothing)
{
    // Two pixels touching at a corner: one closed outline (every end point shared by two
    // segments), with the two diagonal cuts in the shared cell.
    const std::uint8_t diagonal[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const std::vector<QLineF> lines = marchingSquaresOutline(diagonal, 4, 4);
    EXPECT_EQ(lines.size(), 8u);
    std::map<std::pair<double, double>, int> ends;
    for (const QLineF& l : lines) {
        ++ends[{l.p1().x(), l.p1().y()}];
        ++ends[{l.p2().x(), l.p2().y()}];
    }
    for (const auto& [point, count] : ends)
        EXPECT_EQ(count, 2) << point.first << "," << point.second;

    const std::uint8_t row[3] = {0, 1, 0};
    EXPECT_TRUE(marchingSquaresOutline(row, 3, 1).empty());
    EXPECT_TRUE(marchingSquaresOutline(row, 1, 3).empty());
    EXPECT_TRUE(marchingSquaresOutline(nullptr, 4, 4).empty());
}

TEST(CollapsibleSection, StateChangesEmitOnceAndFollowTheHeader)
{
    CollapsibleSection section(QStringLiteral("渲染修改"), false);
    section.resize(200, 120);
    section.show();
    QSignalSpy toggled(&section, &CollapsibleSection::toggled);
    auto* content = new QLabel(QStringLiteral("content"));
    section.setContentWidget(content);
    EXPECT_FALSE(content->isVisible());
    const QImage collapsedArrow = section.arrowPixmap().toImage();
    // The right-pointing arrow covers (3, 8) near its left side, not (8, 3) near the top.
    EXPECT_GT(qAlpha(collapsedArrow.pixel(3, 8)), 100);
    EXPECT_EQ(qAlpha(collapsedArrow.pixel(8, 3)), 0);

    section.setExpanded(false); // unchanged: nothing
    EXPECT_EQ(toggled.count(), 0);
    section.setContentWidget(nullptr); // ignored
    EXPECT_EQ(section.getContentWidget(), content);

    QWidget* header = section.getHeaderWidget();
    QTest::mousePress(header, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    EXPECT_EQ(toggled.count(), 0); // a press alone changes nothing
    EXPECT_FALSE(section.isExpanded());
    QTest::mouseRelease(header, Qt::LeftButton, Qt::NoModifier, QPoint(10, 5));
    ASSERT_EQ(toggled.count(), 1);
    EXPECT_TRUE(toggled.first().first().toBool());
    EXPECT_TRUE(content->isVisible());
    const QImage expandedArrow = section.arrowPixmap().toImage();
    EXPECT_GT(qAlpha(expandedArrow.pixel(8, 3)), 100); // pointing down
    EXPECT_EQ(qAlpha(expandedArrow.pixel(3, 8)), 0);

    // A new content replaces the old one, which is deleted later, and follows the state.
    QPointer<QLabel> old = content;
    auto* replacement = new QLabel(QStringLiteral("other"));
    section.setContentWidget(replacement);
    EXPECT_TRUE(replacement->isVisible());
    EXPECT_EQ(replacement->parentWidget(), &section);
    QTest::qWaitFor([&] { return old.isNull(); }, 1000);
    EXPECT_TRUE(old.isNull());
    section.onHeaderClicked();
    EXPECT_FALSE(replacement->isVisible());
    EXPECT_EQ(toggled.count(), 2);
}

TEST(AccordionGroup, OpeningOneSectionClosesTheOthers)
{
    CollapsibleSection first(QStringLiteral("一"), true), second(QStringLiteral("二"), false),
        third(QStringLiteral("三"), false);
    AccordionGroup group;
    QSignalSpy allCollapsed(&group, &AccordionGroup::allCollapsedChanged);
    for (CollapsibleSection* s : {&first, &second, &third, &first, static_cast<CollapsibleSection*>(nullptr)})
        group.addSection(s);
    ASSERT_EQ(group.sections().size(), 3);

    second.setExpanded(true);
    EXPECT_FALSE(first.isExpanded());
    EXPECT_TRUE(second.isExpanded());
    EXPECT_FALSE(third.isExpanded());
    ASSERT_GE(allCollapsed.count(), 1);
    EXPECT_FALSE(allCollapsed.last().first().toBool());

    allCollapsed.clear();
    second.setExpanded(false);
    ASSERT_EQ(allCollapsed.count(), 1);
    EXPECT_TRUE(allCollapsed.last().first().toBool());

    // A call that does not come from a section changes nothing and emits nothing.
    allCollapsed.clear();
    group.onSectionToggled(true);
    EXPECT_EQ(allCollapsed.count(), 0);
}
