// screens.cpp -- pictures of windows for reviewers: $PORTICO_SCREENS_DIR/<program>-<window>.png.
#include "screens.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <cstdlib>

namespace portico::ui {

std::string save_screen(QWidget& window, std::string_view program, std::string_view name) {
    const char* dir = std::getenv("PORTICO_SCREENS_DIR");
    // An unset or empty PORTICO_SCREENS_DIR takes no picture and answers "".
    if (!dir || !*dir) return {};
    if (!window.isVisible()) window.show();
    // Handling the pending events lets a window that was just shown lay itself out and paint
    // before grab reads it.
    QApplication::processEvents();
    QPixmap picture = window.grab();
    QDir screens(QString::fromLocal8Bit(dir));
    if (!screens.mkpath(".")) return {};
    // For program setdesk and name main the file is setdesk-main.png inside that directory; an
    // existing file of that name is overwritten by the save.
    const QString file = screens.filePath(QString::fromUtf8(program.data(), program.size()) + "-" +
                                          QString::fromUtf8(name.data(), name.size()) + ".png");
    if (!picture.save(file, "PNG")) return {};
    return file.toStdString();
}

} // namespace portico::ui
