// messagebox.cpp -- message boxes with a caption, an icon and buttons, answerable by tests.
#include "messagebox.h"

#include <QApplication>
#include <QMessageBox>
#include <memory>

namespace portico::ui {

namespace {

// Holds the caption used by the message_box overload that takes none; it stays empty until
// set_app_title.
std::string& title_storage() {
    static std::string title;
    return title;
}

// This slot belongs to message boxes only; an installed responder answers before any window is
// built.
MessageBoxResponder& responder() {
    static MessageBoxResponder current;
    return current;
}

// Icon::Exclamation has Warning's value, so it reaches QMessageBox::Warning through the Warning
// case.
QMessageBox::Icon qt_icon(Icon icon) {
    switch (icon) {
    case Icon::Error:
        return QMessageBox::Critical;
    case Icon::Warning:
        return QMessageBox::Warning;
    case Icon::Information:
        return QMessageBox::Information;
    case Icon::Question:
        return QMessageBox::Question;
    case Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons qt_buttons(Buttons buttons) {
    switch (buttons) {
    case Buttons::Ok:
        return QMessageBox::Ok;
    case Buttons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case Buttons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case Buttons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    // Reached only for a value outside the enumerators; such a box shows a single Ok.
    return QMessageBox::Ok;
}

// The answer a recorder gives when its queue is empty: Ok for the Ok and Ok/Cancel boxes, Yes for
// the Yes/No and Yes/No/Cancel boxes.
Answer first_answer(Buttons buttons) {
    return buttons == Buttons::Ok || buttons == Buttons::OkCancel ? Answer::Ok : Answer::Yes;
}

} // namespace

void set_app_title(std::string_view title) {
    title_storage() = std::string(title);
}

const std::string& app_title() {
    return title_storage();
}

std::unique_ptr<QMessageBox> build_message_box(QWidget* parent, const MessageBoxRecord& box) {
    auto dialog = std::make_unique<QMessageBox>(qt_icon(box.icon), QString::fromStdString(box.caption),
                                                QString::fromStdString(box.text), qt_buttons(box.buttons),
                                                parent ? parent->window() : nullptr);
    dialog->setObjectName("message_box");
    // Plain text, so that a "<" in a file name or an error text is shown as written instead of
    // being read as markup.
    dialog->setTextFormat(Qt::PlainText);
    if (box.buttons == Buttons::YesNo || box.buttons == Buttons::YesNoCancel)
        dialog->setDefaultButton(QMessageBox::Yes);
    else
        dialog->setDefaultButton(QMessageBox::Ok);
    return dialog;
}

Answer message_box(QWidget* parent, std::string_view text, std::string_view caption, Icon icon,
                   Buttons buttons) {
    MessageBoxRecord box{std::string(text), std::string(caption), icon, buttons};
    // With a responder installed no QMessageBox is built at all, and the responder's answer is
    // returned unchanged.
    if (responder()) return responder()(box);
    auto dialog = build_message_box(parent, box);
    switch (dialog->exec()) {
    case QMessageBox::Ok:
        return Answer::Ok;
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        // Escape or the close button lands here: a Yes/No box answers No, and every other kind
        // answers Cancel, even a box whose only button is Ok.
        return buttons == Buttons::YesNo ? Answer::No : Answer::Cancel;
    }
}

Answer message_box(QWidget* parent, std::string_view text, Icon icon, Buttons buttons) {
    return message_box(parent, text, app_title(), icon, buttons);
}

void set_message_box_responder(MessageBoxResponder r) {
    responder() = std::move(r);
}

MessageBoxRecorder::MessageBoxRecorder() {
    set_message_box_responder([this](const MessageBoxRecord& box) {
        shown.push_back(box);
        // With nothing queued, a Yes/No/Cancel box gets Yes and an Ok/Cancel box gets Ok; the box
        // is recorded in shown either way.
        if (answers.empty()) return first_answer(box.buttons);
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    // Clearing the slot brings back real boxes and keeps the lambda, which points at this
    // recorder, from running after the recorder is gone.
    set_message_box_responder({});
}

} // namespace portico::ui
