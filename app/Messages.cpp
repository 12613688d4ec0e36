/*
 * Builds, places and runs the program's modal boxes. The message and error displays both end in
 * ShowBox, which blocks in exec until the box is closed, while other events go on being handled.
 * Guarded turns an exception that escapes a handler into such a box, so its caller sees only a
 * bool.
 */
#include "Messages.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <utility>

#include <stdexcept>

#include "codepage/Cp1252Text.h"

namespace messages {
namespace {

BoxObserver& Observer() {
    static BoxObserver observer;
    return observer;
}

void ShowBox(const QString& text, QMessageBox::Icon icon) {
    QMessageBox box(icon, QString::fromLatin1(kAppTitle), text, QMessageBox::Ok);
    Furnish(box);
    if (Observer()) {
        // Runs inside exec's loop, once the box is on the screen. The box may be gone by then
        // if something else closed it first.
        QPointer<QMessageBox> shown(&box);
        QTimer::singleShot(0, &box, [shown] {
            // The observer is looked up again, as it may have been removed since the timer was
            // set, and calling an empty std::function throws.
            if (shown && Observer()) {
                Observer()(*shown);
            }
        });
    }
    box.exec();
}

}  // namespace

void Furnish(QMessageBox& box) {
    box.setWindowTitle(QString::fromLatin1(kAppTitle));
    box.setTextFormat(Qt::PlainText);
    for (QAbstractButton* button : box.buttons()) {
        button->setIcon(QIcon());  // a plain button, without the theme's picture
    }
    box.setWindowModality(Qt::ApplicationModal);
    // Polished and sized before it is placed, because centring needs the final size.
    box.ensurePolished();
    box.adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = box.frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        box.move(frame.topLeft());
    }
}

void ShowMessage(const QString& text) {
    ShowBox(text, QMessageBox::NoIcon);
}

void ShowMessage(std::string_view bytes) {
    ShowMessage(codepage::ToQString(bytes));
}

void ShowError(const std::exception& error) {
    ShowBox(QString::fromLocal8Bit(error.what()) + QLatin1Char('.'), QMessageBox::Critical);
}

bool Guarded(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        ShowError(error);
    } catch (...) {
        // Something thrown that is not a std::exception carries no text, so it gets this one.
        ShowError(std::runtime_error("Unknown error"));
    }
    return false;
}

BoxObserver SetBoxObserver(BoxObserver observer) {
    return std::exchange(Observer(), std::move(observer));
}

}  // namespace messages
