// The plug-in bases as a separately built library sees them: the answers of a module that
// overrides nothing beyond the pure operations, and signals emitted from library code.
#include "PluginTestSupport.h"

#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginManager.h"
#include "plugin/RightPanel3DPluginBase.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Loads a module through the manager for each test and drops it again afterwards, so no test
// depends on what another left loaded.
class ModuleFromLibrary : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module.reset(PluginManager::getInstance()->loadFunction3DPlugin(name));
        ASSERT_TRUE(module);
    }
    void TearDown() override
    {
        // The object goes first because its destructor is code of the library; with no object
        // left, the unload can drop the library.
        module.reset();
        PluginManager::getInstance()->unloadPlugin(name);
    }

    const QString name = QStringLiteral("plugintest_good.dll");
    std::unique_ptr<Function3DPluginBase> module;
};

TEST_F(ModuleFromLibrary, answersWithTheDefaultsWhereItOverridesNothing)
{
    EXPECT_FALSE(module->SupportHideRestore());
    EXPECT_TRUE(module->RequestExit());
    // 0xF sets the four lowest bits, so the default answer has four tab flags on.
    EXPECT_EQ(module->GetBottomToolsConfig(), QFlags<BottomTools3DPluginBase::TabFlag>::fromInt(0xF));
    EXPECT_EQ(module->getBottomToolDock(), nullptr);
    EXPECT_TRUE(module->getSegMaskData().isEmpty());
    EXPECT_TRUE(module->getSegMaskVolumeData().isEmpty());
    EXPECT_TRUE(module->getLabelMapMaskInfos().isEmpty());
    EXPECT_FALSE(module->importSegMask(QStringLiteral("外部掩膜"), nullptr));
    EXPECT_FALSE(module->exportLabelMap({0, 1}, {1, 2}, QStringLiteral("labels.nii.gz"), true, QStringLiteral("nifti")));
    EXPECT_EQ(module->detectLabelMapOverlap({0, 1}), 0);
    // The operations without answer accept their calls.
    module->HideView();
    module->RestoreView();
    module->loadSegMaskVolumeData({}, QJsonObject());
    module->adoptSegMaskVolumeData({}, QJsonObject());
    module->markAllMasksSaved();
    module->markMaskSaved(0);
    module->OnNewDataLoaded();
    EXPECT_EQ(module->parentWidget(), nullptr);
}

TEST_F(ModuleFromLibrary, maskStructuralChangedWithoutArgumentArrivesAsMinusOne)
{
    // Two ways of connecting are watched: the member pointer needs test program and library to
    // agree on the signal's identity, while the text form goes by name.
    QSignalSpy byPointer(module.get(), &Function3DPluginBase::maskStructuralChanged);
    QSignalSpy bySignature(module.get(), SIGNAL(maskStructuralChanged(int)));
    // Starts at 0, so the -1 expected below can only have come through the signal.
    int received = 0;
    QObject::connect(module.get(), &Function3DPluginBase::maskStructuralChanged,
                     [&received](int index) { received = index; });

    // The test knows only the base class, so the method is called by name, which Q_INVOKABLE in
    // the module makes possible. A direct connection runs it before the call returns, so the spies
    // can be read at once.
    ASSERT_TRUE(QMetaObject::invokeMethod(module.get(), "emitStructuralChange", Qt::DirectConnection));
    ASSERT_EQ(byPointer.count(), 1);
    EXPECT_EQ(byPointer.at(0).at(0).toInt(), -1);
    ASSERT_EQ(bySignature.count(), 1);
    EXPECT_EQ(bySignature.at(0).at(0).toInt(), -1);
    EXPECT_EQ(received, -1);
}

TEST_F(ModuleFromLibrary, servesTheSignatureTextsTheHostsConnectBy)
{
    // The virtual call yields the meta-object of the library's own class. The search also covers
    // base classes and gives -1 when nothing matches; the texts are in Qt's normalized form,
    // without const, references or spaces.
    const QMetaObject* meta = module->metaObject();
    for (const char* signature : {"seriesSwitchRequested(QString,bool)", "seriesSwitchRequestedFast(QString,bool)",
                                  "maskStructuralChanged(int)", "requestExit()", "requestHide()",
                                  "statusMessage(QString)", "loadingProgress(int,int)"}) {
        const int index = meta->indexOfSignal(signature);
        EXPECT_GE(index, 0) << signature;
    }
    // A host connecting the switch by text receives the default for the camera flag.
    QObject receiver;
    QString seriesId;
    // Starts as true, so the false expected below shows that the default argument arrived.
    bool keepCamera = true;
    QObject::connect(module.get(), &Function3DPluginBase::seriesSwitchRequested, &receiver,
                     [&](const QString& id, bool keep) {
                         seriesId = id;
                         keepCamera = keep;
                     });
    Q_EMIT module->seriesSwitchRequested(QStringLiteral("1.2.3"));
    EXPECT_EQ(seriesId, QStringLiteral("1.2.3"));
    EXPECT_FALSE(keepCamera);
}

TEST(RightPanelFromLibrary, answersWithTheDefaultsWhereItOverridesNothing)
{
    const QString name = QStringLiteral("plugintest_rightpanel.dll");
    {
        // The inner block destroys the panel before its library is unloaded.
        std::unique_ptr<RightPanel3DPluginBase> panel(PluginManager::getInstance()->loadRightPanel3DPlugin(name));
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->GetPluginVersion(), QStringLiteral("1.0.0"));
        EXPECT_FALSE(panel->hasUnsavedStorageData());
        EXPECT_TRUE(panel->promptHandleStorageOnClose());
        panel->OnNewDataLoaded();
    }
    PluginManager::getInstance()->unloadPlugin(name);
}

} // namespace
