/*
 * Shows a modal dialog whose drop-down lists pick the COM port, baud rate, parity, stop bits and
 * data bits, and keeps a description beside each port current while it is visible. The constructor
 * builds the controls and then selects the defaults. Showing the dialog starts or resumes a device
 * watch and refreshes the descriptions; later device events restart a settling timer that ends in
 * the same refresh. A second timer repeats the refresh while the port table still has a write
 * pending. With a null port table the lists work, but there are no descriptions and no watching.
 */
#include "Params.h"

#include <QAbstractItemView>
#include <QScreen>
#include <QStringList>
#include <QStyledItemDelegate>
#include <ctime>

#include "Artwork.h"
#include "LayoutScale.h"
#include "line/Settings.h"

TParamsFRM* ParamsFRM = nullptr;

namespace {

// udev adds the /dev/serial links a moment after the kernel makes the node; the list is
// refreshed once the events have stopped for this long.
constexpr int kSettleMs = 200;

// Items of the open list show their description; the closed box shows the item text.
class DescriptionDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    // The base call comes first because it fills in the item's own text, which would otherwise
    // overwrite the description. An item without a description keeps that text.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QString description = index.data(TParamsFRM::kDescriptionRole).toString();
        if (!description.isEmpty()) {
            option->text = description;
        }
    }
};

// A drop-down list whose open list is as wide as its descriptions.
class DescribedList : public QComboBox {
  public:
    explicit DescribedList(QWidget* parent) : QComboBox(parent) {
        // The view does not take ownership of a delegate, so the view is also made its parent.
        view()->setItemDelegate(new DescriptionDelegate(view()));
    }

    void showPopup() override {
        // The base class must lay out and place the popup first; the widths read below are those
        // of the shown list.
        QComboBox::showPopup();
        QWidget* popup = view()->window();
        // With a column hint of 300, a frame of 1 and a popup 4 wider than its viewport, this
        // gives 300 + 2 + 4 = 306.
        const int wanted = view()->sizeHintForColumn(0) + 2 * view()->frameWidth() +
                           (popup->width() - view()->viewport()->width());
        if (popup->width() >= wanted) {
            return;
        }
        QRect area = popup->geometry();
        area.setWidth(wanted);
        if (const QScreen* screen = popup->screen()) {
            const QRect available = screen->availableGeometry();
            // Moving keeps the width: a list 306 wide whose right edge passes an available right
            // of 1919 ends up with its left edge at 1614.
            if (area.right() > available.right()) {
                area.moveRight(available.right());
            }
        }
        popup->setGeometry(area);
    }
};

// FormCreate finds the defaults by this same decimal text, so the two must stay formatted alike.
template <typename List>
QStringList Numbers(const List& numbers) {
    QStringList items;
    for (const auto number : numbers) {
        items << QString::number(number);
    }
    return items;
}

// In the order of TParity, so that an item's index is its parity.
QStringList ParityCaptions() {
    QStringList items;
    for (const line::ParitySpelling& spelling : line::kParities) {
        items << QString::fromLatin1(spelling.caption.data(),
                                     static_cast<qsizetype>(spelling.caption.size()));
    }
    return items;
}

QLabel* MakeLabel(QWidget* parent, const char* caption, QRect geometry) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setGeometry(geometry);
    return label;
}

// A drop-down list: one of its items can be picked, nothing typed. Its label names it for
// screen readers.
QComboBox* MakeList(QLabel* label, const QStringList& items, QRect geometry,
                    QComboBox* list = nullptr) {
    if (list == nullptr) {
        list = new QComboBox(label->parentWidget());
    }
    list->setEditable(false);
    list->addItems(items);
    list->setGeometry(geometry);
    label->setBuddy(list);
    return list;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* picture, QRect geometry) {
    auto* button = new QPushButton(artwork::Icon(picture), QString::fromLatin1(caption), parent);
    button->setGeometry(geometry);
    // Dialog buttons are auto-default unless told otherwise; turning that off keeps OK the default
    // when the focus moves to Cancel.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TParamsFRM::TParamsFRM(devices::ComPorts* ports, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      ports_(ports) {
    using layout::Scaled;
    setWindowTitle(QStringLiteral("Parameters"));
    setFont(layout::WindowFont());
    setFixedSize(Scaled(299), Scaled(143));
    setModal(true);

    Label3 = MakeLabel(this, "Comm Port", Scaled(14, 8, 51, 13));
    // The order matters: RefreshPorts takes an item's index plus one as its COM number.
    DropComPort = MakeList(Label3, {"COM1", "COM2", "COM3", "COM4"}, Scaled(12, 24, 79, 21),
                           ports_ != nullptr ? new DescribedList(this) : nullptr);
    Label4 = MakeLabel(this, "Baud Rate", Scaled(112, 8, 51, 13));
    DropBaudRate = MakeList(Label4, Numbers(line::kRates), Scaled(110, 24, 79, 21));
    Label5 = MakeLabel(this, "Parity", Scaled(210, 8, 26, 13));
    DropParity = MakeList(Label5, ParityCaptions(), Scaled(208, 24, 79, 21));
    Label6 = MakeLabel(this, "Stop Bits", Scaled(14, 60, 42, 13));
    DropStopBits = MakeList(Label6, Numbers(line::kStopBits), Scaled(12, 76, 79, 21));
    Label7 = MakeLabel(this, "Data Bits", Scaled(112, 60, 43, 13));
    DropDataBits = MakeList(Label7, Numbers(line::kDataBits), Scaled(110, 76, 79, 21));
    btnOk = MakeButton(this, "OK", "check", Scaled(126, 110, 75, 25));
    btnOk->setDefault(true);
    btnCancel = MakeButton(this, "Cancel", "cross", Scaled(210, 110, 75, 25));

    // Tab goes down the left column, across to the data bits, up to the baud rate and then right
    // to the parity. Each call builds on the one before, so their order counts.
    setTabOrder(DropComPort, DropStopBits);
    setTabOrder(DropStopBits, DropDataBits);
    setTabOrder(DropDataBits, DropBaudRate);
    setTabOrder(DropBaudRate, DropParity);
    setTabOrder(DropParity, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    settle_.setSingleShot(true);
    settle_.setInterval(kSettleMs);
    connect(&settle_, &QTimer::timeout, this, &TParamsFRM::RefreshPorts);
    lookAgain_.setSingleShot(true);
    lookAgain_.setInterval(kLookAgainAfter);
    connect(&lookAgain_, &QTimer::timeout, this, &TParamsFRM::RefreshPorts);

    // Runs last because it selects items by text and index, which needs the lists filled.
    FormCreate();
}

TParamsFRM::~TParamsFRM() {
    // As a child, the notifier would otherwise be deleted only by the base class destructor, after
    // the watch_ member is gone. It is null if no watch was ever opened, and deleting null does
    // nothing.
    delete watchNotifier_;  // before the watch closes the descriptor it listens on
}

void TParamsFRM::FormCreate() {
    const line::Settings& defaults = line::kDefaults;
    DropComPort->setCurrentIndex(0);
    DropBaudRate->setCurrentIndex(DropBaudRate->findText(QString::number(defaults.baud)));
    DropParity->setCurrentIndex(static_cast<int>(defaults.parity));
    DropStopBits->setCurrentIndex(DropStopBits->findText(QString::number(defaults.stopBits)));
    DropDataBits->setCurrentIndex(DropDataBits->findText(QString::number(defaults.dataBits)));
}

// Without a port table the result is an empty, value-initialised row. A look is taken here only if
// the table has never been refreshed, for instance when the dialog has not been shown yet.
devices::ComPorts::Row TParamsFRM::RowOf(int comNumber) {
    if (ports_ == nullptr) {
        return {};
    }
    if (!ports_->Refreshed()) {
        Look();  // so that the opening's own look does not wait for another program's lock
    }
    return ports_->ForOpening(comNumber);
}

void TParamsFRM::RefreshPorts() {
    if (ports_ == nullptr) {
        return;
    }
    Look();
    for (int i = 0; i < DropComPort->count(); ++i) {
        // The item text stays "COM1" and only the roles change, so repeated refreshes do not pile
        // up descriptions.
        const QString text = DropComPort->itemText(i) + QStringLiteral("  ") +
                             QString::fromStdString(ports_->RowFor(i + 1).what);
        DropComPort->setItemData(i, text, kDescriptionRole);
        DropComPort->setItemData(i, text, Qt::AccessibleTextRole);
    }
}

// Callers must have checked that ports_ is not null. The retry timer leads back here through
// RefreshPorts, so looking repeats until no write is pending or the dialog is hidden.
void TParamsFRM::Look() {
    ports_->Refresh(std::time(nullptr), kLongestLockWait);
    if (ports_->WritePending() && isVisible()) {
        lookAgain_.start();
    }
}

void TParamsFRM::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (ports_ == nullptr) {
        return;
    }
    if (watch_ == nullptr) {
        watch_ = std::make_unique<devices::DeviceWatch>(ports_->Root());
        // A negative descriptor means there is nothing to listen on; the list is then refreshed on
        // showing and by the retry timer, not by device events.
        if (watch_->Descriptor() >= 0) {
            watchNotifier_ = new QSocketNotifier(watch_->Descriptor(), QSocketNotifier::Read, this);
            connect(watchNotifier_, &QSocketNotifier::activated, this, &TParamsFRM::DevicesChanged);
        }
    } else {
        watch_->ReadEvents();  // what happened while hidden is seen by the refresh below
    }
    if (watchNotifier_ != nullptr) {
        watchNotifier_->setEnabled(true);
    }
    // Refreshing after the watch is in place means a device that appears in between still raises
    // an event.
    RefreshPorts();
}

// The watch itself stays open while hidden; its events are drained at the next showing. Stopping
// both timers keeps a hidden dialog from refreshing.
void TParamsFRM::hideEvent(QHideEvent* event) {
    if (watchNotifier_ != nullptr) {
        watchNotifier_->setEnabled(false);
    }
    settle_.stop();
    lookAgain_.stop();
    QDialog::hideEvent(event);
}

void TParamsFRM::DevicesChanged() {
    // Reading also drains the descriptor, which would otherwise keep the notifier firing. With
    // events at 0, 150 and 300 ms, the refresh comes at about 500 ms.
    if (watch_->ReadEvents()) {
        settle_.start();  // again on every event, so a burst gives one refresh
    }
}
