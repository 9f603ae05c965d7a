// A right-panel library built by the tests; it overrides only the pure operations, so the
// storage questions get the base's answers.
#include "PluginStub.h"
#include "plugin/PluginEntryPoints.h"
#include "plugin/RightPanel3DPluginBase.h"

namespace {

class TestRightPanel : public PluginStub<RightPanel3DPluginBase>
{
    Q_OBJECT
public:
    QString GetPluginName() const override { return QStringLiteral("测试序列面板"); }
    void SetStudyId(const QString&) override {}
    void SetCurrentSeriesId(const QString&) override {}
    void RefreshSeries() override {}
    void SetPanelState(bool, bool) override {}
    void SelectSeries(const QString&) override {}
    void ClearSeries() override {}
};

} // namespace

ZEROVA_PLUGIN_EXPORT RightPanel3DPluginBase* CreateRightPanel3DPlugin()
{
    return new TestRightPanel;
}

#include "TestRightPanel.moc"
