// The bottom-tools plug-in (V3D_BOTTOM) or the right panel with a staging widget (V3D_PANEL)
// built by the tests; both record the page's calls.
#include "CallLog.h"
#include "plugin/BottomTools3DPluginBase.h"
#include "plugin/PluginEntryPoints.h"
#include "plugin/RightPanel3DPluginBase.h"

#include <QImage>
#include <QVector>

namespace {

#ifdef V3D_BOTTOM
// Builds plug-ins that log the page's calls under the prefix "bottom:" or "panel:", with
// V3D_BOTTOM and V3D_PANEL choosing which classes and factories are compiled. The page creates
// each through its exported factory and drives it through the virtual interface. For the panel, it
// can also fetch the staging object by name and hand it images, whose sizes and labels end up in
// the same log.
class RecordingBottomTools : public BottomTools3DPluginBase
{
    Q_OBJECT
public:
    ~RecordingBottomTools() override { recordCall(QStringLiteral("bottom:destroyed")); }
    void Initialize() override { recordCall(QStringLiteral("bottom:Initialize")); }
    // Stored without an entry, so the log can't show whether this call was made.
    void SetMainView(MainView* view) override { mainView = view; }
    void SetDBVolume(DBVolume* volume) override
    {
        recordCall(volume ? QStringLiteral("bottom:SetDBVolume") : QStringLiteral("bottom:SetDBVolume(null)"));
    }
    float* GetSize() override { return m_size; }
    QString GetPluginName() const override { return QStringLiteral("工具条"); }
    void SetEnabledTabs(QFlags<BottomTools3DPluginBase::TabFlag> tabs) override
    {
        // Logs the combined flags as one decimal number.
        recordCall(QStringLiteral("bottom:SetEnabledTabs %1").arg(int(tabs)));
    }
    void ResetToDefault() override { recordCall(QStringLiteral("bottom:ResetToDefault")); }
    void OnNewDataLoaded() override { recordCall(QStringLiteral("bottom:OnNewDataLoaded")); }

private:
    float m_size[4] = {0.0f, 0.0f, 1.0f, 1.0f};
};
#endif

#ifdef V3D_PANEL
class StagingWidget : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE void addImage(QImage image, QString sourceSeries, QString description)
    {
        // The two strings go in with a single arg call, so a "%1" inside a series name isn't
        // replaced by the description. A 4x3 image from "S1" described as "shot" gives
        // "panel:addImage 4x3 S1 shot".
        recordCall(QStringLiteral("panel:addImage %1x%2 %3 %4").arg(image.width()).arg(image.height()).arg(sourceSeries, description));
    }
    // A call by name must match these parameter types and their order. The pixel count is logged
    // apart from the dimensions and not checked against them: 6 pixels at 3x2, 400/40, "CT", "S1",
    // "shot" give "panel:addRawImage 6 3x2 400/40 CT S1 shot".
    Q_INVOKABLE void addRawImage(QVector<short> pixels, int width, int height, double ww, double wc, QString position,
                                 QString orientation, QString spacing, double thickness, QString modality,
                                 QString studyUid, QString sourceSeries, QString description)
    {
        Q_UNUSED(position)
        Q_UNUSED(orientation)
        Q_UNUSED(spacing)
        Q_UNUSED(thickness)
        Q_UNUSED(studyUid)
        recordCall(QStringLiteral("panel:addRawImage %1 %2x%3 %4/%5 %6 %7 %8")
                       .arg(pixels.size())
                       .arg(width)
                       .arg(height)
                       .arg(ww)
                       .arg(wc)
                       .arg(modality, sourceSeries, description));
    }
};

class RecordingRightPanel : public RightPanel3DPluginBase
{
    Q_OBJECT
public:
    void Initialize() override { recordCall(QStringLiteral("panel:Initialize")); }
    void SetMainView(MainView* view) override { mainView = view; }
    void SetDBVolume(DBVolume* volume) override
    {
        dbVolume = volume;
        // A null volume leaves the same entry as a real one, unlike in the bottom tools.
        recordCall(QStringLiteral("panel:SetDBVolume"));
    }
    float* GetSize() override { return m_size; }
    QString GetPluginName() const override { return QStringLiteral("序列面板"); }
    void SetStudyId(const QString& id) override { recordCall(QStringLiteral("panel:SetStudyId ") + id); }
    void SetCurrentSeriesId(const QString& id) override { recordCall(QStringLiteral("panel:SetCurrentSeriesId ") + id); }
    void RefreshSeries() override { recordCall(QStringLiteral("panel:RefreshSeries")); }
    void SetPanelState(bool visible, bool collapsed) override
    {
        // The flags print as 1 or 0, so visible and not collapsed reads "1 0".
        recordCall(QStringLiteral("panel:SetPanelState %1 %2").arg(visible).arg(collapsed));
    }
    void SelectSeries(const QString&) override {}
    void ClearSeries() override {}
    // Points at a member, so the caller must not delete it or use it after the panel is gone.
    Q_INVOKABLE QObject* getStorageWidget() { return &m_storage; }

private:
    StagingWidget m_storage;
    float m_size[4] = {0.0f, 0.0f, 1.0f, 1.0f};
};
#endif

} // namespace

#ifdef V3D_BOTTOM
ZEROVA_PLUGIN_EXPORT BottomTools3DPluginBase* CreateBottomTools3DPlugin()
{
    return new RecordingBottomTools;
}
#endif
#ifdef V3D_PANEL
// The panel comes without a parent and belongs to whoever receives it; its destruction leaves no
// entry.
ZEROVA_PLUGIN_EXPORT RightPanel3DPluginBase* CreateRightPanel3DPlugin()
{
    return new RecordingRightPanel;
}
#endif

#include "RecordingSidePlugins.moc"
