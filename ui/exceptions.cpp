// exceptions.cpp -- what happens to an exception that escapes a window's handler.
#include "exceptions.h"

#include "messagebox.h"

#include <stdexcept>

namespace portico::ui {

namespace {

// A function-local static slot like the dialog responder's; it stays empty, and reports use the
// default, until set_exception_hook fills it.
ExceptionHook& hook() {
    static ExceptionHook current;
    return current;
}

void default_report(const std::exception& error) {
    // When no window is active the parent is null, and the box is built without a parent.
    message_box(QApplication::activeWindow(), error.what(), Icon::Warning);
    QApplication::beep();
}

} // namespace

void set_exception_hook(ExceptionHook h) {
    hook() = std::move(h);
}

void report_exception(const std::exception& error) {
    if (hook())
        hook()(error);
    else
        default_report(error);
}

bool guard(const std::function<void()>& handler) {
    try {
        handler();
        return true;
    } catch (const std::exception& error) {
        report_exception(error);
    } catch (...) {
        // An exception that is not a std::exception carries no text, so a fixed internal-error
        // text is reported in its place.
        report_exception(std::runtime_error("A serious internal error has occurred."));
    }
    return false;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

// Each delivered event runs inside guard; when a handler throws, result keeps false and the event
// counts as not handled.
bool Application::notify(QObject* receiver, QEvent* event) {
    bool result = false;
    guard([&] { result = QApplication::notify(receiver, event); });
    return result;
}

} // namespace portico::ui
