// A bottom-tools library built by the tests; it overrides only the pure operations.
#include "PluginStub.h"
#include "plugin/BottomTools3DPluginBase.h"
#include "plugin/PluginEntryPoints.h"

namespace {

class TestBottomTools : public PluginStub<BottomTools3DPluginBase>
{
    Q_OBJECT
public:
    QString GetPluginName() const override { return QStringLiteral("测试工具条"); }
};

} // namespace

ZEROVA_PLUGIN_EXPORT BottomTools3DPluginBase* CreateBottomTools3DPlugin()
{
    return new TestBottomTools;
}

#include "TestBottomTools.moc"
