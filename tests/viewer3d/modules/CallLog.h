// Calls the page makes on the test plug-ins, recorded in order as "<library>:<call>" in the
// application's dynamic property "viewer3dCalls", so the test program reads them without
// linking the libraries.
#pragma once

#include <QCoreApplication>
#include <QStringList>
#include <QVariant>

inline void recordCall(const QString& entry)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QStringList calls = app->property("viewer3dCalls").toStringList();
    // A real copy: a literal's text lives in the library, which may be unloaded before it is read.
    calls.append(QString(entry.constData(), entry.size()));
    app->setProperty("viewer3dCalls", calls);
}
