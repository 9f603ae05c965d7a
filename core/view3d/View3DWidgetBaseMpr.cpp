// The MPR views' planes in the 3D widget: what the widget reads of an MPR view. The plane
// itself is drawn by View3DWidgetBase::AddPlaneTexture.
#include "View3DWidgetBase.h"

#include "foundation/LogManager.h"

#if __has_include("view3d/MPRView.h")
#include "data/Image2D.h"
#include "view3d/MPRView.h"
#define ZEROVA_HAVE_MPR_VIEW 1
#endif

#include <QList>

namespace {

#ifdef ZEROVA_HAVE_MPR_VIEW
// The view's show-in-3D flag, under whichever accessor the view offers.
template <typename View> bool showsIn3D(View* view)
{
    if constexpr (requires { view->IsShow3DMPR(); })
        return view->IsShow3DMPR();
    else if constexpr (requires { view->GetShow3DMPR(); })
        return view->GetShow3DMPR();
    else if constexpr (requires { view->IsShow3DMpr(); })
        return view->IsShow3DMpr();
    else
        return true;
}

template <typename View> QColor planeColour(View* view)
{
    if constexpr (requires { QColor(view->GetPlaneColor()); })
        return QColor(view->GetPlaneColor());
    else
        return QColor(255, 255, 255);
}

template <typename View> void planeCorners(View* view, double corners[4][3])
{
    if constexpr (requires { view->GetCorner(corners); }) {
        view->GetCorner(corners);
    } else if constexpr (requires { view->GetCorner(&corners[0][0]); }) {
        view->GetCorner(&corners[0][0]);
    } else if (const Image2D* image = view->GetImage()) {
        image->GetCorner(corners);
    }
}
#endif

} // namespace

bool View3DWidgetBase::AddMPRView(MPRView* view)
{
#ifdef ZEROVA_HAVE_MPR_VIEW
    if (!view || IsMPRViewShown(view) || !view->GetImage())
        return false;
    const QImage* picture = view->GetQImage();
    if (!picture || picture->isNull())
        return false;
    double corners[4][3] = {};
    planeCorners(view, corners);
    return AddPlaneTexture(view, corners, *picture, planeColour(view));
#else
    Q_UNUSED(view);
    LogManager::instance()->log(LogManager::Warning,
                                QStringLiteral("[View3DWidgetBase::AddMPRView] No MPR views in this build"), false);
    return false;
#endif
}

void View3DWidgetBase::UpdataMPRView(MPRView* view)
{
    RemoveMPR(view);
#ifdef ZEROVA_HAVE_MPR_VIEW
    if (view && showsIn3D(view))
        AddMPRView(view);
#endif
    render();
}

void View3DWidgetBase::UpdataMPRView()
{
    const QList<MPRView*> shown = m_planePolyData.keys();
    for (MPRView* view : shown) {
        RemoveMPR(view);
#ifdef ZEROVA_HAVE_MPR_VIEW
        if (showsIn3D(view))
            AddMPRView(view);
#endif
    }
    render();
}
