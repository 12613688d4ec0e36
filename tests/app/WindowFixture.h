#pragma once
// The real windows for tests: the main window and the port dialog created in start-up order,
// and a script that answers every modal window (message boxes and the port dialog) as a user
// would. A modal that opens with no step left fails the test and is dismissed, so a test never
// hangs on a box nobody expected.

#include <QAbstractButton>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/Messages.h"
#include "app/NewMain.h"
#include "app/Params.h"
#include "devices/ComPorts.h"
#include "support/BareMachine.h"
#include "support/TempFolder.h"

namespace apptest {

struct Box {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    int buttons;
};

class ModalScript : public QObject {
  public:
    using Step = std::function<void(QWidget& modal)>;

    ModalScript() {
        messages::SetBoxObserver([this](QMessageBox& box) {
            boxes.push_back({box.windowTitle(), box.text(), box.icon(),
                             static_cast<int>(box.buttons().size())});
            Next(box);
        });
    }
    ~ModalScript() override { messages::SetBoxObserver({}); }

    // Answers the port dialog too, each time it is shown.
    void Watch(QDialog& dialog) { dialog.installEventFilter(this); }

    ModalScript& Then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }

    bool Done() const { return steps_.empty(); }

    std::vector<Box> boxes;
    QStringList unexpected;  // modals that opened with no step left

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            QPointer<QWidget> modal(static_cast<QWidget*>(watched));
            // Runs inside the dialog's own modal loop.
            QTimer::singleShot(0, this, [this, modal] {
                if (modal && modal->isVisible()) {
                    Next(*modal);
                }
            });
        }
        return QObject::eventFilter(watched, event);
    }

  private:
    void Next(QWidget& modal) {
        if (steps_.empty()) {
            unexpected << modal.windowTitle() + QStringLiteral(": ") +
                              (qobject_cast<QMessageBox*>(&modal)
                                   ? qobject_cast<QMessageBox*>(&modal)->text()
                                   : QString());
            static_cast<QDialog&>(modal).reject();
            return;
        }
        Step step = std::move(steps_.front());
        steps_.pop_front();
        step(modal);
    }

    std::deque<Step> steps_;
};

// Steps.
inline ModalScript::Step AcceptBox() {
    return [](QWidget& modal) { static_cast<QDialog&>(modal).accept(); };
}
inline ModalScript::Step ClickOk() {
    return [](QWidget& modal) { static_cast<TParamsFRM&>(modal).btnOk->click(); };
}
inline ModalScript::Step ClickCancel() {
    return [](QWidget& modal) { static_cast<TParamsFRM&>(modal).btnCancel->click(); };
}
inline ModalScript::Step PressKey(Qt::Key key) {
    return [key](QWidget& modal) {
        QWidget* target = modal.focusWidget() ? modal.focusWidget() : &modal;
        QTest::keyClick(target, key);
    };
}
inline ModalScript::Step CloseWindow() {
    return [](QWidget& modal) { modal.close(); };
}
// Picks items by index in the dialog's five lists, then clicks OK.
struct Choice {
    int comPort = 0, baudRate = 4, parity = 0, stopBits = 0, dataBits = 0;
};
inline ModalScript::Step Choose(Choice choice) {
    return [choice](QWidget& modal) {
        auto& dialog = static_cast<TParamsFRM&>(modal);
        dialog.DropComPort->setCurrentIndex(choice.comPort);
        dialog.DropBaudRate->setCurrentIndex(choice.baudRate);
        dialog.DropParity->setCurrentIndex(choice.parity);
        dialog.DropStopBits->setCurrentIndex(choice.stopBits);
        dialog.DropDataBits->setCurrentIndex(choice.dataBits);
        dialog.btnOk->click();
    };
}

// After a modal window closed: the offscreen platform does not hand the activation back to the
// main window by itself, as a window manager would.
// (activateWindow() would not do: it does nothing for a dialog whose main window is active.)
inline bool Reactivate(QWidget& window) {
    QWindow* handle = window.window()->windowHandle();
    if (handle == nullptr) {
        return false;
    }
    handle->requestActivate();
    return QTest::qWaitFor([handle] { return QGuiApplication::focusWindow() == handle; });
}

// No test reaches a real serial port: COM1..4 map only where a test says so.
inline void UnmapComPorts() {
    for (int n = 1; n <= 4; ++n) {
        unsetenv(("MORVIK_COM" + std::to_string(n)).c_str());
    }
}

using testsupport::BareMachine;

// The windows as start-up makes them; the main window is shown and active. The dialog maps COM
// numbers through the given ports, else through a bare machine's.
struct Windows {
    explicit Windows(bool show = true, devices::ComPorts* ports = nullptr) {
        main = std::make_unique<TNewMainFRM>();
        NewMainFRM = main.get();
        if (ports == nullptr) {
            bare = std::make_unique<BareMachine>();
            ports = bare->ports.get();
        }
        params = std::make_unique<TParamsFRM>(ports);
        ParamsFRM = params.get();
        script.Watch(*params);
        if (show) {
            main->show();
            main->activateWindow();
            active = QTest::qWaitForWindowActive(main.get());
        }
    }
    ~Windows() {
        ParamsFRM = nullptr;
        NewMainFRM = nullptr;
    }

    std::unique_ptr<BareMachine> bare;  // before the windows, which use it, and gone after them
    ModalScript script;
    bool active = false;
    std::unique_ptr<TNewMainFRM> main;
    std::unique_ptr<TParamsFRM> params;
};

// Opens COM1 through the dialog with its selections as they stand, as a user would; whether it
// opened.
inline bool OpenCom1(Windows& windows) {
    windows.script.Then(ClickOk());
    QTest::mouseClick(windows.main->btnComms, Qt::LeftButton);
    Reactivate(*windows.main);
    return windows.main->ApdComPort1.Open();
}

}  // namespace apptest
