// A function module built by the tests. V3D_TAG names it in the call log and is its plug-in
// name; V3D_THROW makes Initialize throw. It declares the by-name methods and the screenshot
// signal the page looks for.
#include "CallLog.h"
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginEntryPoints.h"
#include "staging/SeriesInfo.h"

#include "data/DBVolume.h"

#include <QImage>

#include <vtkImageData.h>

#include <algorithm>
#include <cstddef>

#include <stdexcept>

namespace {

// Stands in for a real function module and writes the page's calls to the shared call log through
// rec, which puts V3D_TAG in front of each entry. The factory at the end creates it, and from then
// on the page drives it through the virtual interface and the by-name methods. It does no
// rendering, but it checks the mask of a volume it is given and can send a screenshot signal on
// request.
class RecordingModule : public Function3DPluginBase
{
    Q_OBJECT
public:
    RecordingModule() { setObjectName(QStringLiteral(V3D_TAG)); }
    ~RecordingModule() override { rec(QStringLiteral("destroyed")); }

    void Initialize() override
    {
        // Recorded before the throw, so the log shows the attempt even when start-up fails.
        rec(QStringLiteral("Initialize"));
#ifdef V3D_THROW
        throw std::runtime_error("module cannot start");
#endif
    }
    void SetMainView(MainView* view) override
    {
        mainView = view;
        rec(QStringLiteral("SetMainView"));
    }
    void SetDBVolume(DBVolume* volume) override
    {
        // A null volume skips the mask check, and each call leaves exactly one entry.
        dbVolume = volume;
        // A module handed the volume may read the mask at once: every voxel must be written.
        if (volume && !maskWritten(volume->GetMask()))
            rec(QStringLiteral("SetDBVolume with an unwritten mask"));
        else
            rec(volume ? QStringLiteral("SetDBVolume") : QStringLiteral("SetDBVolume(null)"));
    }
    float* GetSize() override { return m_size; }
    QString GetPluginName() const override { return QStringLiteral(V3D_NAME); }
    QString GetPluginVersion() const override { return QStringLiteral("1"); }
    bool SupportHideRestore() const override { return true; }
    void HideView() override { rec(QStringLiteral("HideView")); }
    void RestoreView() override { rec(QStringLiteral("RestoreView")); }
    void OnNewDataLoaded() override { rec(QStringLiteral("OnNewDataLoaded")); }
    QFlags<BottomTools3DPluginBase::TabFlag> GetBottomToolsConfig() const override
    {
        return BottomTools3DPluginBase::Tab2;
    }

    Q_INVOKABLE void setStudyId(QString id) { rec(QStringLiteral("setStudyId ") + id); }
    Q_INVOKABLE void setCurrentSeriesId(QString id) { rec(QStringLiteral("setCurrentSeriesId ") + id); }
    Q_INVOKABLE void setSeriesSelectorLoading(bool loading)
    {
        rec(QStringLiteral("setSeriesSelectorLoading ") + (loading ? "1" : "0"));
    }
    Q_INVOKABLE void setSeriesReconstructability(QList<SeriesInfo> list, ReconstructabilityMap map)
    {
        // The first number counts the true flags in the map and the second is the list's length:
        // flags true, false, true with three series give "2/3".
        int buildable = 0;
        for (bool b : map)
            buildable += b ? 1 : 0;
        rec(QStringLiteral("setSeriesReconstructability %1/%2").arg(buildable).arg(list.size()));
    }
    // The pixels stay uninitialised, so only the 4x3 size and the text "shot" can be relied on.
    Q_INVOKABLE void emitScreenshot() { Q_EMIT screenshotCaptured(QImage(4, 3, QImage::Format_RGB32), "shot"); }

Q_SIGNALS:
    void screenshotCaptured(QImage image, QString description);

private:
    static bool maskWritten(vtkImageData* mask)
    {
        if (!mask)
            return true; // no mask: nothing to read
        // Reads one unsigned char per point, so the mask must hold single-component 8-bit scalars.
        // A mask without a scalar buffer counts as unwritten, as does one with any value other
        // than 1.
        const auto* voxels = static_cast<const unsigned char*>(mask->GetScalarPointer());
        const std::size_t count = std::size_t(mask->GetNumberOfPoints());
        return voxels && std::all_of(voxels, voxels + count, [](unsigned char v) { return v == 1; });
    }
    void rec(const QString& call) const { recordCall(QStringLiteral(V3D_TAG ":") + call); }
    float m_size[4] = {0.0f, 0.0f, 0.2f, 1.0f};
};

} // namespace

// Nothing here keeps the pointer, so "destroyed" is recorded only once the receiver deletes the
// module.
ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin()
{
    return new RecordingModule;
}

#include "RecordingModule.moc"
