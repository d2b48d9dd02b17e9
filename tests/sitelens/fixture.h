// fixture.h -- what the site viewer's tests share: a server root and registry file (through the
// server tests' TestServer), the model's settings read from that file, and scripted servers on
// loopback that misbehave on purpose.
#pragma once

#include "harness.h"
#include "registry.h"
#include "siteconfig.h"
#include "sitetree.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sitelens_test {

namespace sl = portico::sitelens;
namespace reg = portico::registry;

inline constexpr const char* VIEWER_KEY = "HKLM\\SOFTWARE\\Qor\\Sitelens\\CurrentVersion";

// A server root and registry file with the viewer's key; the model reads them as a program would.
class Site {
  public:
    Site();
    kestrel::test::TestServer& server() { return server_; }
    uint16_t port() const { return server_.port(); }
    std::string url(std::string_view path) const; // "http://localhost:PORT" + path
    void write(std::string_view relative, std::string_view contents) {
        server_.write_file(relative, contents);
    }

    const reg::Key& root(); // HKEY_LOCAL_MACHINE of the site's registry file
    sl::ServerSettings settings();
    sl::ViewerSettings viewer();
    std::unique_ptr<sl::SiteTree> tree(std::unique_ptr<sl::LinkChecker> checker = nullptr);

  private:
    kestrel::test::TestServer server_;
    reg::Key root_;
};

// A server on a loopback port that answers each connection with a script: the script gets the
// connected socket and the request's head as read (up to its empty line), and may do anything.
class ScriptedServer {
  public:
    using Script = std::function<void(int fd, const std::string& request)>;
    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url(std::string_view path) const; // "http://127.0.0.1:PORT" + path
    std::vector<std::string> requests();          // every request head received, in order

  private:
    void serve();
    Script script_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// Writes all of `text`; false once the peer is gone.
bool send_text(int fd, std::string_view text);

// A ScanControl that records what it was told and answers questions with a fixed answer.
struct RecordingControl : sl::ScanControl {
    std::vector<std::string> statuses, questions, messages;
    bool answer = false;
    int stop_after_yields = -1; // ask to stop after this many yields (-1: never)
    int yields = 0;
    bool stop_requested() override { return stop_after_yields >= 0 && yields >= stop_after_yields; }
    void yield() override { ++yields; }
    void status(std::string_view text) override { statuses.emplace_back(text); }
    bool ask(std::string_view caption, std::string_view text) override {
        questions.push_back(std::string(caption) + ": " + std::string(text));
        return answer;
    }
    void inform(std::string_view caption, std::string_view text) override {
        messages.push_back(std::string(caption) + ": " + std::string(text));
    }
};

} // namespace sitelens_test
