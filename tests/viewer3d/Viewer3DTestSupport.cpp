#include "Viewer3DTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>
#include <QVariant>

namespace zerova::test {

void writeModuleFile(const QString& text)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/config");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/viewer3d_plugins.ini");
    QFile::remove(path);
    if (text.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(text.toUtf8());
}

QStringList calls()
{
    return qApp->property("viewer3dCalls").toStringList();
}

QStringList takeCalls()
{
    const QStringList all = calls();
    qApp->setProperty("viewer3dCalls", QStringList());
    return all;
}

QStringList callsOf(const QString& prefix)
{
    QStringList result;
    for (const QString& call : calls()) {
        if (call.startsWith(prefix))
            result.append(call);
    }
    return result;
}

void answerNextModal(std::function<void(QWidget*)> answer)
{
    auto* timer = new QTimer(qApp);
    auto deadline = std::make_shared<QDeadlineTimer>(20000);
    QObject::connect(timer, &QTimer::timeout, qApp, [timer, answer, deadline] {
        QWidget* modal = QApplication::activeModalWidget();
        // A load's progress window is no question to answer.
        if (modal && !modal->inherits("QProgressDialog")) {
            timer->stop();
            timer->deleteLater();
            answer(modal);
        } else if (deadline->hasExpired()) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

void clickModalButton(const QString& buttonText, QString* seenText)
{
    answerNextModal([buttonText, seenText](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            if (seenText)
                *seenText = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                            box->informativeText();
            for (QAbstractButton* button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == buttonText) {
                    button->click();
                    return;
                }
            }
        }
        modal->close();
    });
}

bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Outside an event loop deleteLater waits for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

} // namespace zerova::test
