// dialog.h -- modal dialogs: centred on their owner, run to an answer, drivable by tests.
//
// exec_modal() runs a dialog as the programs' modal dialogs run: centred on its owner window (or the
// screen), captioned, with its own event loop. A test installs a DialogDriver whose handlers get each
// dialog once it is on screen; a handler fills fields, takes a picture and closes the dialog.
#pragma once

#include <QDialog>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace portico::ui {

// Centres `window` on its parent's window, or on its screen when it has none.
void centre_window(QWidget& window);

// Runs `dialog` modally after centring it; returns QDialog::Accepted or QDialog::Rejected.
int exec_modal(QDialog& dialog);

// The hook exec_modal() calls once the dialog is shown; an empty one leaves the dialog to the user.
using DialogResponder = std::function<void(QDialog&)>;
void set_dialog_responder(DialogResponder responder);

// For tests: handles the modal dialogs opened while it lives, one queued handler per dialog in order.
// A dialog that finds no handler left is rejected and its objectName recorded in `unexpected`.
class DialogDriver {
  public:
    DialogDriver();
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    std::deque<std::function<void(QDialog&)>> handlers;
    std::vector<std::string> seen;       // objectName of every dialog run, in order
    std::vector<std::string> unexpected; // dialogs that found no handler
};

} // namespace portico::ui
