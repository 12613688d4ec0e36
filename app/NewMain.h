#pragma once
// The main window: the tool panel with every control, the status strip under it, the terminal
// filling the rest, the Show/Hide menu and the serial port. The work behind the buttons and the
// port events is the exchange logic's; the handlers here only call it inside the error guard.

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ByteEdit.h"
#include "CaptureControl.h"
#include "ClientAlign.h"
#include "PortWakeup.h"
#include "SignalEnd.h"
#include "SpinEdit.h"
#include "StatusStrip.h"
#include "exchange/Exchange.h"
#include "exchange/ExchangeWindow.h"
#include "exchange/Outcomes.h"
#include "port/ApdComPort.h"
#include "terminal/TerminalView.h"

class TNewMainFRM : public QMainWindow, public exchange::ExchangeWindow, public exchange::Outcomes {
    Q_OBJECT

    // Woken by the port's worker thread; first, so that it outlives the port.
    PortWakeup portWakeup_;

  public:
    explicit TNewMainFRM(QWidget* parent = nullptr);
    ~TNewMainFRM() override;

    // Closed when the window is created; opened only from the port dialog. Declared first so
    // that it outlives everything that refers to it.
    port::TApdComPort ApdComPort1;

    QLabel* ButtonBar;  // the tool panel; a label so that its caption shows centred
    QPushButton* btnGo;
    QPushButton* btnStop;
    QPushButton* btnComms;
    QPushButton* btnClearTerm;
    QLabel* Label1;
    QRadioButton* radEditHex;
    QRadioButton* radEditASCII;
    ByteEdit* EditBytes;
    QPushButton* btnCRC;
    QLabel* Label2;
    SpinEdit* SpinDelay;
    QCheckBox* ckCont;
    QCheckBox* ckRefresh;
    QCheckBox* ckClearTerm;
    QCheckBox* ckEcho;
    QGroupBox* GroupBox1;
    QRadioButton* radTermHex;
    QRadioButton* radTermASCII;
    QLabel* imgMorvik;
    QLabel* lblComPort;
    TerminalView* Terminal;
    StatusStrip* StatusBar;
    QMenuBar* MainMenu1;
    QAction* Show1;
    QAction* Hide1;
    QAction* Capture1;  // "Ca&pture..." or, while a capture runs, "Stop ca&pture"

    exchange::Exchange& Exchange() { return exchange_; }
    ClientAlign& Alignment() { return *alignment_; }
    CaptureControl& Capture() { return capture_; }

    // exchange::ExchangeWindow
    std::string EditText() const override;
    bool SendTextIsAscii() const override;
    int DelayValue() const override;
    bool Continuous() const override;
    bool ClearTermBeforeSend() const override;
    bool RefreshTerm() const override;
    bool TermViewIsAscii() const override;
    bool TermEcho() const override;
    void SetEditText(std::string_view text) override;
    void FocusEditBytes() override;
    void ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline) override;

    // exchange::Outcomes: the boxes, the status strip and the run controls.
    void Refused(exchange::Refusal reason) override;
    void RunStarted() override { SetRunControls(true); }
    void RequestSending(const exchange::Request& request) override;
    void RequestSent(std::int32_t requests) override;
    void ResponseCounted(std::int32_t responses) override;
    void RawBufferOverrun() override;
    void RunEnded() override { SetRunControls(false); }
    // The exception that follows is the error guard's to show.
    void Failed(exchange::Failure /*what*/, std::string_view /*text*/) override {}

    // The run controls as a group: enabled while idle, Stop only while running.
    void SetRunControls(bool running);
    void ShowMessage(std::string_view text);  // modal, titled "Morvik", one OK

  public slots:
    void FormShow();
    void btnGoClick();
    void btnStopClick();
    void btnCommsClick();
    void btnClearTermClick();
    void btnCRCClick();
    void radEditHexClick();
    void radEditASCIIClick();
    void radTermHexClick();
    void ckRefreshClick();
    void Show1Click();
    void Hide1Click();
    // Starts a capture, asking for its file, or stops the one that runs.
    void Capture1Click();

  public:
    // A key typed into the terminal; returns whether the terminal inserts it.
    bool TerminalKeyPress(std::uint8_t key);
    void ApdComPort1TriggerAvail(port::TApdComPort& CP, std::uint16_t Count);
    void ApdComPort1TriggerData(port::TApdComPort& CP, std::uint16_t TriggerHandle);

    // A close asked for during a continuous run, carried out when the run has ended.
    bool CloseRequested() const { return closeRequested_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void CreateControls();
    void NameForScreenReaders();
    void SetTabOrder();
    void ConnectHandlers();
    void ConnectPort();
    bool SetupPort();
    // SIGTERM, SIGINT or SIGHUP: a run stopped, the port closed, the capture written.
    void EndOnSignal();

    QWidget* client_;
    ClientAlign* alignment_;
    exchange::Exchange exchange_;
    CaptureControl capture_;  // after the port and the exchange, which it is wired to
    bool closeRequested_ = false;
    SignalEnd signalEnd_;  // last: its ending uses everything above
};

extern TNewMainFRM* NewMainFRM;
