// A draw object built as a separate module against the core library, as the segmentation
// plug-in's tools are: it overrides handlers spread over the whole virtual table and reports
// what reached it.
#include "view2d/ImageDrawObj.h"

#include <QEvent>
#include <QHideEvent>
#include <QMouseEvent>

namespace {

class PluginDrawObj : public ImageDrawObj
{
    Q_OBJECT
public:
    void Reset() override { presses = paints = hides = changes = 0; }
    bool mousePressEvent(QWidget* widget, QMouseEvent*) override
    {
        ++presses;
        lastWidget = widget;
        Q_EMIT annotationPicked();
        return false; // consumed
    }
    bool paintEvent(QWidget*, QPaintEvent*) override
    {
        ++paints;
        return true;
    }
    bool hideEvent(QHideEvent*) override
    {
        ++hides;
        return true;
    }
    bool changeEvent(QWidget*, QEvent*) override
    {
        ++changes;
        return false;
    }

    int presses = 0;
    int paints = 0;
    int hides = 0;
    int changes = 0;
    QWidget* lastWidget = nullptr;
};

} // namespace

extern "C" Q_DECL_EXPORT ImageDrawObj* zerovaTestCreateDrawObj()
{
    return new PluginDrawObj;
}

// Counters of an object made above: "press", "paint", "hide", "change".
extern "C" Q_DECL_EXPORT int zerovaTestDrawObjCount(ImageDrawObj* obj, const char* what)
{
    auto* p = dynamic_cast<PluginDrawObj*>(obj);
    if (!p)
        return -1;
    const QByteArray key(what);
    if (key == "press")
        return p->presses;
    if (key == "paint")
        return p->paints;
    if (key == "hide")
        return p->hides;
    if (key == "change")
        return p->changes;
    return -1;
}

#include "PluginDrawObj.moc"
