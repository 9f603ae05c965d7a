// Helpers of the data management page tests: answering modal dialogs from a timer, finding the
// page's widgets by their texts, and waiting for a background load.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace zerova::test {

// While alive, polls for an active modal widget and hands each new one to `answer`. Records the
// title and text of every message box it saw.
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer)
        : answer(std::move(answer))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) {
                last = nullptr;
                return;
            }
            if (modal == last)
                return;
            last = modal;
            if (auto* box = qobject_cast<QMessageBox*>(modal))
                boxes.append(box->windowTitle() + QStringLiteral("|") + box->text());
            this->answer(modal);
        });
        timer.start();
    }

    QStringList boxes;

private:
    std::function<void(QWidget*)> answer;
    QTimer timer;
    // Guarded: a new box allocated where the last one was freed must count as new.
    QPointer<QWidget> last;
};

// Presses Yes on a question and OK on any other message box.
inline bool answerMessageBox(QWidget* modal)
{
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (!box)
        return false;
    if (QAbstractButton* yes = box->button(QMessageBox::Yes))
        yes->click();
    else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
        ok->click();
    else
        box->reject();
    return true;
}

template <typename T>
T* childWithText(QWidget* parent, const QString& text)
{
    for (T* child : parent->findChildren<T*>()) {
        if (child->text() == text)
            return child;
    }
    return nullptr;
}

} // namespace zerova::test
