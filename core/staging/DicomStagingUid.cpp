// UIDs of the staging writer: the "2.25." + UUID form for everything the staging writes, and
// the time-and-random form for any other root, with no repeats within the process.
#include "DicomImageConverter.h"

#include <QDateTime>
#include <QMutex>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QSet>
#include <QUuid>

namespace {

const QString kUuidRoot = QStringLiteral("2.25");
constexpr int kUidLength = 64;
constexpr quint64 kRandomRange = 100000;

// The 128 bits of a UUID as a decimal number without leading zeros.
QString uuidDecimal(const QUuid& uuid)
{
    const QByteArray bytes = uuid.toRfc4122();
    unsigned __int128 value = 0;
    for (char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    if (value == 0)
        return QStringLiteral("0");
    char digits[48];
    int n = 0;
    while (value != 0) {
        digits[n++] = char('0' + int(value % 10));
        value /= 10;
    }
    QString text;
    text.reserve(n);
    while (n > 0)
        text += QLatin1Char(digits[--n]);
    return text;
}

// The millisecond and random part handed out last: the millisecond never goes backwards (a
// clock set back keeps counting from the last one), and within one millisecond no random
// number is handed out twice; when all are taken the next millisecond is used.
struct TimedUidState
{
    QMutex mutex;
    qint64 lastMs = 0;
    QSet<quint32> usedInLastMs;
};

TimedUidState& timedState()
{
    static TimedUidState state;
    return state;
}

} // namespace

QString DicomImageConverter::uidRoot()
{
    return kUuidRoot;
}

QString DicomImageConverter::generateUID()
{
    return generateUID(kUuidRoot);
}

QString DicomImageConverter::generateUID(const QString& root)
{
    if (root == kUuidRoot)
        return (root + QLatin1Char('.') + uuidDecimal(QUuid::createUuid())).left(kUidLength);

    TimedUidState& state = timedState();
    QMutexLocker lock(&state.mutex);
    qint64 ms = std::max(QDateTime::currentMSecsSinceEpoch(), state.lastMs);
    if (ms != state.lastMs) {
        state.lastMs = ms;
        state.usedInLastMs.clear();
    }
    if (quint64(state.usedInLastMs.size()) >= kRandomRange) {
        state.lastMs = ++ms;
        state.usedInLastMs.clear();
    }
    quint32 random = 0;
    do {
        random = quint32((quint64(QRandomGenerator::global()->generate()) * kRandomRange) >> 32);
    } while (state.usedInLastMs.contains(random));
    state.usedInLastMs.insert(random);
    return QStringLiteral("%1.%2.%3").arg(root).arg(ms).arg(random).left(kUidLength);
}

QString DicomImageConverter::frameOfReferenceUID(const QString& seriesInstanceUID)
{
    if (seriesInstanceUID.isEmpty())
        return DicomImageConverter::generateUID();
    static const QUuid ns(QStringLiteral("{6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b}"));
    const QUuid uuid = QUuid::createUuidV5(ns, QStringLiteral("frame-of-reference:") + seriesInstanceUID);
    return (kUuidRoot + QLatin1Char('.') + uuidDecimal(uuid)).left(kUidLength);
}
