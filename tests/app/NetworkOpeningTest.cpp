// Opening a network port from the window: the opening steps on in the event loop behind a small
// modal box that names the server, with Cancel, so the window keeps painting; Cancel, a refused
// connection and a server that never answers end as a port that does not open (the fixed
// message, then the dialog again); a server that accepts opens the port. Real sockets on
// 127.0.0.1 stand for the servers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "WindowFixture.h"
#include "support/Pty.h"

using apptest::Windows;

namespace {

constexpr const char* kInUse = "ERROR: This com port is already in use or does not exist";

// A TCP port on 127.0.0.1 that takes connections (the kernel completes them) and never says a
// word; closed, nothing listens there any more.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { Close(); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    void Close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    QString Path(const char* scheme) const {
        return QStringLiteral("%1://127.0.0.1:%2").arg(QLatin1String(scheme)).arg(port_);
    }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

// The opening's box, while it is the modal window.
QMessageBox* OpeningBox() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box != nullptr && box->text().startsWith(QStringLiteral("Opening ")) ? box : nullptr;
}

}  // namespace

class NetworkOpeningTest : public QObject {
    Q_OBJECT
  private slots:
    void init() { apptest::UnmapComPorts(); }
    void cleanup() { apptest::UnmapComPorts(); }

    void aBoxNamesTheServerAndCancelEndsAsARefusal();
    void unansweredAndRefusedOpeningsEndAsAPortThatDoesNotOpen();
    void aServerThatAcceptsOpensThePort();
    void aDeviceOpensWithoutABox();
};

void NetworkOpeningTest::aBoxNamesTheServerAndCancelEndsAsARefusal() {
    SilentServer server;
    QVERIFY(server.Port() != 0);
    const QString path = server.Path("rfc2217");
    qputenv("MORVIK_COM1", path.toUtf8());
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QString text;
    QStringList buttons;
    QString title;
    // While the box shows, the window's loop goes on: this timer runs, fifty times.
    QTimer look;
    int looks = 0;
    QObject::connect(&look, &QTimer::timeout, [&] {
        QMessageBox* box = OpeningBox();
        if (box == nullptr || ++looks < 50) {
            return;
        }
        look.stop();
        text = box->text();
        title = box->windowTitle();
        for (QAbstractButton* button : box->buttons()) {
            buttons << button->text();
        }
        box->button(QMessageBox::Cancel)->click();
    });
    look.start(10);
    windows.script.Then(apptest::ClickOk()).Then(apptest::AcceptBox()).Then(apptest::ClickCancel());
    w.btnComms->click();
    QVERIFY(windows.script.Done());
    QCOMPARE(text, QStringLiteral("Opening %1 ...").arg(path));
    QCOMPARE(title, QStringLiteral("Morvik"));
    QCOMPARE(buttons, QStringList{QStringLiteral("Cancel")});
    QCOMPARE(looks, 50);
    // Cancel ended it as a refusal: the fixed message, then the dialog again.
    QCOMPARE(windows.script.boxes.size(), std::size_t{1});
    QCOMPARE(windows.script.boxes[0].text, QString::fromLatin1(kInUse));
    QVERIFY(!w.ApdComPort1.Open());
    QVERIFY(!w.lblComPort->isVisible());
    QVERIFY(windows.script.unexpected.isEmpty());
}

void NetworkOpeningTest::unansweredAndRefusedOpeningsEndAsAPortThatDoesNotOpen() {
    SilentServer silent;
    SilentServer gone;
    const QString refused = gone.Path("tcp");
    gone.Close();  // nothing listens there now
    for (const QString& path : {silent.Path("rfc2217"), refused}) {
        qputenv("MORVIK_COM1", path.toUtf8());
        Windows windows;
        TNewMainFRM& w = *windows.main;
        windows.script.Then(apptest::ClickOk())
            .Then(apptest::AcceptBox())
            .Then(apptest::ClickCancel());
        w.btnComms->click();
        QVERIFY2(windows.script.Done(), qPrintable(path));
        QCOMPARE(windows.script.boxes.size(), std::size_t{1});
        QCOMPARE(windows.script.boxes[0].text, QString::fromLatin1(kInUse));
        QVERIFY(!w.ApdComPort1.Open());
        QVERIFY(OpeningBox() == nullptr);
        QVERIFY(windows.script.unexpected.isEmpty());
    }
}

void NetworkOpeningTest::aServerThatAcceptsOpensThePort() {
    SilentServer server;  // a raw TCP port needs no answer to open
    qputenv("MORVIK_COM1", server.Path("tcp").toUtf8());
    Windows windows;
    TNewMainFRM& w = *windows.main;
    QVERIFY(apptest::OpenCom1(windows));
    QVERIFY(w.lblComPort->isVisible());
    QCOMPARE(w.lblComPort->text(), QStringLiteral("COM1"));
    QVERIFY(windows.script.boxes.empty());
    QVERIFY(OpeningBox() == nullptr);
    QVERIFY(windows.script.unexpected.isEmpty());
}

void NetworkOpeningTest::aDeviceOpensWithoutABox() {
    testsupport::Pty pty;
    pty.MapTo(1);
    Windows windows;
    bool boxSeen = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] { boxSeen = boxSeen || OpeningBox(); });
    look.start(1);
    QVERIFY(apptest::OpenCom1(windows));
    QVERIFY(!boxSeen);
    QVERIFY(windows.script.boxes.empty());
}

QTEST_MAIN(NetworkOpeningTest)
#include "NetworkOpeningTest.moc"
