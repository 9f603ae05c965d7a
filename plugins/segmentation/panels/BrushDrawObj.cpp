#include "BrushDrawObj.h"

BrushDrawObj::BrushDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

BrushDrawObj::~BrushDrawObj() = default;
