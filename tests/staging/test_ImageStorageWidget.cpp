// The staging area offscreen: raw rendering, the count limit and the memory question, selection
// and removal, emptying, and the calls other pages make by name.
#include "StagingTestSupport.h"

#include "staging/ImageStorageWidget.h"
#include "staging/StagedImageRendering.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace stagingtest;

namespace {

// The thumbnail labels of the grid in position order.
QList<QLabel*> thumbnails(ImageStorageWidget& widget)
{
    // The list has one slot per staged image. A position without a label stays null, which callers
    // can test for.
    QList<QLabel*> labels(widget.imageCount(), nullptr);
    for (QLabel* label : widget.findChildren<QLabel*>()) {
        const QVariant index = label->property("thumbnailIndex");
        // An index at or beyond the image count is passed over, since writing it would run past
        // the end of the list. Labels without the property, such as the header, give an invalid
        // QVariant.
        if (index.isValid() && index.toInt() < labels.size())
            labels[index.toInt()] = label;
    }
    return labels;
}

// The pin sign is the stable part of the header; the text after it changes with the count, the
// selection and the memory used.
QLabel* headerLabel(ImageStorageWidget& widget)
{
    for (QLabel* label : widget.findChildren<QLabel*>())
        if (label->text().startsWith(QStringLiteral("📌")))
            return label;
    return nullptr;
}

void clickThumbnail(ImageStorageWidget& widget, int index)
{
    // The label is looked up anew for each click, so no pointer is kept across additions and
    // removals. value() returns null for a position outside the list, which the assertion then
    // reports.
    QLabel* label = thumbnails(widget).value(index);
    ASSERT_NE(label, nullptr);
    QTest::mouseClick(label, Qt::LeftButton);
}

QStringList descriptions(const QList<ImageStorageWidget::StoredImage>& images)
{
    QStringList names;
    for (const auto& image : images)
        names << image.description;
    return names;
}

void addCaptures(ImageStorageWidget& widget, int count)
{
    // The captures are tiny on purpose: 8 x 4 pixels at 4 bytes are 128 bytes, so a few of them
    // still count as 0 MB in the texts checked below.
    QImage image(8, 4, QImage::Format_RGB32);
    image.fill(Qt::gray);
    for (int i = 0; i < count; ++i)
        widget.addImage(image, QStringLiteral("1.2.3"), QStringLiteral("img%1").arg(i));
}

// One row of samples with its window and the grey value expected at the same position. Both lists
// need the same length, since the check walks the grey values and reads the sample beside each.
struct RenderCase
{
    const char* name;
    QList<short> samples;
    double width;
    double centre;
    QList<int> grey;
};

} // namespace

TEST(ImageStorageWidget, RawSlicesRenderThroughTheirWindowWithoutWrapping)
{
    // With width 400 and centre 40 the window runs from -160 to 240. Sample 40 gives 200 / 400 x
    // 255 = 127.5, cut to 127, and values outside are held at 0 or 255. In the last case the upper
    // edge is 33000, beyond what a short can hold, and 32767 gives 1767 / 2000 x 255, about 225.3,
    // so 225.
    const QList<RenderCase> cases{
        {"400/40", {-161, -160, 40, 240, 241}, 400, 40, {0, 0, 127, 255, 255}},
        {"width 0 counts as 1", {99, 100, 101}, 0, 100, {0, 127, 255}},
        {"centre 32000 width 2000", {31000, 32767, -32768}, 2000, 32000, {0, 225, 0}},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The slice is one row high, so a pixel's x is also the index of its sample.
        const QImage picture =
            StagedImageRendering::renderWindowed(c.samples, int(c.samples.size()), 1, c.width, c.centre);
        ASSERT_EQ(picture.format(), QImage::Format_RGB888);
        for (int x = 0; x < c.grey.size(); ++x) {
            const QRgb pixel = picture.pixel(x, 0);
            EXPECT_EQ(qRed(pixel), c.grey[x]) << "sample " << c.samples[x];
            EXPECT_EQ(qGreen(pixel), c.grey[x]);
            EXPECT_EQ(qBlue(pixel), c.grey[x]);
        }
    }

    // A list shorter than the slice is refused and logged; so are a longer list and a 0 x 0 slice,
    // which the writer could never file.
    ImageStorageWidget widget;
    // A 2 x 2 slice needs four samples and gets three.
    widget.addRawImage({1, 2, 3}, 2, 2, 400, 40, QString(), QString(), QString(), 1, QStringLiteral("CT"),
                       QStringLiteral("1.2"));
    EXPECT_EQ(widget.imageCount(), 0);
    EXPECT_TRUE(
        logText().contains(QStringLiteral("[ImageStorageWidget] 原始数据无效，未暂存: 2x2, 实际3个像素")));
    widget.addRawImage({1, 2, 3, 4, 5}, 2, 2, 400, 40, QString(), QString(), QString(), 1, QStringLiteral("CT"),
                       QStringLiteral("1.2"));
    EXPECT_EQ(widget.imageCount(), 0);
    // Here the empty list does agree with 0 x 0, so comparing the lengths alone would let it in.
    // The size itself has to be refused as well.
    widget.addRawImage({}, 0, 0, 400, 40, QString(), QString(), QString(), 1, QStringLiteral("CT"),
                       QString());
    EXPECT_EQ(widget.imageCount(), 0);
    widget.addRawImage({1, 2, 3, 4}, 2, 2, 400, 40, QString(), QString(), QString(), 1, QStringLiteral("CT"),
                       QStringLiteral("1.2"));
    ASSERT_EQ(widget.imageCount(), 1);
    // An empty description is replaced by a name with the image's running number. The refused
    // calls used up no number, so the first accepted slice is 1.
    EXPECT_EQ(widget.getAllImages().first().description, QStringLiteral("RawImage_1"));
}

TEST(ImageStorageWidget, LimitAndMemoryQuestionDecideWhetherAnImageIsStaged)
{
    ImageStorageWidget widget;
    // A negative limit is raised to 1, which the rest of the test uses to fill the area with a
    // single image.
    widget.setMaxImages(-3);
    EXPECT_EQ(widget.maxImages(), 1);
    // The thumbnail size has a lower bound too: 20 is raised to 40.
    widget.setThumbnailSize(20);
    EXPECT_EQ(widget.thumbnailSize(), 40);
    widget.addImage(QImage()); // a null capture is staged too
    ASSERT_EQ(widget.imageCount(), 1);
    EXPECT_EQ(widget.getAllImages().first().description, QStringLiteral("Image_1"));
    QString seen;
    answerNextMessageBox(QMessageBox::Ok, &seen);
    widget.addImage(QImage(4, 4, QImage::Format_RGB32));
    // When the area is full the new image is turned away; no older one is pushed out to make room.
    EXPECT_EQ(widget.imageCount(), 1);
    EXPECT_EQ(seen, QStringLiteral("提示|暂存区已满（最多1张），请先清理或导出部分图像"));

    // 100 MB staged: the next add asks; No keeps the count, Yes stages.
    widget.setMaxImages(0);
    // At 4 bytes a pixel this is 5200 x 5100 x 4 = 106,080,000 bytes, just above 100 MB, which is
    // 104,857,600. With the limit set to 0 the area accepts a second image, so 0 isn't raised to 1
    // as -3 was.
    QImage big(5200, 5100, QImage::Format_RGB32);
    big.fill(Qt::black);
    // No answer is prepared for this add, because the memory question looks at what is already
    // staged, and so far that is a null image.
    widget.addImage(big);
    ASSERT_EQ(widget.imageCount(), 2);
    // The questions below depend on the threshold being reached, so the test stops here if it
    // isn't.
    ASSERT_GE(widget.getTotalMemoryUsage(), ImageStorageWidget::kMemoryWarningBytes);
    EXPECT_TRUE(widget.isMemoryUsageHigh());
    EXPECT_TRUE(headerLabel(widget)->styleSheet().contains(QStringLiteral("#FF6B6B")));
    // The header shows whole megabytes: the division by 1048576 is an integer one and drops the
    // fraction.
    EXPECT_EQ(headerLabel(widget)->text(),
              QStringLiteral("📌 快速暂存 (2张, %1MB)").arg(widget.getTotalMemoryUsage() / 1048576));
    answerNextMessageBox(QMessageBox::No, &seen);
    // The raw path asks the same question as the image path, even for a slice of four samples,
    // since the staged total decides and not the size of the newcomer.
    widget.addRawImage({1, 2, 3, 4}, 2, 2, 400, 40, QString(), QString(), QString(), 1, QStringLiteral("CT"),
                       QString());
    EXPECT_EQ(widget.imageCount(), 2);
    EXPECT_EQ(seen,
              QStringLiteral("内存使用较高|暂存区内存使用已超过100MB，建议及时清理或导出。\n是否继续添加？"));
    answerNextMessageBox(QMessageBox::Yes);
    widget.addRawImage({1, 2, 3, 4}, 2, 2, 400, 40, QString(), QString(), QString(), 1, QStringLiteral("CT"),
                       QString());
    EXPECT_EQ(widget.imageCount(), 3);
    // The number comes from the count after adding. The slice refused with No left no gap, so this
    // one is the third.
    EXPECT_EQ(widget.getAllImages().last().description, QStringLiteral("RawImage_3"));
}

TEST(ImageStorageWidget, ClicksSelectOneThumbnailAndRemovalKeepsTheSelectionOnItsImage)
{
    ImageStorageWidget widget;
    widget.show();
    addCaptures(widget, 5);
    QSignalSpy clicked(&widget, &ImageStorageWidget::imageClicked);
    clickThumbnail(widget, 2);
    // In the staging area a click replaces the selection, so position 2 is released when 4 is
    // clicked. Both clicks are still reported by imageClicked.
    clickThumbnail(widget, 4);
    EXPECT_EQ(widget.getSelectedIndices(), QList<int>{4});
    EXPECT_EQ(clicked.size(), 2);
    EXPECT_TRUE(headerLabel(widget)->text().startsWith(QStringLiteral("📌 快速暂存 (已选1/5张, ")));
    // Clicking the selected thumbnail once more clears the selection, and the header goes back to
    // the plain count.
    clickThumbnail(widget, 4);
    EXPECT_TRUE(widget.getSelectedIndices().isEmpty());
    EXPECT_TRUE(headerLabel(widget)->text().startsWith(QStringLiteral("📌 快速暂存 (5张, ")));

    // One removal from a fresh area of five: the position selected beforehand, the position
    // removed, and what should be selected and left afterwards.
    struct RemovalCase
    {
        int selected;
        int removed;
        QList<int> selectionAfter;
        QStringList left;
    };
    // Removing 1 while 3 is selected moves img3 down to position 2, and the selection goes with
    // it. Removing the selected image empties the selection. Position 7 doesn't exist, so nothing
    // changes.
    const QList<RemovalCase> cases{
        {3, 1, {2}, {"img0", "img2", "img3", "img4"}},
        {3, 3, {}, {"img0", "img1", "img2", "img4"}},
        {3, 7, {3}, {"img0", "img1", "img2", "img3", "img4"}},
    };
    for (const RemovalCase& c : cases) {
        // A new area for each row keeps the selection and gaps of one case out of the next.
        ImageStorageWidget area;
        area.show();
        addCaptures(area, 5);
        clickThumbnail(area, c.selected);
        area.removeImage(c.removed);
        EXPECT_EQ(area.getSelectedIndices(), c.selectionAfter) << c.removed;
        EXPECT_EQ(descriptions(area.getAllImages()), c.left) << c.removed;
        EXPECT_EQ(thumbnails(area).size(), c.left.size());
    }

    // The first widget still holds its five captures with nothing selected, so this click selects
    // img1 alone.
    clickThumbnail(widget, 1);
    widget.removeSelectedImages();
    EXPECT_EQ(descriptions(widget.getAllImages()), (QStringList{"img0", "img2", "img3", "img4"}));
    EXPECT_TRUE(widget.getSelectedIndices().isEmpty());
}

TEST(ImageStorageWidget, EmptyingAsksWhereItShouldAndSignalsOnce)
{
    ImageStorageWidget widget;
    QSignalSpy cleared(&widget, &ImageStorageWidget::storageCleared);
    widget.clearAllSilently();
    widget.onClearStorageClicked(); // empty: no question, nothing emitted
    EXPECT_EQ(cleared.size(), 0);

    addCaptures(widget, 3);
    // These pointers are used again after the area is emptied, so the test relies on the widget
    // keeping its buttons and switching them off instead of creating new ones.
    auto buttons = widget.findChildren<QPushButton*>();
    for (QPushButton* button : buttons)
        EXPECT_TRUE(button->isEnabled()) << button->text().toStdString();
    QString seen;
    answerNextMessageBox(QMessageBox::No, &seen);
    widget.onClearStorageClicked();
    EXPECT_EQ(widget.imageCount(), 3);
    // Just the beginning of the message is compared. Three captures of 128 bytes are far below a
    // megabyte, hence the 0MB.
    EXPECT_TRUE(seen.startsWith(
        QStringLiteral("清空暂存区|确定要清空暂存区吗？\n\n将删除 3 张图像 (占用约 0MB 内存)")));
    answerNextMessageBox(QMessageBox::Yes);
    widget.onClearStorageClicked();
    EXPECT_EQ(widget.imageCount(), 0);
    // One signal in total: emptying an empty area and answering No have added none.
    EXPECT_EQ(cleared.size(), 1);
    EXPECT_TRUE(logText().contains(QStringLiteral("[ImageStorageWidget] 用户清空暂存区，删除了 3 张图像")));
    for (QPushButton* button : buttons)
        EXPECT_FALSE(button->isEnabled());
    bool placeholder = false;
    // The flag collects over the labels, so one visible label with the placeholder text is enough.
    // A hidden one doesn't count.
    for (QLabel* label : widget.findChildren<QLabel*>())
        placeholder |= !label->isHidden() && label->text() == QStringLiteral("图像暂存区域");
    EXPECT_TRUE(placeholder);

    addCaptures(widget, 2);
    answerNextMessageBox(QMessageBox::Yes, &seen);
    // clearAll asks in its own words, different from those of the clear button, but ends in the
    // same storageCleared signal.
    widget.clearAll();
    EXPECT_EQ(seen, QStringLiteral("确认清空|确定要清空暂存区的所有图像吗？\n共 2 张图像将被删除。"));
    EXPECT_EQ(widget.imageCount(), 0);
    EXPECT_EQ(cleared.size(), 2);

    // The convert button hands the whole list on and removes nothing itself.
    addCaptures(widget, 2);
    QSignalSpy convert(&widget, &ImageStorageWidget::convertToSeriesRequested);
    widget.onConvertToSeriesClicked();
    ASSERT_EQ(convert.size(), 1);
    // The stored images travel through the signal as a QVariant and have to come back out as the
    // same list type.
    EXPECT_EQ(convert.first().first().value<QList<ImageStorageWidget::StoredImage>>().size(), 2);
    EXPECT_EQ(widget.imageCount(), 2);
}

TEST(ImageStorageWidget, OtherPagesStageImagesByName)
{
    ImageStorageWidget widget;
    QImage image(6, 3, QImage::Format_RGB32);
    image.fill(Qt::white);
    // Calls by name are resolved at run time, so a changed signature would still compile and fail
    // here. The shorter forms work because moc registers a separate entry for each default
    // argument that may be left out.
    ASSERT_TRUE(QMetaObject::invokeMethod(&widget, "addImage", Q_ARG(QImage, image)));
    ASSERT_TRUE(
        QMetaObject::invokeMethod(&widget, "addImage", Q_ARG(QImage, image), Q_ARG(QString, "1.2.3")));
    ASSERT_TRUE(QMetaObject::invokeMethod(&widget, "addImage", Q_ARG(QImage, image), Q_ARG(QString, "1.2.3"),
                                          Q_ARG(QString, "截图")));
    EXPECT_EQ(descriptions(widget.getAllImages()), (QStringList{"Image_1", "Image_2", "截图"}));

    // More than ten arguments: looked up by signature and called through the meta-object, the
    // way the 3D page does, with the pixel list spelled either way.
    QList<short> pixels{-1000, 0, 40, 1000, 2000, 3000};
    // The arguments are kept in named variables because the call below takes their addresses. Each
    // must have exactly the type that the signature names at its place.
    int width = 3;
    int height = 2;
    double ww = 400;
    double wc = 40;
    // The doubled backslash is a single one in the string, the sign DICOM uses to separate several
    // values.
    QString position = "0\\0\\0", orientation = "1\\0\\0\\0\\1\\0", spacing = "0.5\\0.5";
    double thickness = 1;
    QString modality = "CT", study = "1.2.840.1", source = "1.2.840.2", description = "轴位";
    // The first entry is the place for a return value and is null because none is wanted. The
    // arguments follow in declaration order, and one array serves the three signatures: the
    // shorter ones don't read the entries at the end.
    void* args[] = {nullptr,      &pixels,  &width,     &height,   &ww,    &wc,     &position,
                    &orientation, &spacing, &thickness, &modality, &study, &source, &description};
    const char* signatures[] = {
        "addRawImage(QVector<short>,int,int,double,double,QString,QString,QString,double,QString,QString)",
        "addRawImage(QList<short>,int,int,double,double,QString,QString,QString,double,QString,QString,"
        "QString)",
        "addRawImage(QVector<short>,int,int,double,double,QString,QString,QString,double,QString,QString,"
        "QString,"
        "QString)",
    };
    for (const char* signature : signatures) {
        // indexOfMethod compares text, so the signature is first brought into the normalized form
        // that the meta-object stores. It returns -1 when nothing matches, and the assertion keeps
        // that from reaching metacall.
        const int index =
            widget.metaObject()->indexOfMethod(QMetaObject::normalizedSignature(signature).constData());
        ASSERT_GE(index, 0) << signature;
        QMetaObject::metacall(&widget, QMetaObject::InvokeMetaMethod, index, args);
    }
    // Three captures by name and three raw slices, one for each signature.
    ASSERT_EQ(widget.imageCount(), 6);
    const auto images = widget.getAllImages();
    // The call with eleven arguments gives no description, so the name is built from the running
    // number, here 4 after the three captures.
    EXPECT_EQ(images[3].description, QStringLiteral("RawImage_4"));
    EXPECT_EQ(images[4].sourceSeries, QStringLiteral("1.2.840.2"));
    EXPECT_EQ(images[5].description, QStringLiteral("轴位"));
    // The samples are kept unchanged beside the rendered picture, including values such as 3000
    // that lie outside the 400/40 window.
    EXPECT_EQ(images[5].pixelData, pixels);
    EXPECT_EQ(images[5].imageOrientation, orientation);
    EXPECT_EQ(images[5].type, 1);
    // The type name callers may use resolves to the pixel list's type.
    EXPECT_EQ(QMetaType::fromName("QVector<short>"), QMetaType::fromType<QList<short>>());
}
