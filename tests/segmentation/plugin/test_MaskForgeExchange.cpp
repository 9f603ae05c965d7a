// Mask exchange between the plug-in and its host: the JSON forms the workstation stores, the
// restore of persisted masks by name and by position, refusal of masks on another grid, the
// import of external masks, overlap counts and the save marks.
#include "MaskForge.h"

#include "BottomToolDock.h"
#include "MaskListWidget.h"
#include "MaskManager.h"
#include "PluginHost.h"
#include "PluginTestSupport.h"
#include "SegmentationPanel.h"
#include "SegmentationViewModel.h"

#include "data/MaskImage.h"
#include "view3d/MPRView.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <vtkImageData.h>

#include <memory>

using namespace plugintest;

namespace {

// Gives each test a fresh plug-in attached to a host with a loaded volume and no masks. Tests
// change masks through `masks`, the plug-in's own manager, and check what comes out on the host's
// side of the interface.
class MaskExchange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        plugin = std::make_unique<MaskForge>();
        host.attach(plugin.get());
        masks = plugin->getViewModel()->maskManager();
    }

    // Masks differ only in their x range, so ranges that do not meet give disjoint masks. Each x
    // column holds 4 * 3 = 12 voxels; block(0, 3) sets 48.
    vtkSmartPointer<vtkImageData> block(int x0, int x1)
    {
        return makeMask(host.volumeImage, x0, x1, 2, 5, 1, 3);
    }

    // The list carries raw pointers, so `kept` holds the references that keep the images alive
    // until the next call or kept.clear(). `names` needs at least one entry per image; a null
    // image becomes a null pointer in the list.
    QList<std::pair<QString, vtkImageData*>> persisted(const QList<vtkSmartPointer<vtkImageData>>& images,
                                                       const QStringList& names)
    {
        kept = images;
        QList<std::pair<QString, vtkImageData*>> list;
        for (int i = 0; i < images.size(); ++i)
            list.append({names[i], images[i].GetPointer()});
        return list;
    }

    // Members are destroyed in reverse order, so the plug-in goes before the host. The other way
    // round the host's window would delete the plug-in as its child widget and the unique_ptr
    // would delete it again.
    PluginHost host;
    std::unique_ptr<MaskForge> plugin;
    MaskManager* masks = nullptr;
    QList<vtkSmartPointer<vtkImageData>> kept;
};

} // namespace

TEST_F(MaskExchange, MaskListsCarryTheColourTextsTheWorkstationStores)
{
    ASSERT_EQ(masks->addMaskFromImage(QStringLiteral("red"), block(0, 3), QColor(255, 0, 0)), 0);
    ASSERT_EQ(masks->addMaskFromImage(QStringLiteral("black"), block(4, 6), QColor(0, 0, 0)), 1);
    ASSERT_EQ(masks->addMaskFromImage(QStringLiteral("none"), block(7, 9), QColor(1, 2, 3)), 2);
    // Takes the colour away after the mask is made, leaving an invalid QColor. The two lists below
    // write it differently: getSegMaskData() as "#000000", the same text as real black, and
    // getLabelMapMaskInfos() as "#888888".
    masks->setMaskColor(2, QColor());
    masks->setMaskVisible(1, false);

    const QJsonArray list = plugin->getSegMaskData();
    ASSERT_EQ(list.size(), 3);
    // Compares the whole object, so a key added to the stored form fails here as well as a changed
    // value.
    EXPECT_EQ(list[0].toObject(), (QJsonObject{{"name", "red"}, {"visible", true}, {"color", "#ff0000"},
                                                {"status", "active"}}));
    EXPECT_EQ(list[1].toObject().value("color").toString(), QStringLiteral("#000000"));
    EXPECT_EQ(list[1].toObject().value("visible").toBool(), false);
    EXPECT_EQ(list[2].toObject().value("color").toString(), QStringLiteral("#000000"));

    const QJsonArray infos = plugin->getLabelMapMaskInfos();
    ASSERT_EQ(infos.size(), 3);
    EXPECT_EQ(infos[0].toObject(), (QJsonObject{{"name", "red"}, {"color", "#ff0000"}, {"originalLabelId", -1}}));
    EXPECT_EQ(infos[1].toObject().value("color").toString(), QStringLiteral("#000000"));
    EXPECT_EQ(infos[2].toObject().value("color").toString(), QStringLiteral("#888888"));

    const auto images = plugin->getSegMaskVolumeData();
    ASSERT_EQ(images.size(), 3);
    EXPECT_EQ(images[1].first, QStringLiteral("black"));
    // The image handed out is the mask's own, not a copy; a caller that needs it after the masks
    // are cleared has to copy it first.
    EXPECT_EQ(images[1].second, masks->maskAt(1)->image.GetPointer());
}

TEST_F(MaskExchange, PersistedMasksAreRestoredByNameElseByPositionAndStartSaved)
{
    QSignalSpy saves(plugin.get(), &Function3DPluginBase::saveMaskRequested);
    QSignalSpy counts(plugin.get(), &Function3DPluginBase::maskCountChanged);
    ASSERT_TRUE(plugin->getPanel() && plugin->getPanel()->maskList());
    const MaskListWidget* list = plugin->getPanel()->maskList();
    // Attaching the plug-in may already have rebuilt the list, so only the difference from this
    // count is checked.
    const int rebuildsBefore = list->rebuildsDone();
    LogCursor log;
    // The entries are deliberately out of step with the images: "liver" is image 0 but entry 1.
    // Matching by position first would turn it green and hide it. "kidney" matches no name and
    // falls back to entry 2, while "extra" at position 3 has no entry at all.
    const QJsonObject metadata{{"masks", QJsonArray{
                                             QJsonObject{{"name", "spleen"}, {"color", "#00ff00"}, {"visible", false}},
                                             QJsonObject{{"name", "liver"}, {"color", "#123"}},
                                             QJsonObject{{"color", "tomato"}, {"status", "active"}},
                                         }}};
    plugin->loadSegMaskVolumeData(persisted({block(0, 2), block(3, 5), block(6, 8), block(9, 11)},
                                            {"liver", "spleen", "kidney", "extra"}),
                                  metadata);
    ASSERT_EQ(masks->maskCount(), 4);
    // By name.
    EXPECT_EQ(masks->maskAt(0)->color, QColor("#112233"));
    // The entry for "liver" has no "visible" key, and a missing key counts as visible.
    EXPECT_TRUE(masks->maskAt(0)->visible);
    EXPECT_EQ(masks->maskAt(1)->color, QColor(0, 255, 0));
    EXPECT_FALSE(masks->maskAt(1)->visible);
    // By position: entry 2 has no name.
    EXPECT_EQ(masks->maskAt(2)->color, QColor("tomato"));
    // Nothing for the fourth: a palette colour, visible.
    EXPECT_TRUE(masks->maskAt(3)->color.isValid());
    EXPECT_TRUE(masks->maskAt(3)->visible);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(masks->maskAt(i)->saved) << i;
    // Mask 0 is the first visible one, so the restore makes it the editable mask.
    EXPECT_EQ(masks->editMaskIndex(), 0);
    // The caller may free its images: the masks are copies.
    kept.clear();
    EXPECT_EQ(masks->maskAt(2)->image->GetScalarType(), VTK_UNSIGNED_CHAR);

    const QString text = log.newText();
    // Three entries were passed but the log says 2, which is the number of entries that have a
    // name.
    EXPECT_TRUE(text.contains("[MaskForge] Loading 4 persisted masks (with 2 metadata entries)"));
    EXPECT_TRUE(text.contains("[MaskForge] Loaded 4 persisted masks, total masks: 4"));
    EXPECT_TRUE(text.contains("[MaskForge] Auto-selected first visible mask (index=0) as editable"));
    // The host hears the new count once, and is not asked to store each partial list.
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 4);
    EXPECT_EQ(saves.size(), 0);
    // The mask list is gone through once for the whole restore, not per mask and per mask's
    // state, and shows every mask.
    EXPECT_EQ(list->rebuildsDone() - rebuildsBefore, 1);
    ASSERT_EQ(list->table()->rowCount(), 4);
    // Only the row of the editable mask carries the suffix, so this also checks that the list was
    // rebuilt after the editable mask had been chosen.
    const QStringList shown{"liver [编辑中]", "spleen", "kidney", "extra"};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(list->table()->item(row, 0)->text(), shown[row]) << row;

    // Unnamed metadata entries only: the colours go by position.
    plugin->OnNewDataLoaded();
    // The reset just before has cleared the four earlier masks, so the count starts again from
    // zero and ends at 3. No entry has a name for "a", "b" or "c" to match.
    plugin->loadSegMaskVolumeData(persisted({block(0, 2), block(3, 5), block(6, 8)}, {"a", "b", "c"}),
                                  QJsonObject{{"masks", QJsonArray{QJsonObject{{"color", "#010203"}},
                                                                   QJsonObject{{"color", "#040506"}},
                                                                   QJsonObject{{"color", "#070809"}}}}});
    ASSERT_EQ(masks->maskCount(), 3);
    EXPECT_EQ(masks->maskAt(0)->color, QColor("#010203"));
    EXPECT_EQ(masks->maskAt(2)->color, QColor("#070809"));
}

TEST_F(MaskExchange, AdoptedMasksAreRestoredAsLoadedOnesButKeepTheHostsImages)
{
    const QJsonObject metadata{{"masks", QJsonArray{QJsonObject{{"name", "spleen"}, {"color", "#00ff00"}, {"visible", false}},
                                                    QJsonObject{{"name", "liver"}, {"color", "#123"}}}}};
    // The third image is null and is skipped by both ways of loading, which is why two masks are
    // expected from three entries.
    const QList<vtkSmartPointer<vtkImageData>> images{block(0, 2), block(3, 5), vtkSmartPointer<vtkImageData>()};
    const QStringList names{"liver", "spleen", "none"};
    plugin->loadSegMaskVolumeData(persisted(images, names), metadata);
    // Serves as the reference: the adopted masks must later give exactly this list, with the same
    // names, colours, visibility and status.
    const QJsonArray loaded = plugin->getSegMaskData();
    ASSERT_EQ(loaded.size(), 2);

    plugin->OnNewDataLoaded();
    QSignalSpy saves(plugin.get(), &Function3DPluginBase::saveMaskRequested);
    // A mask on another grid is refused here too.
    auto taller = vtkSmartPointer<vtkImageData>::New();
    taller->SetDimensions(kNx, kNy, kNz + 1);
    taller->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    QList<std::pair<QString, vtkSmartPointer<vtkImageData>>> handed;
    // Copies are handed over so that the adopted images are separate from those of the first load;
    // the null image is passed on as null. `handed` keeps its own references, so the pointers
    // compared below stay valid.
    for (int i = 0; i < images.size(); ++i)
        handed.append({names[i], images[i] ? MaskImage::deepCopy(images[i]) : nullptr});
    handed.append({QStringLiteral("taller"), taller});
    plugin->adoptSegMaskVolumeData(handed, metadata);
    EXPECT_EQ(plugin->getSegMaskData(), loaded);
    ASSERT_EQ(masks->maskCount(), 2);
    // No copy: the masks are the images handed over.
    EXPECT_EQ(masks->maskAt(0)->image.GetPointer(), handed[0].second.GetPointer());
    EXPECT_EQ(masks->maskAt(1)->image.GetPointer(), handed[1].second.GetPointer());
    EXPECT_TRUE(masks->maskAt(0)->saved);
    EXPECT_TRUE(masks->maskAt(1)->saved);
    EXPECT_EQ(masks->editMaskIndex(), 0);
    EXPECT_EQ(saves.size(), 0);
}

// A label map that replaces the masks is one change for the host and for the mask list: the
// count is heard once, one save is asked for (no partial list stored), the rows are gone through
// once.
TEST_F(MaskExchange, ALabelMapImportIsOneChangeForTheHostAndTheList)
{
    plugin->loadSegMaskVolumeData(persisted({block(0, 2), block(3, 5), block(6, 8)}, {"a", "b", "c"}),
                                  QJsonObject());
    ASSERT_EQ(masks->maskCount(), 3);
    const QString file = QDir::currentPath() + QStringLiteral("/labels.nii.gz");
    SegmentationViewModel* model = plugin->getViewModel();
    ASSERT_TRUE(model->exportMask(1, file));
    // The spies start after the restore and the export, so they hear the import alone.
    QSignalSpy saves(plugin.get(), &Function3DPluginBase::saveMaskRequested);
    QSignalSpy counts(plugin.get(), &Function3DPluginBase::maskCountChanged);
    const MaskListWidget* list = plugin->getPanel()->maskList();
    const int rebuildsBefore = list->rebuildsDone();
    ASSERT_EQ(model->importLabelMapAsMasks(file, {1}, true), 1);
    ASSERT_EQ(masks->maskCount(), 1);
    ASSERT_EQ(counts.size(), 1);
    EXPECT_EQ(counts[0][0].toInt(), 1);
    // Unlike a restore of persisted masks, which asks for no save, an import changes what the host
    // has stored and must ask for one.
    EXPECT_EQ(saves.size(), 1);
    EXPECT_EQ(list->rebuildsDone() - rebuildsBefore, 1);
    ASSERT_EQ(list->table()->rowCount(), 1);
}

TEST_F(MaskExchange, AllHiddenRestoreLeavesNoneEditableAndOtherGridMasksAreRefused)
{
    LogCursor log;
    auto otherDims = vtkSmartPointer<vtkImageData>::New();
    otherDims->SetDimensions(kNx, kNy, kNz + 1);
    otherDims->AllocateScalars(VTK_UNSIGNED_CHAR, 1);
    // Has the volume's dimensions, spacing and direction and differs in the origin alone, so a
    // check of the size would let it through.
    auto shifted = block(0, 2);
    shifted->SetOrigin(0.0, 0.0, 0.0);
    plugin->loadSegMaskVolumeData(
        persisted({block(0, 2), otherDims, shifted, block(3, 4)}, {"a", "taller", "moved", "b"}),
        QJsonObject{{"masks", QJsonArray{QJsonObject{{"name", "a"}, {"visible", false}},
                                         QJsonObject{{"name", "b"}, {"visible", false}}}}});
    // The two refused masks leave no gaps: "b" was image 3 and becomes mask 1. It still finds its
    // metadata, because that goes by name.
    ASSERT_EQ(masks->maskCount(), 2);
    EXPECT_EQ(masks->maskAt(0)->name, QStringLiteral("a"));
    EXPECT_EQ(masks->maskAt(1)->name, QStringLiteral("b"));
    // -1 means that no mask is editable.
    EXPECT_EQ(masks->editMaskIndex(), -1);
    const QString text = log.newText();
    EXPECT_TRUE(text.contains("[MaskForge] All masks are hidden, no auto-selection. User needs to show a mask to "
                              "start editing."));
    EXPECT_TRUE(text.contains("[MaskForge] Mask 'taller' refused, it lies on another grid than the volume"));
    EXPECT_TRUE(text.contains("[MaskForge] Mask 'moved' refused, it lies on another grid than the volume: origin"));
}

TEST_F(MaskExchange, ExternalMasksAreImportedUnsavedUnlessOnAnotherGrid)
{
    LogCursor log;
    EXPECT_TRUE(plugin->importSegMask(QString(), block(0, 3)));
    ASSERT_EQ(masks->maskCount(), 1);
    // An empty name is replaced by "Imported" on the mask, while the log line shows the name as it
    // was given.
    EXPECT_EQ(masks->maskAt(0)->name, QStringLiteral("Imported"));
    EXPECT_FALSE(masks->maskAt(0)->saved);
    EXPECT_TRUE(log.newText().contains("[MaskForge] Imported external mask '' at index 0, total: 1"));

    auto mirrored = block(0, 3);
    // Reverses the x axis and differs from the volume's direction matrix, although dimensions,
    // spacing and origin agree.
    const double flip[9] = {-1, 0, 0, 0, 1, 0, 0, 0, 1};
    mirrored->SetDirectionMatrix(flip);
    EXPECT_FALSE(plugin->importSegMask(QStringLiteral("mirrored"), mirrored));
    EXPECT_FALSE(plugin->importSegMask(QStringLiteral("null"), nullptr));
    EXPECT_EQ(masks->maskCount(), 1);
    EXPECT_TRUE(log.newText().contains("[MaskForge] Failed to import external mask: mirrored"));

    plugin->markAllMasksSaved();
    EXPECT_TRUE(masks->maskAt(0)->saved);
}

// Counts voxels shared by the chosen masks. The index 99 stands between two real ones to show that
// it is skipped and does not end the count; a single mask has nothing to overlap with.
TEST_F(MaskExchange, OverlapCountsSkipIndicesNamingNoMask)
{
    masks->addMaskFromImage(QStringLiteral("a"), block(0, 5), QColor());
    masks->addMaskFromImage(QStringLiteral("b"), block(4, 9), QColor());
    EXPECT_EQ(plugin->detectLabelMapOverlap({-1, 99}), 0);
    EXPECT_EQ(plugin->detectLabelMapOverlap({}), 0);
    EXPECT_EQ(plugin->detectLabelMapOverlap({0, 99, 1}), 2 * 4 * 3); // x 4..5, y 2..5, z 1..3
    EXPECT_EQ(plugin->detectLabelMapOverlap({0}), 0);
}

TEST_F(MaskExchange, TwoAiMasksKeepTheirOwnColoursAndVisibilityThroughAReopen)
{
    // Two AI answers kept as masks: distinct names, distinct colours, one hidden.
    const QString ai = QString::fromUtf8("AI_分割");
    for (int k = 0; k < 2; ++k) {
        // The masks cover x 0..2 and x 3..5, so they share no voxel.
        const int id = masks->addPreviewMask(block(3 * k, 3 * k + 2), 1);
        ASSERT_TRUE(masks->commitPreviewAsNewMask(id, ai));
    }
    ASSERT_EQ(masks->maskCount(), 2);
    EXPECT_EQ(masks->maskAt(1)->name, ai + "_2");
    masks->setMaskColor(0, QColor("#ff0000"));
    masks->setMaskColor(1, QColor("#0000ff"));
    masks->setMaskVisible(1, false);
    const QJsonArray stored = plugin->getSegMaskData();
    QList<vtkSmartPointer<vtkImageData>> images;
    QStringList names;
    for (const auto& [name, image] : plugin->getSegMaskVolumeData()) {
        // The images returned are the masks' own and the reset below clears those masks, so the
        // test stores deep copies, as a host writing them to disk would. Loading copies again,
        // which lets both rounds use the same images.
        auto copy = vtkSmartPointer<vtkImageData>::New();
        copy->DeepCopy(image);
        images << copy;
        names << name;
    }

    // Reopened: by the names saved now, and as an older version saved them (both "AI_分割").
    for (const bool olderNames : {false, true}) {
        SCOPED_TRACE(olderNames);
        QJsonArray meta = stored;
        QStringList restoredNames = names;
        // With both names equal, a lookup that took the first match would give both masks entry 0:
        // red and visible. Mask 1 must still get its own entry, blue and hidden.
        if (olderNames) {
            for (int i = 0; i < meta.size(); ++i) {
                QJsonObject entry = meta[i].toObject();
                entry.insert("name", ai);
                meta.replace(i, entry);
                restoredNames[i] = ai;
            }
        }
        plugin->OnNewDataLoaded();
        plugin->loadSegMaskVolumeData(persisted(images, restoredNames), QJsonObject{{"masks", meta}});
        ASSERT_EQ(masks->maskCount(), 2);
        EXPECT_EQ(masks->maskAt(0)->color, QColor("#ff0000"));
        EXPECT_EQ(masks->maskAt(1)->color, QColor("#0000ff"));
        EXPECT_TRUE(masks->maskAt(0)->visible);
        EXPECT_FALSE(masks->maskAt(1)->visible);
    }
}

// The test keeps the preview's id across the reset. Committing it afterwards must fail and add no
// mask, or an answer for the old data would end up on the new.
TEST_F(MaskExchange, APendingPreviewIsDroppedBeforeNewDataReachesThePlugin)
{
    const int id = masks->addPreviewMask(block(0, 2), 1);
    ASSERT_TRUE(masks->hasPreviewMask());
    plugin->OnNewDataLoaded();
    EXPECT_FALSE(masks->hasPreviewMask());
    EXPECT_FALSE(masks->commitPreviewAsNewMask(id, QString()));
    EXPECT_EQ(masks->maskCount(), 0);
}

// The host leaving a series takes the plug-in's volume away: the plug-in neither paints its views
// for the volume going (each paint reslices it and draws every overlay) nor runs the host's
// queued work inside that call; a new volume is still fitted and painted.
TEST_F(MaskExchange, LettingGoOfTheVolumePaintsNothingAndRunsNoQueuedWork)
{
    ASSERT_GE(masks->addMaskFromImage(QStringLiteral("kept"), block(0, 3), QColor(255, 0, 0)), 0);
    // Delivers the paints caused by adding the mask, so that none of them is counted later.
    QApplication::processEvents();
    struct PaintCounter : QObject
    {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override
        {
            // Adds 1 for a paint event and 0 for any other; returning false lets the view handle
            // the event as usual.
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    for (int i = 0; i < 3; ++i) {
        host.mpr(i)->installEventFilter(&counter);
        // Leaves a paint pending on each view. If SetDBVolume(nullptr) ran the event loop, these
        // paints would be delivered inside the call and counted.
        host.mpr(i)->update();
    }
    bool queuedRan = false;
    QMetaObject::invokeMethod(plugin.get(), [&queuedRan] { queuedRan = true; }, Qt::QueuedConnection);

    plugin->SetDBVolume(nullptr);
    EXPECT_EQ(counter.paints, 0);
    EXPECT_FALSE(queuedRan);
    EXPECT_EQ(masks->maskCount(), 1); // the masks stay until new data arrives
    // Running the queued work now shows that it had really been waiting; without this step the
    // check for false above would prove little.
    QApplication::processEvents();
    EXPECT_TRUE(queuedRan);

    // A volume again: the views are fitted and painted for it.
    counter.paints = 0;
    // The counter was set back because the paints pending from update() could have been delivered
    // by the event loop run above.
    plugin->SetDBVolume(host.volume.get());
    QApplication::processEvents();
    EXPECT_GT(counter.paints, 0);
    for (int i = 0; i < 3; ++i)
        host.mpr(i)->removeEventFilter(&counter);
}

// Works without the fixture because the test itself has to delete the plug-in while the host still
// lives.
TEST(MaskForgeLifetime, DeletingThePluginWithMasksEmitsNothingToItsHost)
{
    PluginHost host;
    auto* plugin = new MaskForge();
    host.attach(plugin);
    MaskManager* masks = plugin->getViewModel()->maskManager();
    ASSERT_GE(masks->addMask("a", QColor(1, 2, 3)), 0);
    ASSERT_GE(masks->addMask("b", QColor(4, 5, 6)), 0);
    // The connections are made after the masks are added, so only signals sent during the deletion
    // are counted. All three share one counter, and any of them makes it non-zero.
    int heard = 0;
    QObject receiver;
    QObject::connect(plugin, &Function3DPluginBase::maskCountChanged, &receiver, [&] { ++heard; });
    QObject::connect(plugin, &Function3DPluginBase::saveMaskRequested, &receiver, [&] { ++heard; });
    QObject::connect(plugin, &Function3DPluginBase::maskPropertyChanged, &receiver, [&] { ++heard; });
    delete plugin;
    EXPECT_EQ(heard, 0);
}
