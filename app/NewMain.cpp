#include "NewMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

#include "Artwork.h"
#include "LayoutScale.h"
#include "MessagePump.h"
#include "Messages.h"
#include "OpeningWait.h"
#include "Params.h"
#include "codepage/Cp1252Text.h"
#include "devices/PortPath.h"
#include "port/PortOpening.h"
#include "port/PortSetup.h"

TNewMainFRM* NewMainFRM = nullptr;

namespace {

using layout::Scaled;
using TAlign = ClientAlign::TAlign;

// The client area below the menu bar: the window's outer size at 96 dpi less a sizeable frame,
// the caption and the menu bar.
constexpr int kClientWidth = 428;
// The bar and the status strip take 123 + 19 = 142 of these, which leaves 148 for the terminal at
// first.
constexpr int kClientHeight = 290;
constexpr int kButtonBarHeight = 123;
constexpr int kStatusBarHeight = 19;
constexpr const char* kNotice = "Echoes count as responses";

// Returns the control with its own type, so that making, placing and storing it fit in one
// expression. The geometry must be scaled already and is relative to the control's parent.
template <typename Control>
Control* Place(Control* control, QRect geometry) {
    control->setGeometry(geometry);
    return control;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* picture, QRect geometry) {
    auto* button = new QPushButton(artwork::Icon(picture), QString::fromLatin1(caption), parent);
    // Not scaled with the font, so the picture is painted at the size it was drawn.
    button->setIconSize(QSize(16, 16));
    return Place(button, geometry);
}

QCheckBox* MakeCheck(QWidget* parent, const char* caption, bool checked, QRect geometry) {
    auto* check = new QCheckBox(QString::fromLatin1(caption), parent);
    check->setChecked(checked);
    return Place(check, geometry);
}

QRadioButton* MakeRadio(QWidget* parent, const char* caption, bool checked, QRect geometry) {
    auto* radio = new QRadioButton(QString::fromLatin1(caption), parent);
    radio->setChecked(checked);
    return Place(radio, geometry);
}

// The box says only that the port would not open; standard error says which device COMn was
// and which rule made it that one.
void SayOpeningFailed(int comNumber, const devices::PortPath& path, const std::exception& error) {
    // With a path the line reads "COM2 (path, by rule) did not open"; without one the brackets are
    // left out.
    const std::string chosen =
        path.path.empty()
            ? std::string()
            : " (" + path.path + ", by " + devices::RuleName(path.rule, comNumber) + ")";
    (void)std::fprintf(stderr, "Morvik: COM%d%s did not open: %s\n", comNumber, chosen.c_str(),
                       error.what());
}

// The parity list's items in order; an index outside it (no item selected) is no parity at all.
port::TParity ParityAt(int index) {
    // The place in this array is the index in the dialog's list: 0 is none, 2 is even, 4 is space.
    // A change to the order of that list needs the same change here.
    constexpr std::array kInListOrder = {port::pNone, port::pOdd, port::pEven, port::pMark,
                                         port::pSpace};
    if (index < 0 || index >= static_cast<int>(kInListOrder.size())) {
        throw std::out_of_range("No parity is selected in the port dialog");
    }
    return kInListOrder[static_cast<std::size_t>(index)];
}

}  // namespace

// Members are initialised in the order the class declares them, and alignment_ and exchange_
// dereference client_ and Terminal, so those two must be declared earlier. Terminal starts without
// a parent; CreateControls puts it under client_, which then owns it.
TNewMainFRM::TNewMainFRM(QWidget* parent)
    : QMainWindow(parent),
      portWakeup_([this] { ApdComPort1.Dispatch(); }),
      Terminal(new TerminalView),
      client_(new QWidget(this)),
      alignment_(new ClientAlign(*client_)),
      exchange_(*this, *Terminal, ApdComPort1, *this),
      capture_(ApdComPort1, nullptr),
      signalEnd_([this] { EndOnSignal(); }) {
    setWindowTitle(QString::fromLatin1(messages::kAppTitle));
    setWindowIcon(artwork::Icon("morvik"));
    setFont(layout::WindowFont());
    setCentralWidget(client_);
    // The order matters: the later calls use the controls made here, and the initial check marks
    // are set before ConnectHandlers, so they run no handler.
    CreateControls();
    SetTabOrder();
    ConnectHandlers();
    ConnectPort();

    // The menu bar's height is added unscaled, since its size hint already follows the font in
    // use.
    resize(Scaled(kClientWidth), Scaled(kClientHeight) + MainMenu1->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
}

TNewMainFRM::~TNewMainFRM() = default;

void TNewMainFRM::CreateControls() {
    MainMenu1 = menuBar();
    // Kept inside the window even where the desktop has a global menu bar, because the constructor
    // adds its height to the window's.
    MainMenu1->setNativeMenuBar(false);
    Show1 = MainMenu1->addAction(QStringLiteral("Sh&ow"));
    Hide1 = MainMenu1->addAction(QStringLiteral("&Hide"));
    Capture1 = MainMenu1->addAction(QStringLiteral("Ca&pture..."));

    // A label serves as the panel. The controls made below are its children, so their positions
    // are relative to it and hiding it hides them all.
    ButtonBar = Place(new QLabel(QStringLiteral("ButtonBar"), client_),
                      Scaled(0, 0, kClientWidth, kButtonBarHeight));
    ButtonBar->setAlignment(Qt::AlignCenter);
    ButtonBar->setAutoFillBackground(true);
    ButtonBar->setBackgroundRole(QPalette::Button);
    QWidget* const panel = ButtonBar;

    btnGo = MakeButton(panel, "S&end", "stopwatch", Scaled(4, 2, 97, 25));
    btnStop = MakeButton(panel, "&Stop", "prohibition", Scaled(112, 2, 97, 25));
    btnComms = MakeButton(panel, "&Com Params", "gears", Scaled(218, 2, 97, 25));
    btnClearTerm = MakeButton(panel, "Clear &Term", "eraser", Scaled(326, 2, 97, 25));
    Label1 = Place(new QLabel(QStringLiteral("String to send"), panel), Scaled(4, 32, 65, 13));
    radEditHex = MakeRadio(panel, "Hex", true, Scaled(82, 34, 53, 13));
    radEditASCII = MakeRadio(panel, "ASCII", false, Scaled(126, 34, 51, 13));
    EditBytes = Place(new ByteEdit(panel), Scaled(4, 48, 243, 21));
    EditBytes->SetBytes("EDIT1");
    btnCRC = MakeButton(panel, "Append CRC", "append_crc", Scaled(252, 46, 105, 25));
    Label2 = Place(new QLabel(QStringLiteral("Delay (mS)"), panel), Scaled(364, 32, 55, 17));
    Label2->setWordWrap(true);
    SpinDelay = Place(new SpinEdit(50, 30000, 10, panel), Scaled(364, 48, 61, 22));
    SpinDelay->SetValue(300);
    ckCont = MakeCheck(panel, "Send byte string continuously with delay  ", false,
                       Scaled(6, 72, 217, 17));
    ckRefresh =
        MakeCheck(panel, "Refresh Term with every new characer", false, Scaled(6, 88, 219, 17));
    ckClearTerm = MakeCheck(panel, "Clear Term before send", true, Scaled(6, 102, 153, 21));
    ckEcho = MakeCheck(panel, "Term Echo", true, Scaled(160, 104, 75, 17));
    GroupBox1 =
        Place(new QGroupBox(QStringLiteral("Term Display"), panel), Scaled(252, 82, 129, 35));
    // Radio buttons with the same parent exclude each other. The group box gives this pair a
    // parent of its own; directly on the panel it would form one group of four with the Hex and
    // ASCII buttons for the request.
    radTermHex = MakeRadio(GroupBox1, "Hex", true, Scaled(12, 14, 43, 17));
    radTermASCII = MakeRadio(GroupBox1, "ASCII", false, Scaled(70, 14, 53, 17));

    imgMorvik = Place(new QLabel(panel), Scaled(392, 74, 33, 33));
    imgMorvik->setPixmap(artwork::Picture("morvik"));
    imgMorvik->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblComPort = Place(new QLabel(QStringLiteral("COM#"), panel), Scaled(392, 106, 33, 13));
    lblComPort->setAlignment(Qt::AlignCenter);
    lblComPort->setAutoFillBackground(true);
    // Its own roles: it would take the panel's button-face ones.
    lblComPort->setBackgroundRole(QPalette::Window);
    lblComPort->setForegroundRole(QPalette::WindowText);
    QPalette indicator = lblComPort->palette();
    indicator.setColor(QPalette::Window, Qt::blue);
    indicator.setColor(QPalette::WindowText, Qt::yellow);
    lblComPort->setPalette(indicator);

    StatusBar = new StatusStrip({Scaled(100), Scaled(100), Scaled(150)}, client_);
    StatusBar->setGeometry(0, Scaled(kButtonBarHeight), Scaled(kClientWidth),
                           Scaled(kStatusBarHeight));
    StatusBar->SetPanelText(0, QStringLiteral("Requests:"));
    StatusBar->SetPanelText(1, QStringLiteral("Responses:"));
    StatusBar->SetPanelText(2, QString::fromLatin1(kNotice));
    StatusBar->SetPanelText(3, QStringLiteral("961016 qzr"));

    Terminal->setParent(client_);
    Terminal->setGeometry(0, Scaled(kButtonBarHeight + kStatusBarHeight), Scaled(kClientWidth),
                          Scaled(kClientHeight - kButtonBarHeight - kStatusBarHeight));
    Terminal->AddLine("Terminal");

    // The order of adding is the order of stacking. None of the three is aligned yet, so the
    // geometry given above holds until FormShow aligns them.
    alignment_->Add(ButtonBar);
    alignment_->Add(StatusBar);
    alignment_->Add(Terminal);
    NameForScreenReaders();
}

void TNewMainFRM::NameForScreenReaders() {
    // Buttons, check boxes and radio buttons are read by their captions; the boxes by their
    // labels.
    Label1->setBuddy(EditBytes);
    Label2->setBuddy(SpinDelay);
    // FormShow empties the panel's caption, so a screen reader would find no text there to read.
    ButtonBar->setAccessibleName(QStringLiteral("Tool panel"));
    radEditHex->setAccessibleDescription(QStringLiteral("String to send as hex pairs"));
    radEditASCII->setAccessibleDescription(QStringLiteral("String to send as text"));
    radTermHex->setAccessibleDescription(QStringLiteral("Terminal shows hex bytes"));
    radTermASCII->setAccessibleDescription(QStringLiteral("Terminal shows text"));
    imgMorvik->setAccessibleName(QStringLiteral("Open port"));
    MainMenu1->setAccessibleName(QStringLiteral("Main menu"));
    Terminal->setAccessibleName(QStringLiteral("Terminal"));
    Terminal->verticalScrollBar()->setAccessibleName(QStringLiteral("Terminal"));
    Terminal->horizontalScrollBar()->setAccessibleName(QStringLiteral("Terminal"));
    Terminal->setAccessibleDescription(
        QStringLiteral("Sent bytes in bold red, received bytes in green; keys typed here go to "
                       "the port"));
}

void TNewMainFRM::SetTabOrder() {
    QWidget* const order[] = {EditBytes,  btnComms,     btnStop,      btnGo,
                              SpinDelay,  ckClearTerm,  btnClearTerm, ckCont,
                              radEditHex, radEditASCII, radTermHex,   radTermASCII,
                              ckEcho,     btnCRC,       ckRefresh,    Terminal};
    // Linked pair by pair from the front, each control directly behind the one before it, so 16
    // controls take 15 calls.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void TNewMainFRM::ConnectHandlers() {
    connect(btnGo, &QPushButton::clicked, this, &TNewMainFRM::btnGoClick);
    connect(btnStop, &QPushButton::clicked, this, &TNewMainFRM::btnStopClick);
    connect(btnComms, &QPushButton::clicked, this, &TNewMainFRM::btnCommsClick);
    connect(btnClearTerm, &QPushButton::clicked, this, &TNewMainFRM::btnClearTermClick);
    connect(btnCRC, &QPushButton::clicked, this, &TNewMainFRM::btnCRCClick);
    // A radio button's handler runs when it becomes checked, a check box's on every change.
    const auto whenChecked = [this](QRadioButton* radio, void (TNewMainFRM::*handler)()) {
        // Choosing ASCII toggles two buttons, Hex to off and ASCII to on. Only the one switched on
        // runs its handler, so a choice is handled once.
        connect(radio, &QRadioButton::toggled, this, [this, handler](bool checked) {
            if (checked) {
                (this->*handler)();
            }
        });
    };
    whenChecked(radEditHex, &TNewMainFRM::radEditHexClick);
    whenChecked(radEditASCII, &TNewMainFRM::radEditASCIIClick);
    whenChecked(radTermHex, &TNewMainFRM::radTermHexClick);
    // Both display buttons and the echo box share one handler, which only moves the focus. Their
    // state needs no copy, since TermViewIsAscii and TermEcho read the controls when asked.
    whenChecked(radTermASCII, &TNewMainFRM::radTermHexClick);
    connect(ckEcho, &QCheckBox::toggled, this, &TNewMainFRM::radTermHexClick);
    connect(ckRefresh, &QCheckBox::toggled, this, &TNewMainFRM::ckRefreshClick);
    connect(Show1, &QAction::triggered, this, &TNewMainFRM::Show1Click);
    connect(Hide1, &QAction::triggered, this, &TNewMainFRM::Hide1Click);
    connect(Capture1, &QAction::triggered, this, &TNewMainFRM::Capture1Click);
    // The caption follows Running(), the same state Capture1Click asks to choose between stopping
    // and starting. It therefore stays right when a capture ends by a failure and not by the menu.
    capture_.onChanged = [this] {
        Capture1->setText(capture_.Running() ? QStringLiteral("Stop ca&pture")
                                             : QStringLiteral("Ca&pture..."));
    };
    capture_.onFailed = [](const QString& message) { messages::ShowMessage(message); };
    Terminal->onKeyPress = [this](std::uint8_t key) { return TerminalKeyPress(key); };
}

void TNewMainFRM::ConnectPort() {
    ApdComPort1.OnTriggerAvail = [this](port::TApdComPort& CP, std::uint16_t Count) {
        ApdComPort1TriggerAvail(CP, Count);
    };
    ApdComPort1.OnTriggerData = [this](port::TApdComPort& CP, std::uint16_t TriggerHandle) {
        ApdComPort1TriggerData(CP, TriggerHandle);
    };
    // The port's wake-up only signals; the call to Dispatch was given to portWakeup_ in the
    // constructor.
    ApdComPort1.SetWakeup([this] { portWakeup_.Signal(); });
    ApdComPort1.SetStatus([](const port::PortStatus& status) {
        (void)std::fprintf(stderr, "Morvik: %s\n", status.text.c_str());
    });
    ApdComPort1.SetLogPath(port::TApdComPort::LogName);  // in the current directory
}

// --- the window door -----------------------------------------------------------------------

std::string TNewMainFRM::EditText() const {
    return EditBytes->Bytes();
}

bool TNewMainFRM::SendTextIsAscii() const {
    // The two buttons exclude each other, so one answers for both: not ASCII means hex.
    return radEditASCII->isChecked();
}

int TNewMainFRM::DelayValue() const {
    return SpinDelay->Value();
}

bool TNewMainFRM::Continuous() const {
    return ckCont->isChecked();
}

bool TNewMainFRM::ClearTermBeforeSend() const {
    return ckClearTerm->isChecked();
}

bool TNewMainFRM::RefreshTerm() const {
    return ckRefresh->isChecked();
}

bool TNewMainFRM::TermViewIsAscii() const {
    return radTermASCII->isChecked();
}

bool TNewMainFRM::TermEcho() const {
    return ckEcho->isChecked();
}

void TNewMainFRM::SetEditText(std::string_view text) {
    EditBytes->SetBytes(text);
}

void TNewMainFRM::SetRunControls(bool running) {
    // The Clear Term and Append CRC buttons and the refresh box are not listed, so a run leaves
    // them as they are. Stop is the reverse of the rest, enabled only while a run goes on.
    QWidget* const idleOnly[] = {EditBytes,    SpinDelay,   btnGo,        btnComms,
                                 ckCont,       ckClearTerm, radEditASCII, radEditHex,
                                 radTermASCII, radTermHex,  ckEcho};
    for (QWidget* control : idleOnly) {
        control->setEnabled(!running);
    }
    btnStop->setEnabled(running);
}

void TNewMainFRM::FocusEditBytes() {
    // Qt would not report a focus that cannot be given. The exception makes it known, and the
    // handlers here that call this under messages::Guarded show it as a box.
    if (!EditBytes->isEnabled() || !EditBytes->isVisible()) {
        throw std::runtime_error("Cannot focus a disabled or invisible window");
    }
    // With a reason other than the mouse, ByteEdit selects its whole text, so the next character
    // typed replaces it.
    EditBytes->setFocus(Qt::OtherFocusReason);
}

void TNewMainFRM::ShowMessage(std::string_view text) {
    messages::ShowMessage(text);
}

void TNewMainFRM::ProcessMessagesUntil(std::chrono::steady_clock::time_point deadline) {
    messagepump::ProcessMessagesUntil(deadline);
}

// --- outcomes of the exchange ----------------------------------------------------------------

void TNewMainFRM::Refused(exchange::Refusal reason) {
    ShowMessage(exchange::RefusalText(reason));
}

void TNewMainFRM::RequestSending(const exchange::Request& request) {
    capture_.RequestSending(request.trigger);
}

void TNewMainFRM::RequestSent(std::int32_t requests) {
    StatusBar->SetPanelText(0, QString::fromStdString(exchange::RequestsText(requests)));
}

void TNewMainFRM::ResponseCounted(std::int32_t responses) {
    StatusBar->SetPanelText(1, QString::fromStdString(exchange::ResponsesText(responses)));
}

void TNewMainFRM::RawBufferOverrun() {
    ShowMessage(exchange::kRawBufferOverrunText);
}

// --- handlers ------------------------------------------------------------------------------

void TNewMainFRM::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored.
    // FormShow must not run then, since it would empty the request box and the terminal.
    if (!event->spontaneous()) {
        FormShow();
    }
}

void TNewMainFRM::FormShow() {
    // An exception skips the steps after it, so a focus that cannot be given leaves the text, the
    // terminal and the alignment untouched.
    messages::Guarded([this] {
        FocusEditBytes();
        EditBytes->SetBytes("");
        btnStop->setEnabled(false);
        ButtonBar->setText(QString());
        exchange_.ClearTerminal();
        ButtonBar->show();
        // Each SetAlign lays everything out again, so the picture is complete only after the third
        // call, when the terminal takes what the two above it leave.
        alignment_->SetAlign(ButtonBar, TAlign::alTop);
        alignment_->SetAlign(StatusBar, TAlign::alTop);
        alignment_->SetAlign(Terminal, TAlign::alClient);
        // Both name the open port, so they stay hidden until SetupPort has opened one.
        imgMorvik->hide();
        lblComPort->hide();
    });
}

void TNewMainFRM::closeEvent(QCloseEvent* event) {
    // A close can arrive in the middle of a run, because the run's pause handles events. The
    // exchange's code is then still on the stack and uses this window, which must outlive it.
    if (exchange_.RunDepth() > 0) {
        // The run goes on; the window closes when Send returns.
        closeRequested_ = true;
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TNewMainFRM::EndOnSignal() {
    // Each step on its own, so a failure of one leaves the others to do their part.
    const auto step = [](const std::function<void()>& work) {
        try {
            work();
        } catch (const std::exception& error) {
            (void)std::fprintf(stderr, "Morvik: %s\n", error.what());
        }
    };
    // The run's pause is never returned to: the program ends from here.
    step([this] {
        if (exchange_.RunInProgress()) {
            exchange_.btnStopClick();
        }
    });
    // What waits goes out within the closing's bound; the device is given back as it was.
    step([this] { ApdComPort1.SetOpen(false); });
    step([this] { capture_.Finish(); });
    // The signal raised again ends the program without the component's destructor.
    step([this] { ApdComPort1.WaitForLog(); });
}

void TNewMainFRM::btnGoClick() {
    messages::Guarded([this] { exchange_.btnGoClick(); });
    // Guarded returns after a failed run too, so a close that was put off is not lost. Sends can
    // be nested: at a depth of 1 an outer one is still running and closeEvent would refuse again,
    // so only the outermost closes the window.
    if (closeRequested_ && exchange_.RunDepth() == 0) {
        close();
    }
}

void TNewMainFRM::btnStopClick() {
    messages::Guarded([this] { exchange_.btnStopClick(); });
    // Outside the guard, so what was captured is written even when stopping the run throws.
    capture_.Flush();
}

void TNewMainFRM::Capture1Click() {
    // One menu item does both: it stops a running capture at once, without a dialog, and otherwise
    // asks for a file.
    if (capture_.Running()) {
        capture_.Stop();
        return;
    }
    // Modal like the message boxes: a pause running meanwhile lasts until it closes.
    QFileDialog dialog(this, QStringLiteral("Capture"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // an existing file is appended to
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(
        {QStringLiteral("Capture files (*.log *.txt *.jsonl)"), QStringLiteral("All files (*)")});
    const QString proposed = CaptureControl::ProposedName();
    // The proposed name is a full path, for example /home/user/morvik-20300102-030405.log, and the
    // dialog takes its folder and its file name separately.
    dialog.setDirectory(QFileInfo(proposed).absolutePath());
    dialog.selectFile(QFileInfo(proposed).fileName());
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    // The path goes on as bytes in the encoding the file system uses, so a name with letters
    // outside ASCII opens the file that was chosen.
    capture_.Start(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

void TNewMainFRM::btnCommsClick() {
    messages::Guarded([this] {
        if (ParamsFRM == nullptr) {
            throw std::logic_error("The port dialog does not exist");
        }
        // A window of its own that belongs to this one, so that a compositor keeps it above
        // the window and gives its fixed frame no minimise or maximise box; placed in the
        // middle of the screen all the same.
        if (ParamsFRM->parentWidget() != this) {
            // The flags are passed along because setParent without them drops the window type, and
            // the dialog would be drawn inside this window.
            ParamsFRM->setParent(this, ParamsFRM->windowFlags());
        }
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            ParamsFRM->move(screen->availableGeometry().center() - ParamsFRM->rect().center());
        }
        // Cancel ends the loop with the port untouched. When the chosen port does not open,
        // SetupPort returns false and the dialog comes back for another choice. An exception
        // leaves the loop and is shown by the guard.
        while (ParamsFRM->exec() == QDialog::Accepted) {
            if (SetupPort()) {
                return;
            }
        }
    });
}

bool TNewMainFRM::SetupPort() {
    // Checked before anything changes, so a dialog without a parity leaves the port as it was.
    const port::TParity parity = ParityAt(ParamsFRM->DropParity->currentIndex());
    ApdComPort1.SetOpen(false);
    const int comIndex = ParamsFRM->DropComPort->currentIndex();
    lblComPort->setText(QStringLiteral("COM%1").arg(comIndex + 1));
    const devices::PortPath path = ParamsFRM->RowOf(comIndex + 1).path;
    port::PortSetup setup;
    setup.comNumber = static_cast<std::uint16_t>(comIndex + 1);
    setup.path = path.path;
    setup.line.baud = ParamsFRM->DropBaudRate->currentText().toInt();
    setup.line.parity = parity;
    setup.line.dataBits =
        static_cast<std::uint16_t>(ParamsFRM->DropDataBits->currentText().toInt());
    setup.line.stopBits =
        static_cast<std::uint16_t>(ParamsFRM->DropStopBits->currentText().toInt());
    setup.line.control = ApdComPort1.Control();  // the window sets none of its own
    try {
        // A network port opens in the event loop, behind a box with Cancel; a device at once.
        const std::unique_ptr<port::PortOpening> opening = port::StartOpening(ApdComPort1, setup);
        openingwait::Wait(*opening, QString::fromStdString(path.path));
    } catch (const port::EOpenComm& error) {
        SayOpeningFailed(comIndex + 1, path, error);
        imgMorvik->hide();
        lblComPort->hide();
        ShowMessage(port::InUseOrMissing);
        return false;
    } catch (const std::exception& error) {
        SayOpeningFailed(comIndex + 1, path, error);
        // No port is open now, so the indicator must not name one.
        imgMorvik->hide();
        lblComPort->hide();
        throw;
    } catch (...) {
        imgMorvik->hide();
        lblComPort->hide();
        throw;
    }
    imgMorvik->show();
    lblComPort->show();
    return true;
}

void TNewMainFRM::btnClearTermClick() {
    messages::Guarded([this] { exchange_.ClearTerminal(); });
}

void TNewMainFRM::btnCRCClick() {
    messages::Guarded([this] { exchange_.btnCRCClick(); });
}

void TNewMainFRM::radEditHexClick() {
    messages::Guarded([this] {
        // Set before the focus, which may throw, so the button matches the chosen format either
        // way.
        btnCRC->setEnabled(true);
        FocusEditBytes();
    });
}

void TNewMainFRM::radEditASCIIClick() {
    messages::Guarded([this] {
        btnCRC->setEnabled(false);
        FocusEditBytes();
    });
}

void TNewMainFRM::radTermHexClick() {
    messages::Guarded([this] { Terminal->SetFocus(); });
}

void TNewMainFRM::ckRefreshClick() {
    messages::Guarded([this] { Terminal->SetFocus(); });
}

void TNewMainFRM::Show1Click() {
    messages::Guarded([this] {
        // Shown before it is aligned, because the layout passes over hidden controls and would
        // leave no room for the bar.
        ButtonBar->show();
        alignment_->SetAlign(ButtonBar, TAlign::alTop);
        alignment_->SetAlign(StatusBar, TAlign::alTop);
    });
}

void TNewMainFRM::Hide1Click() {
    messages::Guarded([this] {
        ButtonBar->hide();
        // Without the bar the status strip moves up to 0 and the terminal grows. At the designed
        // size its height goes from 148 to 290 - 19 = 271.
        alignment_->SetAlign(ButtonBar, TAlign::alNone);
        alignment_->SetAlign(StatusBar, TAlign::alTop);
    });
}

bool TNewMainFRM::TerminalKeyPress(std::uint8_t key) {
    bool insert = true;  // a handler that fails leaves the key to the terminal
    messages::Guarded([&] { insert = exchange_.TerminalKeyPress(key); });
    return insert;
}

void TNewMainFRM::ApdComPort1TriggerAvail(port::TApdComPort& CP, std::uint16_t Count) {
    // No guard stands here, so an exception from the exchange passes back to the port that called.
    exchange_.ApdComPort1TriggerAvail(CP, Count);
}

void TNewMainFRM::ApdComPort1TriggerData(port::TApdComPort& CP, std::uint16_t TriggerHandle) {
    exchange_.ApdComPort1TriggerData(CP, TriggerHandle);
}
