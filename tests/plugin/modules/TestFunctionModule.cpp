// A function module library built by the tests. PLUGINTEST_FACTORY selects what its
// "CreateFunction3DPlugin" does: 1 returns a module, 2 throws, 3 returns null, 0 leaves the
// export out. PLUGINTEST_LOCATION names the folder the copy was built for, so that a test can
// tell which of two copies was loaded. The module overrides only the pure operations, so every
// other answer is the base's default. "DeleteFunction3DPlugin" is not exported.
#include "PluginStub.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginEntryPoints.h"

#include <stdexcept>

namespace {

class TestFunctionModule : public PluginStub<Function3DPluginBase>
{
    Q_OBJECT
public:
    QString GetPluginName() const override { return QStringLiteral("测试模块"); }
    QString GetPluginVersion() const override { return QStringLiteral(PLUGINTEST_LOCATION); }

    // Emits maskStructuralChanged without an argument, as a module does that does not say which
    // mask changed.
    Q_INVOKABLE void emitStructuralChange() { Q_EMIT maskStructuralChanged(); }
};

} // namespace

#if PLUGINTEST_FACTORY == 1
ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin()
{
    return new TestFunctionModule;
}
#elif PLUGINTEST_FACTORY == 2
ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin()
{
    throw std::runtime_error("module refuses to start");
}
#elif PLUGINTEST_FACTORY == 3
ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin()
{
    return nullptr;
}
#else
ZEROVA_PLUGIN_EXPORT int PluginTestMarker()
{
    return 1;
}
#endif

#include "TestFunctionModule.moc"
