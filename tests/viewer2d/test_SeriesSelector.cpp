// The series selector: silent programmatic choice, a signal on every user activation (also of
// the series already shown), the closed face of a series and the empty look, row heights.
#include "staging/SeriesSelectorWidget.h"

#include <QImage>
#include <QListView>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionComboBox>

#include <gtest/gtest.h>

namespace {

// Without a valid colour the thumbnail stays a null pixmap, which is how the tests that look only
// at ids and signals use it.
SeriesInfo info(const QString& id, const QString& name, const QColor& colour = QColor())
{
    SeriesInfo s;
    s.seriesId = id;
    s.seriesDescription = name;
    s.modality = QStringLiteral("CT");
    s.imageCount = 120;
    if (colour.isValid()) {
        QPixmap thumb(40, 40);
        thumb.fill(colour);
        s.thumbnail = thumb;
    }
    return s;
}

// The colour at the middle of the 60 x 60 thumbnail box of the closed face.
QColor thumbnailCentre(SeriesSelectorWidget& selector)
{
    // The style is asked for the edit field of the closed box, trimmed by 2 pixels on each side.
    // The point 35 to the right and 30 down is the middle of a 60 x 60 box that begins 5 pixels in
    // from the left.
    SeriesComboBox* combo = selector.comboBox();
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = false;
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).adjusted(2, 2, -2, -2);
    const QImage image = combo->grab().toImage();
    // A grabbed image is in device pixels while the field is in logical ones. At a ratio of 2 the
    // offset (35, 30) lies at (70, 60).
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(int((field.left() + 35) * ratio), int((field.top() + 30) * ratio));
}

TEST(SeriesSelector, ProgrammaticChoiceIsSilentAndEveryActivationSignals)
{
    SeriesSelectorWidget selector;
    QSignalSpy spy(&selector, &SeriesSelectorWidget::seriesSelected);
    selector.setSeriesList({info("a", "Axial"), info("b", "Bone"), info("c", "Coronal")});
    selector.setCurrentSeries(QStringLiteral("b"));
    EXPECT_EQ(selector.comboBox()->currentIndex(), 1);
    // An id that is not in the list leaves the current row as it was, instead of clearing the
    // choice.
    selector.setCurrentSeries(QStringLiteral("missing"));
    EXPECT_EQ(selector.comboBox()->currentIndex(), 1);
    EXPECT_EQ(spy.count(), 0);

    // Emitting activated stands in for the user's pick. Row 1 is already current and still signals
    // both times; row 7 is beyond the three entries and is dropped, which leaves two signals.
    Q_EMIT selector.comboBox()->activated(1);
    Q_EMIT selector.comboBox()->activated(1);
    Q_EMIT selector.comboBox()->activated(7);
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).toString(), QStringLiteral("b"));
    EXPECT_EQ(selector.comboBox()->maxVisibleItems(), 4);
    QListView* view = qobject_cast<QListView*>(selector.comboBox()->view());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->sizeHintForRow(0), 70);
}

TEST(SeriesSelector, EmptyLookWinsOverTheCurrentSeries)
{
    SeriesSelectorWidget selector;
    selector.resize(300, 80);
    selector.setSeriesList({info("a", "Axial", Qt::red)});
    selector.setCurrentSeries(QStringLiteral("a"));
    const QColor shown = thumbnailCentre(selector);
    // Limits instead of exact values, as the 40 x 40 thumbnail is drawn in a larger box.
    EXPECT_GT(shown.red(), 200);
    EXPECT_LT(shown.green(), 60);

    selector.setEmptyState(true);
    EXPECT_EQ(thumbnailCentre(selector), QColor(30, 30, 30));
    // Leaving the empty look brings the thumbnail back without a new setCurrentSeries, so the
    // choice was covered and not lost.
    selector.setEmptyState(false);
    EXPECT_GT(thumbnailCentre(selector).red(), 200);
}

} // namespace
