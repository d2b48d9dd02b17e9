// dialog.cpp -- modal dialogs: centred on their owner, run to an answer, drivable by tests.
#include "dialog.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace portico::ui {

namespace {

// A function-local static, so the slot exists at its first use whatever the order of static
// initialisation; exec_modal and set_dialog_responder share this one slot.
DialogResponder& responder() {
    static DialogResponder current;
    return current;
}

} // namespace

void centre_window(QWidget& window) {
    window.adjustSize();
    QRect area;
    if (QWidget* parent = window.parentWidget(); parent && parent->window()->isVisible())
        area = parent->window()->frameGeometry();
    else if (QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // The area is empty when neither a visible owner window nor any screen is found; the window
    // then keeps its position.
    if (area.isEmpty()) return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(area.center());
    window.move(frame.topLeft());
}

int exec_modal(QDialog& dialog) {
    centre_window(dialog);
    // The responder is tested here and again inside the timer, because it may be cleared (a
    // DialogDriver destroyed) before the queued call runs.
    if (responder()) {
        // Runs inside the dialog's own event loop, once the dialog is on screen.
        QTimer::singleShot(0, &dialog, [&dialog] {
            if (responder()) responder()(dialog);
        });
    }
    return dialog.exec();
}

void set_dialog_responder(DialogResponder r) {
    responder() = std::move(r);
}

DialogDriver::DialogDriver() {
    // The lambda captures this, and each new driver replaces the slot, so only the driver
    // constructed last receives dialogs.
    set_dialog_responder([this](QDialog& dialog) {
        seen.push_back(dialog.objectName().toStdString());
        if (handlers.empty()) {
            unexpected.push_back(dialog.objectName().toStdString());
            dialog.reject();
            return;
        }
        // The handler is moved out and popped before it runs, so a nested dialog that it opens
        // takes the next queued handler, not this one.
        auto handler = std::move(handlers.front());
        handlers.pop_front();
        handler(dialog);
    });
}

DialogDriver::~DialogDriver() {
    // Clearing the slot keeps the installed lambda, which points at this driver, from running
    // after the driver is gone.
    set_dialog_responder({});
}

} // namespace portico::ui
