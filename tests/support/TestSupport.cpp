#include "TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>

namespace zerova::test {

TickGaps::TickGaps(std::function<bool()> counts, bool atBothEnds) : counts(std::move(counts)), atBothEnds(atBothEnds)
{
    clock.start();
    connect(&timer, &QTimer::timeout, this, [this] {
        const qint64 now = clock.elapsed();
        const bool held = this->counts();
        if (counting && (held || !this->atBothEnds))
            longestMs = std::max(longestMs, now - last);
        counting = held;
        last = now;
    });
    timer.start(5);
}

std::map<std::string, ChildFunction>& childRegistry()
{
    static std::map<std::string, ChildFunction> registry;
    return registry;
}

QString testRoot()
{
    return qEnvironmentVariable("ZEROVA_TEST_ROOT");
}

ChildResult runChild(const QString& name, const QStringList& args, const QStringList& env,
                     int timeoutMs)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : env) {
        const qsizetype eq = entry.indexOf('=');
        if (eq > 0)
            environment.insert(entry.left(eq), entry.mid(eq + 1));
    }
    process.setProcessEnvironment(environment);
    QStringList childArgs{QStringLiteral("--zerova-child"), name};
    childArgs += args;
    process.start(QCoreApplication::applicationFilePath(), childArgs);
    ChildResult result;
    if (!process.waitForStarted(timeoutMs))
        return result;
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.stdOut = process.readAllStandardOutput();
    result.stdErr = process.readAllStandardError();
    return result;
}

} // namespace zerova::test
