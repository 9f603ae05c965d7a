// A segmentation plug-in library built by the work page tests. It records every call of its
// host in the dynamic property "calls" (a string list, in order), keeps masks that the test
// adds through importSegMask, and throws from a call whose name is in the property "throwOn"
// (Initialize: when the environment variable RECORDING_PLUGIN_THROW names it, since the host
// calls it before a test can set a property). With the property "nullImages" true it reports
// its masks without images, and with "noImages" true it gives no images at all. importSegMask
// with a null image removes the mask of that name.
#include "plugin/Function3DPluginBase.h"
#include "plugin/PluginEntryPoints.h"

#include <QLabel>
#include <QPointer>
#include <QVariant>

#include <vtkImageData.h>
#include <vtkSmartPointer.h>

#include <stdexcept>
#include <utility>

namespace {

class RecordingPlugin : public Function3DPluginBase
{
public:
    void Initialize() override
    {
        record("Initialize");
        if (qEnvironmentVariable("RECORDING_PLUGIN_THROW") == QLatin1String("Initialize"))
            throw std::runtime_error("refuses to start");
        dock = new QLabel(QStringLiteral("recording dock"), this);
        dock->setObjectName(QStringLiteral("recordingDock"));
    }
    void SetMainView(MainView* view) override
    {
        record("SetMainView");
        mainView = view;
    }
    void SetDBVolume(DBVolume* volume) override
    {
        record(volume ? "SetDBVolume" : "SetDBVolume(null)");
        dbVolume = volume;
    }
    float* GetSize() override { return size; }
    QString GetPluginName() const override { return QStringLiteral("记录插件"); }
    QString GetPluginVersion() const override { return QStringLiteral("1"); }
    QWidget* getBottomToolDock() const override
    {
        const_cast<RecordingPlugin*>(this)->record("getBottomToolDock");
        return dock;
    }
    QJsonArray getSegMaskData() const override
    {
        const_cast<RecordingPlugin*>(this)->record("getSegMaskData");
        QJsonArray list;
        for (const auto& [name, image] : masks)
            list.append(QJsonObject{{"name", name}, {"visible", true}, {"color", "#ff0000"}, {"status", "active"}});
        return list;
    }
    QList<std::pair<QString, vtkImageData*>> getSegMaskVolumeData() const override
    {
        const_cast<RecordingPlugin*>(this)->record("getSegMaskVolumeData");
        QList<std::pair<QString, vtkImageData*>> list;
        const bool none = property("nullImages").toBool();
        if (property("noImages").toBool())
            return list;
        for (const auto& [name, image] : masks)
            list.append({name, none ? nullptr : image.Get()});
        return list;
    }
    void loadSegMaskVolumeData(const QList<std::pair<QString, vtkImageData*>>& list, const QJsonObject& metadata) override
    {
        record("loadSegMaskVolumeData");
        setProperty("restoreMetadata", metadata.toVariantMap());
        for (const auto& [name, image] : list) {
            auto copy = vtkSmartPointer<vtkImageData>::New();
            copy->DeepCopy(image);
            masks.append({name, copy});
            Q_EMIT maskCountChanged(int(masks.size()));
        }
    }
    // The host's images are kept as they are, as the real plug-in keeps them.
    void adoptSegMaskVolumeData(const QList<std::pair<QString, vtkSmartPointer<vtkImageData>>>& list,
                                const QJsonObject& metadata) override
    {
        record("adoptSegMaskVolumeData");
        setProperty("restoreMetadata", metadata.toVariantMap());
        for (const auto& [name, image] : list) {
            masks.append({name, image});
            Q_EMIT maskCountChanged(int(masks.size()));
        }
    }
    bool importSegMask(const QString& name, vtkImageData* image) override
    {
        record("importSegMask");
        if (!image) {
            for (int i = 0; i < masks.size(); ++i)
                if (masks[i].first == name) {
                    masks.removeAt(i);
                    break;
                }
            Q_EMIT maskCountChanged(int(masks.size()));
            return true;
        }
        auto copy = vtkSmartPointer<vtkImageData>::New();
        copy->DeepCopy(image);
        masks.append({name, copy});
        Q_EMIT maskCountChanged(int(masks.size()));
        return true;
    }
    void markAllMasksSaved() override { record("markAllMasksSaved"); }
    void markMaskSaved(int index) override { record(QStringLiteral("markMaskSaved(%1)").arg(index)); }
    void OnNewDataLoaded() override
    {
        record("OnNewDataLoaded");
        masks.clear();
    }

private:
    void record(const QString& call)
    {
        setProperty("calls", property("calls").toStringList() << call);
        if (property("throwOn").toStringList().contains(call))
            throw std::runtime_error(call.toStdString());
    }

    float size[4] = {0, 0, 0.2f, 1};
    QPointer<QLabel> dock;
    QList<std::pair<QString, vtkSmartPointer<vtkImageData>>> masks;
};

} // namespace

ZEROVA_PLUGIN_EXPORT Function3DPluginBase* CreateFunction3DPlugin()
{
    return new RecordingPlugin;
}
