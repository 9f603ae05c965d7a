#include "ContourRoiDrawObj.h"

ContourRoiDrawObj::ContourRoiDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

ContourRoiDrawObj::~ContourRoiDrawObj() = default;
