// The 2D page's series panel on a real study database: the series list (texts in both layouts,
// groups, drags), the panel's collapse strip, context menus, renaming and deleting analysis
// results, and the list layout setting. Screenshots of both layouts are saved for a look.
#include "SeriesPanelFixtures.h"

#include "database/DataManager.h"
#include "foundation/GlobalConfig.h"
#include "staging/DerivedSeriesManager.h"
#include "staging/SeriesBrowserWidget.h"
#include "viewer2d/SeriesViewContainer.h"

#include <QDrag>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

using namespace zerova::test;

namespace {

// Just the fields shown in a list row are filled. The instance count keeps its default until a
// test sets it.
Series record(const QString& id, const QString& description, const QString& modality, const QString& number,
              const QString& time)
{
    Series series;
    series.seriesId = id;
    series.seriesDescription = description;
    series.modality = modality;
    series.seriesNumber = number;
    series.seriesTime = time;
    return series;
}

class SeriesPanel : public ::testing::Test
{
protected:
    // The study is built anew for each test, because the tests add, rename and delete series in
    // it.
    void SetUp() override { study = makePanelStudy(); }
    PanelStudy study;
};

} // namespace

TEST(SeriesBrowser, TextsHeadersGroupsAndPlaceholderInBothLayouts)
{
    // Four or six plain digits become hours and minutes, so 093015 gives 09:30 and the seconds are
    // dropped. Three digits or a text with colons pass through unchanged, and an empty time reads
    // N/A.
    const struct {
        QString in;
        QString out;
    } times[] = {{"093015", "09:30"}, {"0930", "09:30"}, {"930", "930"}, {"09:30:15", "09:30:15"}, {"", "N/A"}};
    for (const auto& t : times)
        EXPECT_EQ(SeriesBrowserWidget::compactTime(t.in), t.out) << t.in.toStdString();

    SeriesBrowserWidget browser;
    // With both groups empty the two headers still stand, followed by the placeholder, which makes
    // three rows.
    browser.setSeriesList({}, {}, QStringLiteral("当前序列"), QStringLiteral("分析结果"));
    QListWidget* list = browser.listWidget();
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("▼ 当前序列"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("▼ 分析结果"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("暂无序列数据"));
    // The placeholder can't be selected, so it can't pass for a series when the selection is read.
    EXPECT_FALSE(list->item(2)->flags() & Qt::ItemIsSelectable);

    // Series without image records count their own number of instances, or 0.
    Series acquired = record("1.2.3.1", "", "", "", "093015");
    // A negative count must appear as 0 and not as -2.
    acquired.numberOfSeriesRelatedInstances = -2;
    Series derived = record("1.2.3.2", "Result", "SC", "7", "930");
    derived.numberOfSeriesRelatedInstances = 4;
    browser.setThumbnailEnabled(false);
    EXPECT_EQ(browser.viewModeButton()->text(), QStringLiteral("≡"));
    // Without titles in the call the list falls back to its own, here 原始序列 for the first group.
    // Two headers and two series make four rows, with the derived one at row 3.
    browser.setSeriesList({acquired}, {derived});
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("▼ 原始序列"));
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("未命名序列 | Unknown | 0张\n系列号: N/A | 时间: 09:30"));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Result | SC | 4张\n系列号: 7 | 时间: 930"));
    EXPECT_EQ(list->item(3)->foreground().color(), QColor(QStringLiteral("#4FC3F7")));
    EXPECT_TRUE(list->item(3)->data(SeriesBrowserWidget::kDerivedRole).toBool());

    // A header click folds its group (no signal); a second one opens it again.
    QSignalSpy clicked(&browser, &SeriesBrowserWidget::seriesClicked);
    // Emitting the list's own signal runs the click handling at once, without having to hit the
    // row with the mouse.
    Q_EMIT list->itemClicked(list->item(0));
    EXPECT_TRUE(list->item(1)->isHidden());
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("▶ 原始序列"));
    Q_EMIT list->itemClicked(list->item(0));
    EXPECT_FALSE(list->item(1)->isHidden());
    EXPECT_EQ(clicked.count(), 0);

    // The toggle rebuilds in the thumbnail layout and says so.
    QSignalSpy layout(&browser, &SeriesBrowserWidget::thumbnailEnabledChanged);
    browser.viewModeButton()->click();
    ASSERT_EQ(layout.count(), 1);
    EXPECT_TRUE(layout.at(0).at(0).toBool());
    // Unlike the compact layout, this one leaves a missing name and modality blank, so the text
    // starts with the line break.
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("\n - 0张图像"));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Result\nSC - 4张图像"));

    // An unknown id selects the last series; with only headers nothing is selected.
    browser.scrollToBottomAndSelect(QStringLiteral("nothing"));
    EXPECT_EQ(browser.getSelectedSeriesIds(), QStringList{QStringLiteral("1.2.3.2")});
    // In multi-selection mode the second row is added to the current one. Leaving the mode clears
    // the selection instead of keeping one of the two.
    browser.setMultiSelectionMode(true);
    browser.setCurrentSeriesId(QStringLiteral("1.2.3.1"));
    list->item(3)->setSelected(true);
    EXPECT_EQ(browser.getSelectedSeriesIds().size(), 2);
    browser.setMultiSelectionMode(false);
    EXPECT_TRUE(browser.getSelectedSeriesIds().isEmpty());
}

TEST(SeriesBrowser, ADragDeliversExactlyTheIdsBytesToASlot)
{
    // The id mixes ASCII and Chinese characters, so its UTF-8 form is longer than its character
    // count and a wrong encoding would show in the byte comparison.
    const QString id = QStringLiteral("1.2.840.99_screenshot_20260101_截图");
    SeriesBrowserWidget browser;
    browser.resize(220, 400);
    browser.setSeriesList({record(id, "Drag me", "CT", "1", "")}, {});
    browser.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&browser));

    SeriesViewContainer slot;
    slot.resize(200, 200);
    slot.show();
    QSignalSpy dropped(&slot, &SeriesViewContainer::seriesDropped);
    QByteArray carried;
    QStringList formats;
    // This handler plays the receiving side while the drag is still alive: it reads the data,
    // sends the enter and drop events to the slot, and then ends the drag.
    QObject::connect(&browser, &SeriesBrowserWidget::seriesDragStarted, &browser, [&] {
        QDrag* drag = browser.findChildren<QDrag*>().value(0);
        ASSERT_NE(drag, nullptr);
        const QMimeData* data = drag->mimeData();
        // Formats and bytes are copied out because the mime data belongs to the drag and doesn't
        // outlive it.
        formats = data->formats();
        carried = data->data(QStringLiteral("application/x-series-id"));
        // The enter event goes first, as in a real drag, where a target accepts the data before
        // anything is dropped on it.
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slot, &enter);
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&slot, &drop);
        // No mouse release will come to end the drag, so it is cancelled from a timer that runs in
        // the drag's own event loop. Without it the test would hang.
        QTimer::singleShot(50, [] { QDrag::cancel(); });
    });

    QListWidget* list = browser.listWidget();
    // visualItemRect uses viewport coordinates, which is why the mouse events below go to the
    // viewport and not to the list.
    const QPoint start = list->visualItemRect(browser.itemOf(id)).center();
    QWidget* viewport = list->viewport();
    // A move shorter than the drag distance starts nothing; a header press starts nothing.
    QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, start);
    // The move is built by hand so that it reports the left button as held. One pixel stays below
    // the usual start distance for a drag.
    QMouseEvent small(QEvent::MouseMove, QPointF(start + QPoint(1, 0)), viewport->mapToGlobal(QPointF(start)),
                      Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &small);
    EXPECT_TRUE(carried.isEmpty());
    QMouseEvent far(QEvent::MouseMove, QPointF(start + QPoint(30, 0)), viewport->mapToGlobal(QPointF(start)),
                    Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // This call returns once the drag is over, so what the handler gathered can be checked
    // straight after it.
    QApplication::sendEvent(viewport, &far);

    EXPECT_EQ(formats, QStringList{QStringLiteral("application/x-series-id")});
    // The payload is the bare UTF-8 text, with no length or other framing around it, and the slot
    // turns it back into the same id.
    EXPECT_EQ(carried, id.toUtf8());
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toString(), id);
}

TEST(SeriesPanelStrip, CollapsesToFifteenPixelsAndExpandsByScreenWidth)
{
    // The pairs sit on both sides of each step: a screen of exactly 1920 or 3840 pixels already
    // gets the wider panel.
    EXPECT_EQ(Sidelist2D::expandedWidthFor(1919), 180);
    EXPECT_EQ(Sidelist2D::expandedWidthFor(1920), 220);
    EXPECT_EQ(Sidelist2D::expandedWidthFor(3839), 220);
    EXPECT_EQ(Sidelist2D::expandedWidthFor(3840), 260);

    Sidelist2D panel;
    panel.resize(400, 600);
    panel.show();
    // The panel starts collapsed, and its fixed width wins over the 400 pixels asked for above.
    EXPECT_EQ(panel.width(), 15);
    EXPECT_EQ(panel.arrowLabel()->text(), QStringLiteral("<"));
    EXPECT_FALSE(panel.contentWidget()->isVisible());

    // Just the left button works the strip; the right and middle buttons leave the panel
    // collapsed.
    QTest::mousePress(panel.collapseStrip(), Qt::RightButton);
    QTest::mousePress(panel.collapseStrip(), Qt::MiddleButton);
    EXPECT_TRUE(panel.isCollapsed());
    QTest::mousePress(panel.collapseStrip(), Qt::LeftButton);
    EXPECT_EQ(panel.arrowLabel()->text(), QStringLiteral(">"));
    EXPECT_TRUE(panel.contentWidget()->isVisible());
    // The expected width is worked out from the actual primary screen, so the test doesn't depend
    // on the machine it runs on.
    const int expanded = Sidelist2D::expandedWidthFor(QGuiApplication::primaryScreen()->size().width());
    // The content is visible at once, but the width gets there over time and has to be waited for.
    // The minimum width is checked too, since the panel is held at the new width once it has
    // arrived.
    ASSERT_TRUE(pumpUntil([&] { return panel.width() == expanded && panel.minimumWidth() == expanded; }, 3000));

    // The second argument turns the gradual change off, so the width can be checked without
    // waiting. Collapsing a second time leaves the panel as it is.
    panel.setCollapsed(true, false);
    EXPECT_EQ(panel.maximumWidth(), 15);
    EXPECT_FALSE(panel.contentWidget()->isVisible());
    panel.setCollapsed(true, false);
    EXPECT_EQ(panel.arrowLabel()->text(), QStringLiteral("<"));
}

TEST_F(SeriesPanel, ListsTheStudyMenusByKindAndClicksOnlyPreviewOrSwitchOnRequest)
{
    auto panel = makePanel(study.studyId);
    const QString derivedId = panel->addDerivedSeries(study.ct.seriesId, QStringLiteral("screenshot"), QPixmap());
    // The new id is the parent's id, the kind, a stamp of 14 digits and 8 hex digits. The parent's
    // id is escaped because its dots would otherwise match any character.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^%1_screenshot_\\d{14}_[0-9a-f]{8}$")
                                       .arg(QRegularExpression::escape(study.ct.seriesId)))
                    .match(derivedId)
                    .hasMatch())
        << derivedId.toStdString();
    // A parent that isn't in the study gives an empty id, so callers can tell that nothing was
    // added.
    EXPECT_EQ(panel->addDerivedSeries(QStringLiteral("9.9.9"), QStringLiteral("mpr"), QPixmap()), QString());

    // Without a stored choice the list starts compact.
    QListWidget* list = panel->seriesBrowser()->listWidget();
    // The rows are a header, CT, MR, a second header and the derived series. The positions used
    // below rest on this order.
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("▼ 当前序列"));
    EXPECT_TRUE(list->item(1)->text().startsWith(QStringLiteral("Chest CT | CT | 3张\n系列号: "))) << list->item(1)->text().toStdString();
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("▼ 分析结果"));
    saveShot(panel.get(), QStringLiteral("series_panel_compact.png"));
    panel->seriesBrowser()->viewModeButton()->click();
    // Switching the layout also stores the choice, which the second panel below picks up when it
    // is created.
    EXPECT_TRUE(GlobalConfig::instance()->getShowThumbnail2D());
    EXPECT_EQ(list->item(1)->text(), QStringLiteral("Chest CT\nCT - 3张图像"));
    EXPECT_EQ(list->item(2)->text(), QStringLiteral("Head MR\nMR - 2张图像"));
    EXPECT_TRUE(list->item(4)->text().startsWith(QStringLiteral("Chest CT_截图_")));
    EXPECT_FALSE(list->item(1)->icon().isNull()); // the first image's thumbnail
    saveShot(panel.get(), QStringLiteral("series_panel_thumbnails.png"));
    {
        Sidelist2D next;
        EXPECT_EQ(next.seriesBrowser()->viewModeButton()->text(), QStringLiteral("⊞"));
    }

    // The caller owns the returned menu, so it is held in a unique_ptr.
    std::unique_ptr<QMenu> acquired(panel->createContextMenu(study.ct.seriesId));
    EXPECT_EQ(actionTexts(acquired.get()),
              (QStringList{"预览序列", "切换到此序列", "-", "发送数据"}));
    std::unique_ptr<QMenu> derived(panel->createContextMenu(derivedId));
    // A derived series gets two extra entries, for changing the description and for deleting; an
    // acquired one must never offer them.
    EXPECT_EQ(actionTexts(derived.get()),
              (QStringList{"预览序列", "切换到此序列", "-", "修改描述", "删除序列", "-", "发送数据"}));

    QSignalSpy selected(panel.get(), &Sidelist2D::seriesSelected);
    QSignalSpy preview(panel.get(), &Sidelist2D::seriesPreviewRequested);
    // A single click makes the series current within the panel but doesn't ask the viewer to
    // switch. A double click asks for a preview.
    Q_EMIT list->itemClicked(list->item(2));
    EXPECT_EQ(panel->currentSeriesId(), study.mr.seriesId);
    EXPECT_EQ(selected.count(), 0);
    Q_EMIT list->itemDoubleClicked(list->item(2));
    ASSERT_EQ(preview.count(), 1);
    // Entry 1 is the switch to this series. It acts on the series the menu was made for, so the
    // derived id is reported although MR is the current one.
    derived->actions().at(1)->trigger();
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toString(), derivedId);

    // Comparing needs two selected series.
    QSignalSpy status(panel.get(), &Sidelist2D::statusMessage);
    QSignalSpy compare(panel.get(), &Sidelist2D::multiSeriesCompareRequested);
    panel->onMultiSeriesCompare();
    EXPECT_EQ(status.at(0).at(0).toString(), QStringLiteral("请至少选择2个序列进行对比"));
    panel->setMultiSelectionMode(true);
    // The row left over from the click is cleared first, so the two chosen below make up the whole
    // comparison.
    panel->clearCurrentSeriesSelection();
    list->item(1)->setSelected(true);
    list->item(2)->setSelected(true);
    panel->onMultiSeriesCompare();
    ASSERT_EQ(compare.count(), 1);
    EXPECT_EQ(compare.at(0).at(0).toStringList().size(), 2);

    panel->seriesBrowser()->viewModeButton()->click();
    EXPECT_FALSE(GlobalConfig::instance()->getShowThumbnail2D());
}

TEST_F(SeriesPanel, RenamesAndDeletesAnalysisResultsButNeverAnAcquiredSeries)
{
    auto panel = makePanel(study.studyId);
    const QString derivedId = panel->addDerivedSeries(study.ct.seriesId, QStringLiteral("mpr"), QPixmap());
    // The first description is kept for two uses: as an unchanged input in the loop below and as
    // the value that must survive it.
    const QString old = DerivedSeriesManager::findSeries(derivedId).seriesDescription;
    QSignalSpy renamed(panel.get(), &Sidelist2D::derivedSeriesDescriptionChanged);
    // Editing and deleting take no id: they work on the series for which the last context menu was
    // made. The menu therefore has to be created first, even though it is never shown.
    std::unique_ptr<QMenu> menu(panel->createContextMenu(derivedId));

    // The same text, an empty text, a cancelled box: nothing changes and nothing is said.
    for (const auto& [text, accepted] : {std::pair{old, true}, {QString(), true}, {QStringLiteral("x"), false}}) {
        Answers answers;
        answers.inputText = text;
        answers.inputAccepted = accepted;
        // The answerer has to stay in scope while the call runs, because the input box opens and
        // closes inside it.
        auto answerer = answerWith(answers);
        panel->onEditSeriesDescription();
    }
    EXPECT_EQ(renamed.count(), 0);
    EXPECT_EQ(DerivedSeriesManager::findSeries(derivedId).seriesDescription, old);
    {
        Answers answers;
        answers.inputText = QStringLiteral("Lesion review");
        auto answerer = answerWith(answers);
        panel->onEditSeriesDescription();
    }
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(DerivedSeriesManager::findSeries(derivedId).seriesDescription, QStringLiteral("Lesion review"));

    // No keeps it; Yes deletes it from the temporary data.
    QSignalSpy deleted(panel.get(), &Sidelist2D::derivedSeriesDeleted);
    {
        Answers answers;
        // Without this flag the answerer confirms the question, as the default Answers does in the
        // next block.
        answers.no = true;
        auto answerer = answerWith(answers);
        panel->onDeleteDerivedSeries();
    }
    EXPECT_EQ(deleted.count(), 0);
    {
        auto answerer = answerWith(Answers());
        panel->onDeleteDerivedSeries();
        // One box in total was shown, recorded as its title and text joined by a bar.
        EXPECT_EQ(answerer->boxes, QStringList{QStringLiteral("确认删除|确定要删除该分析结果吗？")});
    }
    ASSERT_EQ(deleted.count(), 1);
    // The flag starts as true, so a false afterwards must have been set by the lookup.
    bool found = true;
    DerivedSeriesManager::findSeries(derivedId, &found);
    EXPECT_FALSE(found);

    // An acquired series is refused by the panel and by the manager: rows and files stay.
    const int rows = rowCount(QStringLiteral("Images"));
    // The two layers are tried separately, CT through the panel and MR directly through the
    // manager, so neither relies on the other for the refusal.
    EXPECT_FALSE(panel->deleteDerivedSeries(study.ct.seriesId));
    EXPECT_FALSE(panel->derivedManager()->deleteDerivedSeries(study.mr.seriesId));
    // Making this menu turns the acquired CT series into the target of the deletion below; the
    // menu itself is then no longer needed.
    panel->createContextMenu(study.ct.seriesId)->deleteLater();
    {
        // A confirming answer is ready, so a refusal can't be mistaken for a question that was
        // answered with No.
        auto answerer = answerWith(Answers());
        panel->onDeleteDerivedSeries();
    }
    EXPECT_EQ(rowCount(QStringLiteral("Images")), rows);
    EXPECT_EQ(DataManager::instance()->getImagesList(study.ct.seriesId).size(), 3);
    // The files on disk are checked as well as the rows, for both acquired series.
    for (const QString& file : study.ct.files + study.mr.files)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    // The count is still the one from the derived series, so the refused deletions have announced
    // nothing.
    EXPECT_EQ(deleted.count(), 1);
}
