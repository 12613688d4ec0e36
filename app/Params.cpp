#include "Params.h"

#include <QStringList>

#include "Artwork.h"
#include "DesignMetrics.h"

TParamsFRM* ParamsFRM = nullptr;

namespace {

QLabel* MakeLabel(QWidget* parent, const char* caption, QRect geometry) {
    auto* label = new QLabel(QString::fromLatin1(caption), parent);
    label->setGeometry(geometry);
    return label;
}

// A drop-down list: one of its items can be picked, nothing typed. Its label names it for
// screen readers.
QComboBox* MakeList(QLabel* label, const QStringList& items, QRect geometry) {
    auto* list = new QComboBox(label->parentWidget());
    list->setEditable(false);
    list->addItems(items);
    list->setGeometry(geometry);
    label->setBuddy(list);
    return list;
}

QPushButton* MakeButton(QWidget* parent, const char* caption, const char* picture, QRect geometry) {
    auto* button = new QPushButton(artwork::Icon(picture), QString::fromLatin1(caption), parent);
    button->setGeometry(geometry);
    button->setAutoDefault(false);
    return button;
}

}  // namespace

TParamsFRM::TParamsFRM(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
    using design::Scaled;
    setWindowTitle(QStringLiteral("Parameters"));
    setFont(design::WindowFont());
    setFixedSize(Scaled(299), Scaled(143));
    setModal(true);

    Label3 = MakeLabel(this, "Comm Port", Scaled(14, 8, 51, 13));
    DropComPort = MakeList(Label3, {"COM1", "COM2", "COM3", "COM4"}, Scaled(12, 24, 79, 21));
    Label4 = MakeLabel(this, "Baud Rate", Scaled(112, 8, 51, 13));
    DropBaudRate = MakeList(
        Label4, {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200", "300"},
        Scaled(110, 24, 79, 21));
    Label5 = MakeLabel(this, "Parity", Scaled(210, 8, 26, 13));
    DropParity =
        MakeList(Label5, {"NONE", "ODD", "EVEN", "MARK", "SPACE"}, Scaled(208, 24, 79, 21));
    Label6 = MakeLabel(this, "Stop Bits", Scaled(14, 60, 42, 13));
    DropStopBits = MakeList(Label6, {"2", "1"}, Scaled(12, 76, 79, 21));
    Label7 = MakeLabel(this, "Data Bits", Scaled(112, 60, 43, 13));
    DropDataBits = MakeList(Label7, {"8", "7", "6", "5"}, Scaled(110, 76, 79, 21));
    btnOk = MakeButton(this, "OK", "check", Scaled(126, 110, 75, 25));
    btnOk->setDefault(true);
    btnCancel = MakeButton(this, "Cancel", "cross", Scaled(210, 110, 75, 25));

    setTabOrder(DropComPort, DropStopBits);
    setTabOrder(DropStopBits, DropDataBits);
    setTabOrder(DropDataBits, DropBaudRate);
    setTabOrder(DropBaudRate, DropParity);
    setTabOrder(DropParity, btnOk);
    setTabOrder(btnOk, btnCancel);

    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

    FormCreate();
}

void TParamsFRM::FormCreate() {
    DropComPort->setCurrentIndex(0);
    DropBaudRate->setCurrentIndex(DropBaudRate->findText(QStringLiteral("9600")));
    DropParity->setCurrentIndex(0);
    DropStopBits->setCurrentIndex(0);
    DropDataBits->setCurrentIndex(0);
}
