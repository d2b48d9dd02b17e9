// exceptions.h -- what happens to an exception that escapes a window's handler.
//
// A handler (a button's click, a page's initialise or apply) runs inside guard(). An exception with a
// text (std::exception) that escapes it goes to the exception hook, which by default shows the text in
// a warning box captioned with the application's title and sounds the beep; the handler's work is
// abandoned where it stood and the window stays open. Any other exception is reported as an internal
// error in the same way. Application::notify() is the last guard for handlers connected without one.
#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace portico::ui {

// The hook that reports an exception escaping a handler. An empty one restores the default.
using ExceptionHook = std::function<void(const std::exception&)>;
void set_exception_hook(ExceptionHook hook);

// Reports `error` through the hook.
void report_exception(const std::exception& error);

// Runs `handler`; an exception that escapes it is reported. Answers false when one did.
bool guard(const std::function<void()>& handler);

// Connects `signal` of `sender` to `handler` run inside guard(); `context` ends the connection.
// The handler takes the signal's arguments, or none.
template <typename Sender, typename Signal, typename Handler>
QMetaObject::Connection on(Sender* sender, Signal signal, QObject* context, Handler handler) {
    return QObject::connect(sender, signal, context, [handler = std::move(handler)](const auto&... args) {
        guard([&] {
            if constexpr (std::is_invocable_v<const Handler&, decltype(args)...>)
                handler(args...);
            else
                handler();
        });
    });
}

// The application object of a program with windows: its event delivery reports what a handler lets escape.
class Application : public QApplication {
    Q_OBJECT
  public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace portico::ui
