// netio_test.cpp -- buffered network I/O and header parsing of one TCB over a real socket pair.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "counters.h"
#include "failure.h"
#include "netio.h"
#include "request.h"
#include "response.h"
#include "serverlog.h"
#include "tcb.h"

using namespace kestrel;

namespace {

// A TCB on one end of a socket pair; the test plays the client on the other end.
class Connection : public ::testing::Test {
  protected:
    // fds_[0] is the server end, handed to the TCB's buffers; fds_[1] is the client end the test
    // writes to and reads from.
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        tcb_ = std::make_unique<TCB>();
        init_connection_buffers(tcb_.get(), fds_[0]);
        tcb_->client_host = "test";
    }
    // The extra header names and values are heap strings that read_request_headers leaves in the
    // TCB, so they are released here with free. The count is reset so that a second TearDown,
    // after renew() and then again at the end of the test, frees nothing twice; descriptors are
    // set to -1 for the same reason.
    void TearDown() override {
        for (int i = 0; i < tcb_->extra_header_count; ++i) {
            free(tcb_->extra_headers[i].name);
            free(tcb_->extra_headers[i].value);
        }
        tcb_->extra_header_count = 0;
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
        fds_[0] = fds_[1] = -1;
    }
    // A fresh TCB and socket pair, for tables of cases.
    void renew() {
        // SetUp builds a new TCB with make_unique, which destroys the old one, and a new socket
        // pair, so each table case starts from empty buffers.
        TearDown();
        SetUp();
    }

    // The whole string must go out in one write; a write larger than the socket can hold would
    // block until the server side reads, which is why the larger sends below come from a separate
    // thread.
    void client_sends(const std::string& data) {
        ASSERT_EQ(write(fds_[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    // Everything the server side sent, once it has closed its end.
    std::string client_receives_all() {
        // The server end is closed first so that read returns 0 once everything has been drained;
        // with it open, the loop would block forever.
        close(fds_[0]);
        fds_[0] = -1;
        std::string all;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds_[1], buffer, sizeof buffer)) > 0)
            all.append(buffer, static_cast<size_t>(n));
        return all;
    }
    // Bytes already received into the input buffer but not yet handed to a caller.
    size_t unread() const { return static_cast<size_t>(tcb_->in_write - tcb_->in_read); }

    int fds_[2] = {-1, -1};
    std::unique_ptr<TCB> tcb_;
};

TEST_F(Connection, LinesAreAssembledAcrossReceivesAndLoseTheirCarriageReturns) {
    char line[64];
    // The line arrives in two pieces 20 ms apart, so ngets has to receive twice and join them
    // before it finds the line end.
    client_sends("GET /a");
    std::thread late([this] {
        usleep(20000);
        client_sends("b HTTP/1.0\r\nX: \r\r1\r\nrest");
    });
    ngets(line, sizeof line, tcb_.get());
    late.join();
    EXPECT_STREQ(line, "GET /ab HTTP/1.0");
    ngets(line, sizeof line, tcb_.get());
    EXPECT_STREQ(line, "X: \r1"); // of two carriage returns the second is kept
    // After the two lines, only "rest" (4 bytes) is left, unconsumed, in the buffer.
    EXPECT_EQ(unread(), 4u);
    EXPECT_EQ(std::string(tcb_->in_read, 4), "rest");
    // The received data is kept NUL-terminated at in_write.
    EXPECT_EQ(*tcb_->in_write, '\0');
}

TEST_F(Connection, PartialLineMovesToBufferStartBeforeTheNextReceive) {
    char line[TCB_NETBUF_SIZE];
    std::string first(5000, 'a'), second(3000, 'b');
    // One write of 5000 + 1 + 3000 = 8001 bytes. After the first line is taken, the 3000 b's sit
    // far from the buffer's start.
    client_sends(first + "\n" + second);
    ngets(line, sizeof line, tcb_.get());
    EXPECT_EQ(std::strlen(line), 5000u);
    // The second line is only complete once "c\n" arrives. ngets must first move the 3000 leftover
    // bytes to the buffer's start so the new receive has room after them.
    client_sends("c\n");
    ngets(line, sizeof line, tcb_.get());
    EXPECT_EQ(std::string(line), second + "c");
    // Every received byte has been consumed.
    EXPECT_EQ(tcb_->in_read, tcb_->in_write);
}

TEST_F(Connection, HeaderLineOf1024BytesFitsAndOf1025Fails) {
    char line[TCB_FIELD_SIZE];
    // On the wire this is 3 + 1019 + 2 = 1024 bytes, and it becomes 1022 characters once CR LF is
    // dropped.
    client_sends("X: " + std::string(1019, 'v') + "\r\n");
    ngets(line, sizeof line, tcb_.get());
    EXPECT_EQ(std::strlen(line), 1022u);

    uint32_t errors = counter_value(CTR_NETIO_ERRORS);
    // One byte more (1025 on the wire). ngets writes a 400 page to the client, counts one network
    // error and throws Failure.
    client_sends("X: " + std::string(1020, 'v') + "\r\n");
    EXPECT_THROW(ngets(line, sizeof line, tcb_.get()), Failure);
    EXPECT_EQ(counter_value(CTR_NETIO_ERRORS), errors + 1);
    std::string reply = client_receives_all();
    // rfind at position 0 tests that the reply starts with this status line.
    EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Line length exceeded caller's buffer size"), std::string::npos) << reply;
}

TEST_F(Connection, LineFillingTheInputBufferFails) {
    char line[TCB_NETBUF_SIZE];
    // 8191 bytes with no line end fill the input buffer. The caller's buffer is as large, so the
    // net buffer limit is the one that trips.
    client_sends(std::string(8191, 'x'));
    EXPECT_THROW(ngets(line, sizeof line, tcb_.get()), Failure);
    std::string reply = client_receives_all();
    EXPECT_NE(reply.find("Line length exceeded net input buffer size"), std::string::npos) << reply;
}

TEST_F(Connection, ClosedPeerEndsTheTransactionAndCountsAnError) {
    char line[64];
    uint32_t errors = counter_value(CTR_NETIO_ERRORS);
    client_sends("no line end");
    // Shutting down the client's write side gives the server end end-of-file. A partial line
    // without its end is a failure, not a line.
    shutdown(fds_[1], SHUT_WR);
    EXPECT_THROW(ngets(line, sizeof line, tcb_.get()), Failure);
    EXPECT_EQ(counter_value(CTR_NETIO_ERRORS), errors + 1);
}

TEST_F(Connection, NreadTakesBufferedBytesFirstAndLeavesTheRestAtTheStart) {
    char line[16];
    std::string body(100, '\0');
    for (int i = 0; i < 100; ++i)
        body[i] = static_cast<char>('0' + i % 10);
    client_sends("L\n" + body); // one write on a local stream socket arrives in one receive
    ngets(line, sizeof line, tcb_.get());
    // "L\n" has been consumed, leaving exactly the 100 body bytes.
    ASSERT_EQ(unread(), 100u);
    char ten[10];
    // The first 10 bytes come from the buffer. The 90 left over are then moved to in_buf, as the
    // next checks show.
    nread(ten, 10, tcb_.get());
    EXPECT_EQ(std::string(ten, 10), body.substr(0, 10));
    EXPECT_EQ(tcb_->in_read, tcb_->in_buf);
    EXPECT_EQ(unread(), 90u);
    EXPECT_EQ(std::string(tcb_->in_read, 90), body.substr(10));

    // The rest: 90 from the buffer, then 5 more straight from the socket.
    client_sends("ABCDE");
    std::string rest(95, '\0');
    // 95 bytes asked for: 90 are taken from the buffer and 5 read from the socket, which leaves
    // nothing unread.
    nread(rest.data(), rest.size(), tcb_.get());
    EXPECT_EQ(rest, body.substr(10) + "ABCDE");
    EXPECT_EQ(unread(), 0u);
}

TEST_F(Connection, NreadfWritesTheBodyToAFile) {
    char line[16];
    std::string body(20000, 'q');
    // Two of the 20000 body bytes arrive with the line, so nreadf finds them already buffered.
    client_sends("L\nqq");
    ngets(line, sizeof line, tcb_.get());
    // The remaining 19998 bytes are sent from a thread because that write can block until nreadf
    // drains the socket.
    std::thread sender([&] { client_sends(body.substr(2)); });
    FILE* file = std::tmpfile();
    nreadf(file, body.size(), tcb_.get());
    sender.join();
    std::rewind(file);
    // One byte more than the body, so fread returning exactly body.size() shows the file holds no
    // extra bytes.
    std::string got(body.size() + 1, '\0');
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), file), body.size());
    std::fclose(file);
}

TEST_F(Connection, WritesAreBufferedAndAFullBufferIsSentAtOnce) {
    std::string block(TCB_NETBUF_SIZE, 'w');
    // A block of exactly the buffer's size is sent at once: out_left is back at a full
    // TCB_NETBUF_SIZE and out_ptr at the start.
    nwrite(block.data(), block.size(), tcb_.get());
    EXPECT_EQ(tcb_->out_left, TCB_NETBUF_SIZE);
    EXPECT_EQ(tcb_->out_ptr, tcb_->out_buf);
    nputs("tail", tcb_.get());
    // The 4 bytes of "tail" are held, not sent, yet bytes_sent already counts them along with the
    // block.
    EXPECT_EQ(tcb_->out_left, TCB_NETBUF_SIZE - 4);
    EXPECT_EQ(tcb_->bytes_sent, TCB_NETBUF_SIZE + 4);
    nflush(tcb_.get());
    EXPECT_EQ(client_receives_all(), block + "tail");
}

TEST_F(Connection, FileIsAppendedThroughTheOutputBuffer) {
    FILE* file = std::tmpfile();
    std::string contents(20000, 'f');
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::rewind(file);
    // nwritefp sends the TCB's open_file, read from its current position, so the file is rewound
    // first.
    tcb_->open_file = file;
    nputs("H\n", tcb_.get());
    nwritefp(tcb_.get());
    // 2 header bytes + 20000 file bytes.
    EXPECT_EQ(tcb_->bytes_sent, 20002);
    EXPECT_LT(tcb_->out_left, TCB_NETBUF_SIZE); // the last partial buffer is still held
    nflush(tcb_.get());
    std::fclose(file);
    // Cleared after fclose so the TCB does not keep a closed stream.
    tcb_->open_file = nullptr;
    EXPECT_EQ(client_receives_all(), "H\n" + contents);
}

TEST_F(Connection, SendDumpIsWrittenToTheServerLogWhenTraced) {
    auto log = std::filesystem::temp_directory_path() / ("netio_dump_" + std::to_string(getpid()) + ".log");
    ASSERT_TRUE(open_server_log(log.c_str(), false));
    tcb_->client_address = strdup("10.1.2.3");
    // Tracing is switched on only around the one write, and switched off before any assertion can
    // end the test early. client_address is strdup'd and freed here because the dump's title shows
    // it.
    trace_flags = TRACE_DUMP;
    nputs("Hello, dump!\x01\xff.....", tcb_.get());
    nflush(tcb_.get());
    trace_flags = 0;
    close_server_log();
    free(tcb_->client_address);
    tcb_->client_address = nullptr;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(log);
    std::string dump = text.str();
    // The payload is 12 + 2 + 5 = 19 bytes, which appears in the title as both 19 and 0x0013,
    // together with the server socket and the client address.
    std::string title = " SEND ==> sock " + std::to_string(fds_[0]) + " [10.1.2.3] (19, 0x0013)\n";
    ASSERT_EQ(dump.substr(0, 1), "\n");
    // The dump starts with a newline and the 8-character time of day. substr(9) skips both to
    // reach the title.
    EXPECT_EQ(dump.substr(9, title.size()), title) << dump; // "\nHH:MM:SS" then the title
    EXPECT_NE(dump.find("-----|-------------------------------------|----------------\n"), std::string::npos);
    // Each row shows its offset, the bytes in hex in groups of four, and the printable characters,
    // with non-printable bytes (here 0x01 and 0xFF) shown as dots. The second row starts at offset
    // 0x10 with the last 3 bytes and ends in a blank line.
    EXPECT_NE(dump.find("0000  48656C6C 6F2C2064 756D7021 01FF2E2E   Hello, dump!....\n"), std::string::npos)
        << dump;
    EXPECT_NE(dump.find("0010  2E2E2E                                ...\n\n"), std::string::npos) << dump;
}

TEST_F(Connection, HeadersAreStoredByName) {
    std::string request = "Accept: text/html\r\n"
                          "Content-Type: application/x-www-form-urlencoded; charset=x\r\n"
                          "Content-length: 42\r\n"
                          "Referer: http://ref.example/a%20b.html?q=1 extra\r\n"
                          "From:  someone@example\r\n"
                          "accept:  image/gif\r\n"
                          "If-Modified-Since: Thursday, 07-Dec-95 18:45:00 GMT\r\n"
                          "Bare\r\n";
    // With "Bare", this makes 121 unknown headers. Only the first 100 are kept, so the last one
    // stored is X-Extra-98.
    for (int i = 0; i < 120; ++i)
        request += "X-Extra-" + std::to_string(i) + ":   v" + std::to_string(i) + "\r\n";
    request += "\r\n";
    // The request is sent from a thread so the large write cannot block the test before
    // read_request_headers starts reading.
    std::thread sender([&] { client_sends(request); });
    read_request_headers(tcb_.get());
    sender.join();
    EXPECT_STREQ(tcb_->accept, "text/html,   image/gif"); // the second value as it followed the colon
    // The value is cut at its first space.
    EXPECT_STREQ(tcb_->content_type, "application/x-www-form-urlencoded;");
    EXPECT_EQ(tcb_->content_length, 42);
    // The query and everything after the first space are dropped, and %20 is decoded.
    EXPECT_STREQ(tcb_->referer, "http://ref.example/a b.html");
    // From and If-Modified-Since keep the spaces that follow the colon, but extra header values ("
    // v0" below) lose theirs.
    EXPECT_STREQ(tcb_->from, "  someone@example");
    EXPECT_STREQ(tcb_->if_modified_since, " Thursday, 07-Dec-95 18:45:00 GMT");
    ASSERT_EQ(tcb_->extra_header_count, 100);
    EXPECT_STREQ(tcb_->extra_headers[0].name, "Bare");
    // A line without a colon is stored as a name with an empty value.
    EXPECT_STREQ(tcb_->extra_headers[0].value, "");
    EXPECT_STREQ(tcb_->extra_headers[1].name, "X-Extra-0");
    EXPECT_STREQ(tcb_->extra_headers[1].value, "v0");
    EXPECT_STREQ(tcb_->extra_headers[99].name, "X-Extra-98");
}

} // namespace

namespace {

// Pages with headers of their own, written straight to the client of a TCB.
TEST_F(Connection, PagesWithTheirOwnHeaders) {
    // For each case: the status and text given to send_error, whether the request is a HEAD, and
    // the exact reply after the Server header.
    struct {
        int status;
        const char* text;
        bool head;
        std::string expected_after_server_line;
    } cases[] = {
        {401, "Basic realm=\"Staff\"", false,
         "WWW-Authenticate: Basic realm=\"Staff\"\r\n\r\n<HTML><HEAD><TITLE>Authorization "
         "Required</TITLE></HEAD>\n"
         "<BODY><H1>Authorization Required</H1>\nAuthentication (Basic) failed or was "
         "missing.\n</BODY></HTML>\n"},
        {401, "Basic realm=\"Staff\"", true, "WWW-Authenticate: Basic realm=\"Staff\"\r\n\r\n"},
        {204, "Access log cycle request has been queued", false,
         "Content-type: text/html\r\n\r\n<HTML><HEAD><TITLE>204 No Response</TITLE></HEAD>\n<BODY><H1>204 No "
         "Response</H1>\nAccess log cycle request has been queued, and there is nothing to "
         "return.\n</BODY></HTML>\n"},
    };
    for (auto& c : cases) {
        // Each case needs a fresh connection because the reply is read until the server end
        // closes.
        renew();
        // The 401 page names this authentication type ("Authentication (Basic)").
        tcb_->auth_type = "Basic";
        tcb_->head_request = c.head;
        uint32_t auth = counter_value(CTR_AUTH_REQUIRED);
        EXPECT_THROW(send_error(c.status, c.text, tcb_.get()), Failure);
        // Only a 401 counts toward CTR_AUTH_REQUIRED; the 204 leaves that counter as it was.
        EXPECT_EQ(counter_value(CTR_AUTH_REQUIRED), auth + (c.status == 401 ? 1 : 0));
        EXPECT_EQ(tcb_->status, c.status);
        EXPECT_EQ(tcb_->log_this, 1);
        // bytes_sent counts only the page body, from "<HTML>" to the end, without the headers. A
        // HEAD sends no body and leaves -1.
        EXPECT_EQ(tcb_->bytes_sent, c.head
                                        ? -1
                                        : static_cast<int32_t>(c.expected_after_server_line.size() -
                                                               c.expected_after_server_line.find("<HTML>")));
        std::string reply = client_receives_all();
        // "Server: Portico/1.0g\r\n" is 22 characters, so the comparison below starts right after
        // it.
        size_t server_line = reply.find("Server: Portico/1.0g\r\n");
        ASSERT_NE(server_line, std::string::npos) << reply;
        EXPECT_EQ(reply.substr(server_line + 22), c.expected_after_server_line);
    }

    // A status without a page of its own (an extension may pass one) writes only the page's end.
    renew();
    EXPECT_THROW(send_error(299, "x", tcb_.get()), Failure);
    EXPECT_EQ(client_receives_all(), "</BODY></HTML>\n");
}

} // namespace
