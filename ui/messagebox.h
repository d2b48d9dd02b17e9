// messagebox.h -- message boxes with a caption, an icon and buttons, answerable by tests.
//
// Every message box of the companion programs goes through message_box(). A test installs a responder
// (MessageBoxRecorder) that records each box and answers it without showing a window; without one,
// a real QMessageBox runs modally.
#pragma once

#include <QMessageBox>
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace portico::ui {

// The icons of a message box. Exclamation and Warning are one icon, as on the system the programs
// were first written for.
enum class Icon { None, Error, Warning, Information, Question, Exclamation = Warning };

enum class Buttons { Ok, OkCancel, YesNo, YesNoCancel };

enum class Answer { Ok, Cancel, Yes, No };

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
};

// The application's title, the default caption of its message boxes and windows.
void set_app_title(std::string_view title);
const std::string& app_title();

// Shows a message box (modal to `parent`'s window, or application-modal) and returns the button pressed.
// Closing the box without a button answers Cancel, or No where the box has no Cancel.
Answer message_box(QWidget* parent, std::string_view text, Icon icon, Buttons buttons = Buttons::Ok);
Answer message_box(QWidget* parent, std::string_view text, std::string_view caption, Icon icon,
                   Buttons buttons = Buttons::Ok);

// Builds the QMessageBox that message_box() would show, without running it (for pictures).
std::unique_ptr<QMessageBox> build_message_box(QWidget* parent, const MessageBoxRecord& box);

// The responder that answers message boxes in place of the user; an empty one restores real boxes.
using MessageBoxResponder = std::function<Answer(const MessageBoxRecord&)>;
void set_message_box_responder(MessageBoxResponder responder);

// For tests: answers every message box while it lives, recording each one. Answers are taken from
// `answers` in order; when none is left, the box's first button (Ok or Yes) answers.
class MessageBoxRecorder {
  public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    std::vector<MessageBoxRecord> shown;
    std::deque<Answer> answers;

    // The text of the last box shown, or "" when none was.
    std::string last_text() const { return shown.empty() ? std::string() : shown.back().text; }
};

} // namespace portico::ui
