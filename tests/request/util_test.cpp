// util_test.cpp -- the shared server utilities: dates, URL decoding and escaping, the dot-segment
// cleaner, wildcards, Base64, host names and full URLs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "config.h"
#include "failure.h"
#include "tcb.h"
#include "util.h"

using namespace kestrel;

namespace {

// Grows a copy of the text to three bytes per character plus a terminator, because escape_url
// rewrites in place and any character may become a three-character "%xx". Returning through c_str
// keeps only the text up to the first NUL and drops the unused tail, so "a b" (buffer of 10) comes
// back as "a%20b".
std::string escaped(const std::string& text) {
    std::string buffer = text;
    buffer.resize(text.size() * 3 + 1);
    escape_url(buffer.data());
    return buffer.c_str();
}

// Decoding happens in place in the by-value copy. The string is then cut at the first NUL, so the
// bytes left behind when "%41" shrinks to "A" are not compared.
std::string unescaped(std::string text) {
    unescape_url(text.data());
    return text.c_str();
}

} // namespace

TEST(HttpDate, FormatsUtcWithTwoDigitYear) {
    // The three instants fall in 1970, 1995 and 2026, each printed with the full weekday name, a
    // two-digit year and GMT.
    EXPECT_STREQ(http_date(0), "Thursday, 01-Jan-70 00:00:00 GMT");
    EXPECT_STREQ(http_date(818361900), "Thursday, 07-Dec-95 18:45:00 GMT");
    EXPECT_STREQ(http_date(1796860800), "Thursday, 10-Dec-26 00:00:00 GMT");
}

TEST(LogDate, ShowsStandardOffsetOfProcessZone) {
    // The old value is copied into a string before setenv runs, because setenv can replace the
    // storage that getenv's pointer refers to.
    const char* old = std::getenv("TZ");
    std::string saved = old ? old : "";
    // A POSIX offset counts hours west of UTC, so "+05:00" must show as -0500 and "-01:30" as
    // +0130. The daylight name YYY in the first zone checks that the standard offset is the one
    // shown.
    setenv("TZ", "XXX+05:00YYY", 1);
    std::string date = log_date();
    setenv("TZ", "XXX-01:30", 1);
    std::string east = log_date();
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // tzset makes the restored TZ take effect, so later tests in the process run in the original
    // zone.
    tzset();
    // dd/Mon/yyyy:hh:mm:ss -0500
    ASSERT_EQ(date.size(), 26u) << date;
    EXPECT_EQ(date[2], '/');
    EXPECT_EQ(date[6], '/');
    // The date and time "dd/Mon/yyyy:hh:mm:ss" fill the first 20 characters, so the offset with
    // its leading space starts at index 20.
    EXPECT_EQ(date.substr(20), " -0500");
    EXPECT_EQ(east.substr(20), " +0130");
}

// Only a "%" followed by two hex digits, in either case, is decoded; a truncated or non-hex
// sequence stays literal. "%00" is left encoded, so decoding never plants a NUL that would cut the
// string. Decoded bytes are not checked as UTF-8.
TEST(UrlCoding, UnescapeDecodesHexPairsOnly) {
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"%41%62", "Ab"}, {"%2f", "/"},     {"%2F%2e", "/."}, {"a%", "a%"},
        {"a%4", "a%4"},   {"%zz1", "%zz1"}, {"%00x", "%00x"}, {"%e9t%C3%A9", "\xe9t\xc3\xa9"},
    };
    for (auto& c : cases)
        EXPECT_EQ(unescaped(c.in), c.out) << c.in;
}

TEST(UrlCoding, EscapeCoversDelimitersAndControlCharacters) {
    // Space, "?", "%", "+", "&", control characters and DEL become lowercase "%xx"; letters,
    // digits, "/", ".", ":" and "-" pass unchanged.
    EXPECT_EQ(escaped("/a b?c%d"), "/a%20b%3fc%25d");
    EXPECT_EQ(escaped("/x+y&z"), "/x%2by%26z");
    EXPECT_EQ(escaped("/plain/Path.html"), "/plain/Path.html");
    // A CR or LF never reaches a header line.
    EXPECT_EQ(escaped("/a\r\nSet-Cookie: x"), "/a%0d%0aSet-Cookie:%20x");
    EXPECT_EQ(escaped(std::string("/t\tb\x7f")), "/t%09b%7f");
}

TEST(UrlCoding, EscapeRefusesTextsOf1024Characters) {
    // The limit falls between 1023 and 1024 characters of input: the longer text raises Failure
    // instead of being escaped.
    EXPECT_EQ(escaped(std::string(1023, 'a')), std::string(1023, 'a'));
    EXPECT_THROW(escaped(std::string(1024, 'a')), Failure);
}

TEST(UrlCoding, PlusAndBackslash) {
    char text[] = "a+b\\c+";
    plus_to_space(text);
    to_forward_slashes(text);
    // Both helpers edit in place and act on every occurrence, including the final character.
    EXPECT_STREQ(text, "a b/c ");
}

TEST(NormalizeUrlPath, RemovesDotSegments) {
    struct {
        const char* in;
        const char* out;
        bool changed;
    } cases[] = {
        {"/a/b/../c", "/a/c", true},
        {"/../c", "/c", true},
        {"/a..", "", true},
        {"/a/./b/", "/a/b/", true},
        {"/index.html", "/index.html", false},
        {"/a/b/c/../../d", "/a/d", true},
        {"/a/.", "/a", true},
        {"/name./x", "/name/x", true},
        {"/../../../etc/passwd", "/etc/passwd", true},
        {"x/../../y", "/y", true},
        {"/a//../b", "/a/b", true},
        {"/.hidden/x", "/.hidden/x", false},
        {"/a...b/c", "/a...b/c", false},
        // A name that loses its final dot can become "..": cleaned again, never left behind.
        {"/b/.../c", "/c", true},
        {"/docs/..././../x", "/x", true},
        {"/a/..../b", "/b", true},
        {"/x/.../.../.../etc/passwd", "/etc/passwd", true},
    };
    // For "/docs/..././../x", the "..." drops its final dot and becomes "..", which removes
    // "docs". The "." goes away, and the last ".." cannot climb above the root, which leaves "/x".
    for (auto& c : cases) {
        std::string text = c.in;
        // The return value reports whether anything changed, and the comparison stops at the
        // terminator the function writes inside the copy.
        bool changed = normalize_url_path(text.data());
        EXPECT_EQ(text.c_str(), std::string(c.out)) << c.in;
        EXPECT_EQ(changed, c.changed) << c.in;
    }
}

TEST(PathText, JoinSplitAndPrefixes) {
    char out[64];
    // A slash is inserted between the parts only when the base is non-empty and does not already
    // end in one.
    join_path("/srv/www", "index.html", out);
    EXPECT_STREQ(out, "/srv/www/index.html");
    join_path("/srv/www/", "a", out);
    EXPECT_STREQ(out, "/srv/www/a");
    join_path("", "a", out);
    EXPECT_STREQ(out, "a");
    with_trailing_slash("/docs", out);
    EXPECT_STREQ(out, "/docs/");
    with_trailing_slash("/docs/", out);
    EXPECT_STREQ(out, "/docs/");

    char text[] = "GET /x HTTP/1.0";
    char word[32];
    // split_word moves the text before the separator into word and shifts the rest to the front of
    // text. A separator of 0 takes the whole remainder and leaves text empty.
    split_word(word, text, ' ');
    EXPECT_STREQ(word, "GET");
    EXPECT_STREQ(text, "/x HTTP/1.0");
    split_word(word, text, 0);
    EXPECT_STREQ(word, "/x HTTP/1.0");
    EXPECT_STREQ(text, "");

    char path[64] = "/docs/a.html";
    // The first 5 characters, "/docs", are replaced by the directory, and the rest of the path is
    // kept; "/srv/web/documents/a.html" then holds 4 slashes.
    replace_prefix(5, path, "/srv/web/documents");
    EXPECT_STREQ(path, "/srv/web/documents/a.html");
    EXPECT_EQ(count_slashes(path), 4);

    char one[] = "/", two[] = "/a/";
    // A lone "/" is kept, so stripping never turns the root into an empty path.
    strip_trailing_slash(one);
    strip_trailing_slash(two);
    EXPECT_STREQ(one, "/");
    EXPECT_STREQ(two, "/a");
}

// The result is 0 for a match and 1 when the pattern ends with text left over or a character
// differs. It is -1 when the text ends first, as "*x" against "abcd" shows. Repeated stars act as
// one, a star matches the empty text, and case counts.
TEST(WildcardMatch, AnswersMatchMismatchOrTextRanOut) {
    struct {
        const char* text;
        const char* pattern;
        int result;
    } cases[] = {
        {"host.example", "*.example", 0},
        {"x", "x?", -1},
        {"ab", "a", 1},
        {"index.html", "index.*", 0},
        {"Index.html", "index.*", 1},
        {"abc", "a?c", 0},
        {"abc", "*", 0},
        {"", "*", 0},
        {"", "a", -1},
        {"abc", "a**c", 0},
        {"abcd", "*x", -1},
        {"192.168.1.7", "192.168.*.?", 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(wildcard_match(c.text, c.pattern), c.result) << c.text << " ~ " << c.pattern;
    EXPECT_TRUE(has_wildcards("a*"));
    EXPECT_FALSE(has_wildcards("abc"));
    EXPECT_TRUE(is_full_url("http://x/"));
    // The cases show that an empty scheme before "://" is accepted while a digit in the scheme is
    // refused.
    EXPECT_TRUE(is_full_url("://x"));
    EXPECT_FALSE(is_full_url("/docs/a.html"));
    EXPECT_FALSE(is_full_url("ht1p://x"));
}

TEST(Base64, DecodesUpToPaddingAndLimit) {
    char out[32];
    // Leading blanks and tabs are skipped, and 12 characters decode to 9 bytes. The count is
    // returned and the output is terminated.
    EXPECT_EQ(base64_decode("  dXNlcjpwYXNz", out, 30), 9u);
    EXPECT_STREQ(out, "user:pass");
    EXPECT_EQ(base64_decode("\tYWJj=ZGVm", out, 30), 3u); // "=" ends the text
    EXPECT_STREQ(out, "abc");
    // Six characters carry 36 bits, which determine 4 whole bytes; the 4 leftover bits are
    // dropped.
    EXPECT_EQ(base64_decode("YWJjZA", out, 30), 4u); // incomplete group: the whole bytes it determines
    EXPECT_STREQ(out, "abcd");
    // The third argument caps the bytes written, so the 9-byte text stops after "user".
    EXPECT_EQ(base64_decode("dXNlcjpwYXNz", out, 4), 4u);
    EXPECT_STREQ(out, "user");
    EXPECT_EQ(base64_decode("", out, 4), 0u);
    EXPECT_STREQ(out, "");
}

TEST(FullUrl, NamesPortUnless80) {
    auto tcb = std::make_unique<TCB>();
    tcb->server_name = "www.example";
    char out[TCB_NETBUF_SIZE];
    // make_full_url reads the port from the global config, so the test sets it before each call
    // and resets it to 0 afterwards for the other tests.
    config.port = 80;
    make_full_url(out, "/docs/", tcb.get());
    EXPECT_STREQ(out, "http://www.example/docs/");
    config.port = 8080;
    make_full_url(out, "/docs/", tcb.get());
    EXPECT_STREQ(out, "http://www.example:8080/docs/");
    config.port = 0;
}

TEST(ClientHost, AddressWithoutReverseLookup) {
    // A real loopback connection is built on a port the kernel picks: the address asks for port 0,
    // and getsockname reads the chosen port back so connect can reach it.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t size = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    listen(listener, 1);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int server = accept(listener, nullptr, nullptr);

    auto tcb = std::make_unique<TCB>();
    tcb->socket = server;
    // With reverse lookup off, the host is the dotted address and client_name stays null.
    config.dns_rev_lookup = 0;
    find_client_host(tcb.get());
    EXPECT_STREQ(tcb->client_address, "127.0.0.1");
    EXPECT_STREQ(tcb->client_host, "127.0.0.1");
    EXPECT_EQ(tcb->client_name, nullptr);

    auto closed = std::make_unique<TCB>();
    closed->socket = client;
    // A socket that is already closed makes find_client_host store the error text instead of
    // failing.
    close(client);
    find_client_host(closed.get());
    EXPECT_STREQ(closed->client_host, "Unknown Client (error)");

    // The test frees client_address itself, so the caller owns that string.
    free(tcb->client_address);
    close(server);
    close(listener);
}

TEST(LocalHost, NameIsNeverEmpty) {
    // find_local_host_name has to run before local_host_name reads the result.
    find_local_host_name();
    EXPECT_STRNE(local_host_name(), "");
}
