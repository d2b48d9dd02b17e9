// linkcheck.h -- checking external links over the network, and running several checks at once.
//
// A check asks a server for one URL and follows its redirects while they lead to other external
// http or https URLs; where a redirect leads anywhere else (this server, another scheme) the check
// ends and the caller interprets the new URL afresh. "http" is asked with a plain HTTP/1.0 request
// of our own; "https" through libcurl with the peer's certificate and name verified. Every network
// step has a time-out and every reply a size limit, and a check ends soon after it is cancelled.
#pragma once

#include "siteconfig.h"
#include "sitenode.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace portico::sitelens {

inline constexpr const char* USER_AGENT = "Qor-Sitelens-Browser/1.0";

struct CheckRequest {
    std::string method = "GET"; // the form's method for a link taken from a FORM
    UrlParts url;               // scheme "http" or "https"
    bool keep_copy = true;      // store a successful reply's body in a temporary file
};

enum class CheckOutcome {
    Success,          // a 2xx status
    ErrorStatus,      // any other final status: the link is Broken
    TooManyRedirects, // Broken
    Unreachable,      // no connection, no or unreadable reply, time-out: Not Verified
    HostUnknown,      // the host name could not be looked up: Not Verified
    Moved,            // redirected to a URL this checker does not fetch: interpret `url` afresh
    Cancelled,
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::Unreachable;
    int status = 0;          // the last status received
    bool redirected = false; // `url` differs from the request's
    UrlParts url;            // where the check ended
    std::string mime_type;   // Content-type without its parameters
    int64_t size = -1;       // Content-length, or the bytes of the copy
    time_t modified = 0;     // Last-modified
    std::string copy_path;   // the temporary copy ("" when none)
    std::string detail;      // why a check failed, in a few words
};

// Where the checks go. Implementations must allow calls from several threads at once.
class LinkChecker {
  public:
    virtual ~LinkChecker() = default;
    virtual CheckResult check(const CheckRequest& request, const std::atomic<bool>& cancel) = 0;
};

struct NetLimits {
    std::chrono::milliseconds resolve_timeout{15000};
    std::chrono::milliseconds connect_timeout{10000};
    std::chrono::milliseconds idle_timeout{15000};  // no byte sent or received for this long
    std::chrono::milliseconds total_timeout{60000}; // one request and its reply
    int max_redirects = 10;
    size_t max_line = 2048;              // longer header lines are cut
    size_t max_head = 64 * 1024;         // header bytes of one reply
    int64_t max_copy = 16 * 1024 * 1024; // bytes of a body kept in a temporary copy
};

// The checker over the network. `settings` decides which redirect targets are this server's and
// which extension a temporary copy gets.
class NetChecker : public LinkChecker {
  public:
    NetChecker(std::shared_ptr<const ServerSettings> settings, std::string machine_name,
               NetLimits limits = {});
    CheckResult check(const CheckRequest& request, const std::atomic<bool>& cancel) override;

  private:
    std::shared_ptr<const ServerSettings> settings_;
    std::string machine_name_;
    NetLimits limits_;
};

// The directory of temporary copies: $TEMP, else $TMPDIR, else /tmp.
std::string temporary_directory();

// Creates a new temporary copy file "<dir>/sl<n>[.ext]" with the lowest free number; the open
// descriptor, or -1.
int create_temporary_copy(std::string_view extension, std::string& path);

// A check that runs on a worker of the CheckPool; its result is read once `done()`.
class PendingCheck {
  public:
    bool done() const;
    // Waits up to `timeout`; true when done.
    bool wait_for(std::chrono::milliseconds timeout);
    void cancel() { cancel_ = true; }
    const CheckResult& result() const { return result_; } // valid once done
    const CheckRequest& request() const { return request_; }

  private:
    friend class CheckPool;
    CheckRequest request_;
    CheckResult result_;
    std::atomic<bool> cancel_{false};
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// Runs checks on up to `threads` worker threads, in the order submitted.
class CheckPool {
  public:
    CheckPool(LinkChecker& checker, unsigned threads);
    ~CheckPool(); // cancels what is left and joins the workers
    CheckPool(const CheckPool&) = delete;
    CheckPool& operator=(const CheckPool&) = delete;

    std::shared_ptr<PendingCheck> submit(CheckRequest request);
    void cancel_all();

  private:
    void work();

    LinkChecker& checker_;
    unsigned max_threads_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<PendingCheck>> queue_;
    std::vector<std::shared_ptr<PendingCheck>> running_;
    std::vector<std::thread> workers_;
    unsigned idle_ = 0;
    bool stopping_ = false;
};

} // namespace portico::sitelens
