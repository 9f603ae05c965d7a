#include "viewer3d/LocalText.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

const char* toMultiByte(const QString& text)
{
    static QMutex mutex;
    // Values are never replaced or removed, so their data pointers outlive every caller.
    static QHash<QString, QByteArray> kept;
    const QMutexLocker lock(&mutex);
    auto it = kept.find(text);
    if (it == kept.end())
        it = kept.insert(text, text.toLocal8Bit());
    return it->constData();
}
