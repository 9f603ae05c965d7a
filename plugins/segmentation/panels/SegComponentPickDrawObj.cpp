#include "SegComponentPickDrawObj.h"

SegComponentPickDrawObj::SegComponentPickDrawObj(QObject* plugin)
    : MprToolDrawObj(plugin)
{
}

SegComponentPickDrawObj::~SegComponentPickDrawObj() = default;
