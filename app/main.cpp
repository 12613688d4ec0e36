// Start-up: the checksum table, the application, the main window, the hidden port dialog with
// its defaults, then the message loop, which shows the main window.

#include <QApplication>

#include "Artwork.h"
#include "DesignMetrics.h"
#include "Messages.h"
#include "NewMain.h"
#include "Params.h"
#include "checksum/CRC16.h"

int main(int argc, char** argv) {
    checksum::BuildCRCTable();

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(messages::kAppTitle));
    QApplication::setWindowIcon(artwork::Icon("morvik"));
    QApplication::setFont(design::WindowFont());

    TNewMainFRM mainWindow;
    NewMainFRM = &mainWindow;
    TParamsFRM params;  // FormCreate runs in its constructor
    ParamsFRM = &params;

    mainWindow.show();
    const int result = QApplication::exec();
    ParamsFRM = nullptr;
    NewMainFRM = nullptr;
    return result;
}
