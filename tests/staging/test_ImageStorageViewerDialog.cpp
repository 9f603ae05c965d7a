// The staged image viewer (pages, deletion, moves, dragging in the order mode, conversion) and
// the series creation dialog, offscreen.
#include "StagingTestSupport.h"

#include "staging/ImageStorageViewerDialog.h"
#include "staging/ImageStorageWidget.h"
#include "staging/SeriesCreationDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace stagingtest;
using Stored = ImageStorageWidget::StoredImage;

namespace {

// Descriptions run from img0 upwards, so an image's starting position can still be read from its
// name after moves and deletions.
QList<Stored> images(int count)
{
    QList<Stored> list;
    for (int i = 0; i < count; ++i) {
        Stored image;
        image.type = 0;
        image.image = QImage(20, 10, QImage::Format_RGB32);
        // The remainder keeps the red value within 0 to 255: image 16 gets 160, while image 26
        // would give 260 and wraps to 4.
        image.image.fill(QColor(i * 10 % 256, 50, 50));
        image.thumbnail = image.image;
        image.description = QStringLiteral("img%1").arg(i);
        list << image;
    }
    return list;
}

QStringList names(const QList<Stored>& list)
{
    QStringList result;
    for (const Stored& image : list)
        result << image.description;
    return result;
}

// The visible thumbnail labels of the shown page, in grid order.
QList<QLabel*> shownThumbnails(QDialog& dialog)
{
    // Sixteen slots match the cells of one page. Labels are filed by their thumbnailIndex, so the
    // result doesn't depend on the order in which findChildren returns them; slots without a label
    // stay null.
    QList<QLabel*> labels(16, nullptr);
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->property("thumbnailIndex").isValid())
            labels[label->property("thumbnailIndex").toInt()] = label;
    // isHidden asks whether the label itself was hidden, not whether its parents are on screen, so
    // unused cells of a partly filled page drop out here.
    QList<QLabel*> shown;
    for (QLabel* label : labels)
        if (label && !label->isHidden())
            shown << label;
    return shown;
}

// Matching the start of the caption finds a button whose text carries a changing count, such as
// 删除选中 and 删除选中(2). The result is null when nothing matches.
QPushButton* button(QDialog& dialog, const QString& textStart)
{
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text().startsWith(textStart))
            return b;
    return nullptr;
}

// An empty string is returned when no label starts with the page marker, so a missing pager shows
// up as a failed comparison.
QString pageText(QDialog& dialog)
{
    for (QLabel* label : dialog.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("第")))
            return label->text();
    return QString();
}

void click(QLabel* label)
{
    // ASSERT_NE leaves just this helper. The calling test records the failure and carries on with
    // its next line.
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
}

} // namespace

TEST(ImageStorageViewerDialog, PagesOfSixteenAndDeletionsCountedAsTheListStood)
{
    // Seventeen is one more than a page holds, so page 2 has a single image and deleting it must
    // also remove the page.
    ImageStorageViewerDialog dialog(images(17));
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("暂存图像查看 (17张)"));
    EXPECT_EQ(shownThumbnails(dialog).size(), 16);
    EXPECT_EQ(pageText(dialog), QStringLiteral("第1页/共2页"));
    EXPECT_FALSE(button(dialog, QStringLiteral("← 上一页"))->isEnabled());
    dialog.onPageNext();
    EXPECT_EQ(pageText(dialog), QStringLiteral("第2页/共2页"));
    ASSERT_EQ(shownThumbnails(dialog).size(), 1);
    // imageIndex is the position in the whole list, unlike thumbnailIndex, which counts within the
    // page: the first cell of page 2 gives 16 + 0 = 16.
    EXPECT_EQ(shownThumbnails(dialog).first()->property("imageIndex").toInt(), 16);
    EXPECT_FALSE(button(dialog, QStringLiteral("下一页 →"))->isEnabled());

    // Deleting the one image of page 2 returns to page 1.
    QSignalSpy deleted(&dialog, &ImageStorageViewerDialog::imagesDeleted);
    click(shownThumbnails(dialog).first());
    // The answer is arranged before the deletion starts, because the confirmation appears while
    // onDeleteSelected is still running.
    answerNextMessageBox(QMessageBox::Yes);
    dialog.onDeleteSelected();
    EXPECT_EQ(pageText(dialog), QStringLiteral("第1页/共1页"));
    EXPECT_EQ(dialog.getDeletedIndices(), QList<int>{16});

    // Positions 2 and 5, then 0: the deleted list reads 16, 5, 2, 0.
    click(shownThumbnails(dialog)[2]);
    // A second click adds to the selection here instead of replacing it, which the count of 2 in
    // the button text confirms.
    click(shownThumbnails(dialog)[5]);
    EXPECT_EQ(button(dialog, QStringLiteral("删除选中"))->text(), QStringLiteral("删除选中(2)"));
    QString seen;
    answerNextMessageBox(QMessageBox::Yes, &seen);
    dialog.onDeleteSelected();
    EXPECT_EQ(seen, QStringLiteral("确认删除|确定删除选中的 2 张图像？"));
    click(shownThumbnails(dialog)[0]);
    answerNextMessageBox(QMessageBox::Yes);
    dialog.onDeleteSelected();
    // The indices can be replayed in this order on the original 17 images. Taking 5 before 2
    // leaves position 2 where it was, and 0 refers to the list after those removals.
    EXPECT_EQ(dialog.getDeletedIndices(), (QList<int>{16, 5, 2, 0}));
    ASSERT_EQ(deleted.size(), 3);
    // Each signal carries the deletions so far, not just the latest: the third one holds four
    // indices although its own deletion removed one image.
    EXPECT_EQ(deleted.last().first().value<QList<int>>(), (QList<int>{16, 5, 2, 0}));
    EXPECT_EQ(names(dialog.getReorderedImages()),
              (QStringList{"img1", "img3", "img4", "img6", "img7", "img8", "img9", "img10", "img11", "img12",
                           "img13", "img14", "img15"}));
}

TEST(ImageStorageViewerDialog, MovesStopAtTheEndsAndNeedOneSelectedImage)
{
    ImageStorageViewerDialog dialog(images(4));
    dialog.show();
    QSignalSpy order(&dialog, &ImageStorageViewerDialog::orderChanged);
    click(shownThumbnails(dialog)[3]);
    dialog.onMoveDown(); // last stays last
    // Clicking position 3 again deselects it, so position 0 is the single selected image for the
    // next move.
    click(shownThumbnails(dialog)[3]);
    click(shownThumbnails(dialog)[0]);
    dialog.onMoveUp(); // first stays first
    // A move that can't change anything must stay silent, so neither attempt at the ends has
    // emitted orderChanged.
    EXPECT_EQ(order.size(), 0);
    dialog.onMoveToLast();
    EXPECT_EQ(names(dialog.getReorderedImages()), (QStringList{"img1", "img2", "img3", "img0"}));
    // No new click is needed, because the selection followed img0 to position 3. Moving up from
    // there swaps it with img3.
    dialog.onMoveUp();
    EXPECT_EQ(names(dialog.getReorderedImages()), (QStringList{"img1", "img2", "img0", "img3"}));
    ASSERT_EQ(order.size(), 2);
    // The signal's list reads 0 to 3 even though the images now stand as 1, 2, 0, 3. The new order
    // has to be taken from getReorderedImages, not from this argument.
    EXPECT_EQ(order.last().first().value<QList<int>>(), (QList<int>{0, 1, 2, 3}));

    click(shownThumbnails(dialog)[1]); // two selected now
    QString seen;
    answerNextMessageBox(QMessageBox::Ok, &seen);
    dialog.onMoveToFirst();
    EXPECT_EQ(seen, QStringLiteral("提示|请选择单张图像进行移动"));
    EXPECT_EQ(order.size(), 2);
}

TEST(ImageStorageViewerDialog, DraggingInOrderModeMovesTheImageStepByStep)
{
    ImageStorageViewerDialog dialog(images(5));
    dialog.show();
    // Positions inside the cells are used below, so the window has to be exposed and laid out
    // before the mouse events are sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    dialog.onAdjustOrder();
    EXPECT_EQ(button(dialog, QStringLiteral("完成调整"))->text(), QStringLiteral("完成调整"));
    QSignalSpy order(&dialog, &ImageStorageViewerDialog::orderChanged);

    // The labels are fetched once before the drag and used throughout it. They stand for grid
    // cells, so the images move between them while the labels stay put.
    const QList<QLabel*> cells = shownThumbnails(dialog);
    QTest::mousePress(cells[0], Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseMove(cells[1], QPoint(20, 20));
    QTest::mouseMove(cells[2], QPoint(20, 20));
    QTest::mouseRelease(cells[2], Qt::LeftButton, {}, QPoint(20, 20));
    // Entering cell 1 turns 0,1,2,3,4 into 1,0,2,3,4, and entering cell 2 turns that into
    // 1,2,0,3,4.
    EXPECT_EQ(names(dialog.getReorderedImages()), (QStringList{"img1", "img2", "img0", "img3", "img4"}));
    // Two cells crossed give two signals in total, so listeners hear of the order during the drag
    // and not once at its end.
    EXPECT_EQ(order.size(), 2);
    // The order mode does not select.
    dialog.onAdjustOrder();
    EXPECT_EQ(button(dialog, QStringLiteral("删除选中"))->isEnabled(), false);
}

TEST(ImageStorageViewerDialog, ConversionWhoseReceiverDoesNothingKeepsEveryImage)
{
    ImageStorageWidget area;
    for (const Stored& image : images(3))
        area.addImage(image.image, QString(), image.description);
    int received = 0;
    QObject::connect(&area, &ImageStorageWidget::convertToSeriesRequested, &area,
                     [&](const QList<Stored>& list) { received = int(list.size()); });

    // In the viewer: move the last image first, then convert; the receiver converts nothing.
    QTimer::singleShot(0, &area, [&] {
        // The double click below blocks while the viewer is open. This timer, set beforehand,
        // fires inside the viewer's event loop, and the viewer can be found because it is a child
        // of the storage area.
        auto* dialog = area.findChild<ImageStorageViewerDialog*>();
        ASSERT_NE(dialog, nullptr);
        click(shownThumbnails(*dialog)[2]);
        dialog->onMoveToFirst();
        answerNextMessageBox(QMessageBox::Yes);
        dialog->onConvertToSeries();
    });
    area.onImageDoubleClicked(0);
    // The receiver is handed the complete list. Since it takes nothing over, the area must still
    // hold three images: emitting the request alone removes none.
    EXPECT_EQ(received, 3);
    EXPECT_EQ(area.imageCount(), 3);
    // The order made in the viewer is written back to the area although no series came of the
    // conversion.
    EXPECT_EQ(names(area.getAllImages()), (QStringList{"img2", "img0", "img1"}));

    // A viewer closed without accepting changes nothing.
    finishNextDialog(QDialog::Rejected);
    area.onImageDoubleClicked(0);
    EXPECT_EQ(names(area.getAllImages()), (QStringList{"img2", "img0", "img1"}));
}

TEST(SeriesCreationDialog, PreviewFollowsTheChoices)
{
    SeriesCreationDialog dialog(3);
    // The preview is looked up by object name, since the dialog's labels can't be told apart by
    // type.
    auto* preview = dialog.findChild<QLabel*>(QStringLiteral("seriesCreationPreview"));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("从暂存图像创建序列"));
    EXPECT_EQ(preview->text(),
              QStringLiteral("将创建 <b>1</b> 个序列，包含 <b>3</b> 张图像<br>转换后将从暂存区移除这些图像"));
    QStringList radios;
    // The order of the radio buttons matters further down, where last() is taken as the choice of
    // one series per image.
    for (QRadioButton* radio : dialog.findChildren<QRadioButton*>())
        radios << radio->text();
    EXPECT_EQ(radios, (QStringList{"合并为1个序列 (3张图像)", "每张单独创建 (共3个序列)"}));
    EXPECT_TRUE(dialog.getSeriesName().startsWith(QStringLiteral("Screenshot_")));
    EXPECT_EQ(dialog.getSeriesType(), QStringLiteral("SC"));
    EXPECT_TRUE(dialog.shouldMergeToOne());
    EXPECT_TRUE(dialog.shouldRemoveFromStorage());

    // Checking this button releases the merge choice, and the two numbers in the preview swap: one
    // series of three images becomes three series of one.
    dialog.findChildren<QRadioButton*>().last()->setChecked(true);
    EXPECT_FALSE(dialog.shouldMergeToOne());
    EXPECT_EQ(preview->text(),
              QStringLiteral(
                  "将创建 <b>3</b> 个序列，每个序列包含 <b>1</b> 张图像<br>转换后将从暂存区移除这些图像"));
    // Keeping the images in the area drops the second line of the preview together with its line
    // break.
    dialog.findChild<QCheckBox*>()->setChecked(false);
    EXPECT_FALSE(dialog.shouldRemoveFromStorage());
    EXPECT_EQ(preview->text(), QStringLiteral("将创建 <b>3</b> 个序列，每个序列包含 <b>1</b> 张图像"));
    dialog.findChild<QComboBox*>()->setCurrentIndex(1);
    EXPECT_EQ(dialog.getSeriesType(), QStringLiteral("OT"));

    // An emptied name is still accepted; the caller refuses it.
    dialog.findChild<QLineEdit*>()->clear();
    // exec blocks until the dialog closes, so the click on the confirm button has to be queued
    // first.
    QTimer::singleShot(0, &dialog, [&] { button(dialog, QStringLiteral("确定"))->click(); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // An empty QString and a null one compare equal, so this holds whichever of the two the dialog
    // returns.
    EXPECT_EQ(dialog.getSeriesName(), QString());
}
