#include "MprToolDrawObj.h"

#include "MaskManager.h"

#include "view3d/MPRView.h"

MprToolDrawObj::MprToolDrawObj(QObject* pluginObject)
    : plugin(pluginObject)
{
}

MprToolDrawObj::~MprToolDrawObj() = default;

void MprToolDrawObj::setMprView(MPRView* mprView)
{
    view = mprView;
}

MPRView* MprToolDrawObj::getMprView() const
{
    return view;
}

void MprToolDrawObj::setMaskManager(MaskManager* manager)
{
    maskManager = manager;
}

MaskManager* MprToolDrawObj::getMaskManager() const
{
    return maskManager;
}

void MprToolDrawObj::updateView() const
{
    if (view)
        view->update();
}
