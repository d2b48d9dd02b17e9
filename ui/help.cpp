// help.cpp -- opens a program's help page (an HTML page of data/help/) in the browser.
#include "help.h"

#include "messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>
#include <cstdlib>

namespace portico::ui {

std::string find_help_page(std::string_view page) {
    QStringList dirs;
    // An empty PORTICO_HELP_DIR counts as unset; a set one is searched before every other
    // directory.
    if (const char* dir = std::getenv("PORTICO_HELP_DIR"); dir && *dir) dirs << QString::fromLocal8Bit(dir);
    const QString program_dir = QCoreApplication::applicationDirPath();
    dirs << program_dir + "/help" << program_dir + "/../share/portico/help";
#ifdef PORTICO_SOURCE_HELP_DIR
    // This directory exists only when the build defines PORTICO_SOURCE_HELP_DIR, and it is
    // searched last.
    dirs << QStringLiteral(PORTICO_SOURCE_HELP_DIR);
#endif
    const QString name = QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size()));
    for (const QString& dir : dirs) {
        QFileInfo file(QDir(dir), name);
        // The first directory that holds a regular file of that name wins; the canonical path has
        // symbolic links and ".." resolved.
        if (file.isFile()) return file.canonicalFilePath().toStdString();
    }
    // An empty string means not found; open_help tests for exactly that.
    return {};
}

bool open_help(QWidget* parent, std::string_view page, std::string_view keyword) {
    const std::string path = find_help_page(page);
    if (path.empty()) {
        message_box(parent, "The help page " + std::string(page) + " cannot be found.", Icon::Error);
        return false;
    }
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
    if (!keyword.empty())
        url.setFragment(QString::fromUtf8(keyword.data(), static_cast<qsizetype>(keyword.size())));
    QString command = QStringLiteral("xdg-open");
    if (const char* custom = std::getenv("PORTICO_HELP_COMMAND"); custom && *custom)
        command = QString::fromLocal8Bit(custom);
    // The URL is passed as one argument, without a shell; startDetached answers only whether the
    // command could be started, not whether a page was shown.
    if (!QProcess::startDetached(command, {url.toString()})) {
        message_box(parent,
                    "The help page " + path + " cannot be opened: " + command.toStdString() +
                        " did not start.",
                    Icon::Error);
        return false;
    }
    return true;
}

} // namespace portico::ui
