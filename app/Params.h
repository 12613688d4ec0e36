#pragma once
// The port parameters dialog: port, speed, parity, stop bits and data bits for the next opening.
// Created hidden at start-up and kept for the whole run, so its selections persist between
// showings. OK (Enter) accepts; Cancel, Esc and the close box reject.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <memory>

#include "devices/ComPorts.h"
#include "devices/DeviceWatch.h"

// With ports, the open Comm Port list says beside each COM number what it is and follows
// adapters plugged in or out while the dialog is shown; the closed list still reads "COM1" to
// "COM4". Without ports (tests of the rest of the window) COMn is the port component's own
// mapping.
class TParamsFRM : public QDialog {
    Q_OBJECT
  public:
    explicit TParamsFRM(devices::ComPorts* ports = nullptr, QWidget* parent = nullptr);
    ~TParamsFRM() override;

    // The text of each item in the open list ("COM1  free"), for screen readers too.
    static constexpr int kDescriptionRole = Qt::UserRole + 1;

    QLabel* Label3;
    QComboBox* DropComPort;
    QLabel* Label4;
    QComboBox* DropBaudRate;
    QLabel* Label5;
    QComboBox* DropParity;
    QLabel* Label6;
    QComboBox* DropStopBits;
    QLabel* Label7;
    QComboBox* DropDataBits;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // What COMn (1..4) opens now, which rule chose it and what it is (standard error hears when
    // that is a system console); no path without ports.
    devices::ComPorts::Row RowOf(int comNumber);
    // Looks at the devices again and rewrites the list's descriptions.
    void RefreshPorts();

  public slots:
    // The default selections: COM1 and the line's defaults (line::kDefaults).
    void FormCreate();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void DevicesChanged();
    void Look();

    // The window's thread waits no longer for another program's hold on the number file; the
    // list is looked at again a little later until the numbers could be written.
    static constexpr std::chrono::milliseconds kLongestLockWait{20};
    static constexpr std::chrono::milliseconds kLookAgainAfter{250};

    devices::ComPorts* ports_;
    std::unique_ptr<devices::DeviceWatch> watch_;
    QSocketNotifier* watchNotifier_ = nullptr;
    QTimer settle_;
    QTimer lookAgain_;
};

extern TParamsFRM* ParamsFRM;
