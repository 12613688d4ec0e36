#pragma once
// The port parameters dialog: port, speed, parity, stop bits and data bits for the next opening.
// Created hidden at start-up and kept for the whole run, so its selections persist between
// showings. OK (Enter) accepts; Cancel, Esc and the close box reject.

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

class TParamsFRM : public QDialog {
    Q_OBJECT
  public:
    explicit TParamsFRM(QWidget* parent = nullptr);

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

  public slots:
    // The default selections: COM1, 9600, NONE, 2 stop bits, 8 data bits.
    void FormCreate();
};

extern TParamsFRM* ParamsFRM;
