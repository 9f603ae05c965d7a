#include "AIBBoxDrawObj.h"

AIBBoxDrawObj::AIBBoxDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

AIBBoxDrawObj::~AIBBoxDrawObj() = default;

void AIBBoxDrawObj::setActive(bool on)
{
    active = on;
    updateView();
}
