// cgi_pieces_test.cpp -- the pieces of a CGI run on real files: templates and arguments, the CGI
// variables and environment block, the batch and accept-types files, the profile file with its form
// sections, the output header, the script along its path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <profile.h>
#include <sys/socket.h>
#include <unistd.h>

#include "cgi/cgi_internal.h"
#include "cgi_test_util.h"
#include "failure.h"
#include "netio.h"
#include "serverlog.h"

using namespace kestrel;
using namespace kestrel::cgi;
using namespace cgi_test;
using portico::profile::Profile;

// expand_template replaces each ~ code with its value in single quotes, a quote inside written as
// '\'' (see ~p), and splits ~a at spaces into separate quoted words, so "one  two" with two spaces
// gives 'one' 'two'; text between codes is kept as written.
TEST(Template, CodesQuotingAndEmptyValues) {
    TemplateValues v;
    v.a = "one  two";
    v.i = "/t/1pt.inp";
    v.j = "/t/1pt.bat";
    v.o = "/t/1pt.out";
    v.p = "/cgi/it's";
    v.s = "/bin/sh";
    v.v = "/t/1pt.ini";
    struct Case {
        const char* tmpl;
        const char* expected;
    };
    const Case cases[] = {
        {"~s ~x ~j  > ~o", "'/bin/sh'  '/t/1pt.bat'  > '/t/1pt.out'"}, // empty ~x inserts nothing
        {"~p ~v ~i ~o ~a", "'/cgi/it'\\''s' '/t/1pt.ini' '/t/1pt.inp' '/t/1pt.out' 'one' 'two'"},
        {"~S ~P ~A", "'/bin/sh' '/cgi/it'\\''s' 'one' 'two'"}, // codes in any letter case
        {"[~q][~~][~]", "[][]["},                              // unknown codes and "~~" are empty
        {"no codes", "no codes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand_template(c.tmpl, v), c.expected) << c.tmpl;

    TemplateValues empty;
    // With no values set, "~p ~a" keeps only the space between the two codes.
    EXPECT_EQ(expand_template("~p ~a", empty), " ");
    TemplateValues lines;
    lines.p = "/x";
    lines.a = "a\r\nb";
    // With the third argument true, the "\r\n" inside ~a separates words the way a space does,
    // giving 'a' 'b'.
    EXPECT_EQ(expand_template("~p ~a", lines, true), "'/x' 'a' 'b'");
}

// make_cgi_args turns a query into the program's argument text by style: DOS decodes "+" and %xx
// escapes and replaces any text that holds "=" after decoding with a fixed word, POSIX keeps "a=b"
// as it is, WINCGI returns "a=b+c%20d" undecoded, and WIN32 decodes %3D and keeps the "=".
TEST(Template, ArgumentText) {
    struct Case {
        const char* query;
        int style;
        const char* expected;
    };
    const Case cases[] = {
        {"", STYLE_DOS, ""},
        {"hello+world%21", STYLE_DOS, "hello world!"},
        {"100%+sure%2", STYLE_POSIX, "100% sure%2"}, // bad escapes stay as they are
        {"a=b", STYLE_POSIX, "a=b"},                 // holds "=": not decoded
        {"a=b+c%20d", STYLE_WINCGI, "a=b+c%20d"},
        {"a=b", STYLE_DOS, "NoEqualsInBrainDeadDOS"},
        {"x%3Dy", STYLE_DOS, "NoEqualsInBrainDeadDOS"}, // "=" after decoding
        {"x%3Dy", STYLE_WIN32, "x=y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_cgi_args(c.query, c.style), c.expected) << c.query;
}

TEST(Script, SplitsPathInfoAtTheFirstRegularFileAndFindsItsInterpreter) {
    ScratchDir dir;
    fs::create_directories(dir.path() / "cgi-bin" / "sub");
    write_file(dir / "cgi-bin/sub/prog", "#!/usr/bin/perl -w\nprint;\n");
    // "\x7f" and "ELF" are separate literals because a hex escape takes every hex digit that
    // follows and "E" is one; the last argument true marks this file, unlike "plain", as runnable
    // for the checks below.
    write_file(dir / "cgi-bin/runnable",
               "\x7f"
               "ELF",
               true);
    write_file(dir / "cgi-bin/plain", "data");
    std::string base = (dir.path() / "cgi-bin").string();
    // depth counts the slashes in base, for example 3 for "/tmp/d/cgi-bin", and is passed with
    // each path; the "/plain/" case passes 0 and still finds the same split.
    int depth = 0;
    for (char c : base)
        depth += c == '/';

    std::string script, info;
    // The first regular file along the path is the script and everything after it is the path
    // info: ".../sub/prog/a/b" gives ".../sub/prog" and "/a/b"; a missing component, or a path
    // that ends at a directory, gives false.
    ASSERT_TRUE(split_path_info(base + "/sub/prog/a/b", depth, script, info));
    EXPECT_EQ(script, base + "/sub/prog");
    EXPECT_EQ(info, "/a/b");
    ASSERT_TRUE(split_path_info(base + "/sub/prog", depth, script, info));
    EXPECT_EQ(info, "");
    ASSERT_TRUE(split_path_info(base + "/plain/", 0, script, info));
    EXPECT_EQ(info, "/");
    EXPECT_FALSE(split_path_info(base + "/sub/missing/x", depth, script, info));
    EXPECT_FALSE(split_path_info(base + "/sub", depth, script, info));

    int error = 0;
    // A "#!" line names the interpreter without its options, a file with the ELF header is its own
    // program, and a file that is neither, or is missing, gives "" with error set to 31 or 2
    // respectively.
    EXPECT_EQ(find_executable(base + "/sub/prog", &error), "/usr/bin/perl");
    EXPECT_EQ(find_executable(base + "/runnable", &error), base + "/runnable");
    EXPECT_EQ(find_executable(base + "/plain", &error), "");
    EXPECT_EQ(error, 31);
    EXPECT_EQ(find_executable(base + "/none", &error), "");
    EXPECT_EQ(error, 2);

    // The shell check: an executable regular file is a POSIX shell.
    EXPECT_EQ(shell_path_style("/bin/sh"), STYLE_POSIX);
    EXPECT_EQ(shell_path_style(base + "/runnable"), STYLE_POSIX);
    EXPECT_EQ(shell_path_style(base + "/plain"), -1); // not executable
    EXPECT_EQ(shell_path_style(base + "/none"), -1);
    EXPECT_EQ(shell_path_style(""), -1);
    // Apart from the -2 for a directory, anything that is not an executable regular file, the
    // empty path included, gives -1.
    EXPECT_EQ(shell_path_style(base + "/sub"), -2); // a directory is no program
}

// A connection record with a request already read, and the configuration's CGI values.
class CgiFixture : public ::testing::Test {
  protected:
    // The server's end of a socket pair goes into the connection record so pages the code under
    // test sends can be read back by sent() through `client`; config is shared by every test and
    // set anew here, so a test that changes it leaves the next one starting from these values.
    void SetUp() override {
        tcb = std::make_unique<TCB>();
        tcb->thread_id = 0x1234;
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        init_connection_buffers(tcb.get(), pair[0]);
        client = pair[1];
        tcb->bytes_sent = -1;
        // client_address is a char pointer that must stay valid for the whole test, hence the
        // static array.
        static char address[] = "127.0.0.1";
        tcb->client_address = address;
        tcb->content_length = -1;
        config.server_name = "www.example.test";
        config.server_admin = "webmaster@example.test";
        config.port = 8080;
        config.temp_dir = dir.path().string();
        config.cons_quiet_cmd = "#!/bin/sh";
        config.cons_exec_template = "~p ~a";
        config.old_dos_shell = 0;
        config.ncsa_extra_headers = 0;
        // Failures below write their messages to this log, which the tests read back from
        // server.log.
        ASSERT_TRUE(open_server_log((dir / "server.log").c_str(), false));

        req.method = "GET";
        req.script = "/srv/cgi-bin/prog";
        req.script_url = "/cgi-bin/prog";
        req.gmt_offset = "-18000";
        req.style = STYLE_POSIX;
        req.temp_base = dir / "1fpt";
        // The extensions follow the CGI_* index order the tests rely on: CGI_CONTENT gives ".inp",
        // the Content File, and the accept file is ".acc", as HTTP_ACCEPT shows, each named from
        // temp_base as in "1fpt.inp".
        const char* ext[] = {".inp", ".acc", ".out", ".bat", ".ini"};
        for (int i = 0; i < TCB_CGI_FILES; ++i)
            std::snprintf(tcb->cgi_files[i], TCB_FIELD_SIZE, "%s%s", req.temp_base.c_str(), ext[i]);
    }
    // Headers left in the list were strdup'd by add_header and are freed here; the open output
    // file and both socket ends are closed, and the server log is closed so the next test can open
    // its own.
    void TearDown() override {
        for (int i = 0; i < tcb->extra_header_count; ++i) {
            std::free(tcb->extra_headers[i].name);
            std::free(tcb->extra_headers[i].value);
        }
        if (tcb->open_file) std::fclose(tcb->open_file);
        close(tcb->socket);
        close(client);
        close_server_log();
    }
    // What the server has sent to the client so far.
    std::string sent() {
        std::string out;
        char buf[4096];
        ssize_t n;
        // MSG_DONTWAIT makes recv return at once when nothing is waiting, so the loop ends after
        // draining what was sent instead of blocking, since the server end stays open.
        while ((n = recv(client, buf, sizeof buf, MSG_DONTWAIT)) > 0)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
    // Copies go into the next slot; the code under test empties the list when it turns headers
    // into variables or profile keys, and TearDown frees whatever is left.
    void add_header(const char* name, const char* value) {
        tcb->extra_headers[tcb->extra_header_count++] = TCB_HEADER{strdup(name), strdup(value)};
    }
    // The body is written to the content file, where the code under test reads a request's
    // content.
    void post(const std::string& type, const std::string& body) {
        req.method = "POST";
        req.has_content = true;
        req.content_type = type;
        req.content_length = static_cast<long>(body.size());
        write_file(tcb->cgi_files[CGI_CONTENT], body);
    }
    // Writes the profile and loads it back; a file that fails to load records a test failure and
    // gives an empty Profile, so the checks after it fail rather than crash.
    Profile profile() {
        write_cgi_profile(req, tcb.get());
        auto p = Profile::load(tcb->cgi_files[CGI_PROFILE]);
        EXPECT_TRUE(p.has_value());
        return p.value_or(Profile{});
    }
    static std::vector<std::string> names(const Variables& vars) {
        std::vector<std::string> out;
        for (const auto& v : vars)
            out.push_back(v.first);
        return out;
    }

    ScratchDir dir;
    std::unique_ptr<TCB> tcb;
    int client = -1;
    CgiRequest req;
};

// With only the fixture's fields set, thirteen variables come out in this order; GATEWAY_INTERFACE
// reads "CGI/1.2 (DOS)" and HTTP_ACCEPT carries the path of the accept file, not the types.
TEST_F(CgiFixture, VariablesInOrderWithTheirConditions) {
    Variables bare = cgi_variables(req, tcb.get());
    EXPECT_EQ(names(bare), (std::vector<std::string>{
                               "SERVER_SOFTWARE", "SERVER_NAME", "SERVER_ADMIN", "GATEWAY_INTERFACE",
                               "SERVER_PORT", "GMT_OFFSET", "DEBUG_MODE", "SERVER_PROTOCOL", "REQUEST_METHOD",
                               "HTTP_ACCEPT", "SCRIPT_NAME", "OUTPUT_FILE", "REMOTE_ADDR"}));
    EXPECT_EQ(bare[3].second, "CGI/1.2 (DOS)");
    EXPECT_EQ(bare[4].second, "8080");
    EXPECT_EQ(bare[9].second, req.temp_base + ".acc");

    // Each field set below adds its variable in a fixed place, so the second list shows where
    // every optional one goes.
    req.path_info = "/a/b";
    req.path_translated = "/srv/htdocs/a/b";
    req.query = "x=1&y=2";
    req.password_passing = true;
    static char name[] = "client.example.test";
    tcb->client_name = name;
    tcb->auth_type = "Basic";
    tcb->realm = "Members";
    std::strcpy(tcb->referer, "http://r/");
    std::strcpy(tcb->from, "me@r");
    std::strcpy(tcb->user_name, "joe");
    std::strcpy(tcb->password, "secret");
    post("text/plain", "abc");
    add_header("User-Agent", "probe/1.0");
    Variables all = cgi_variables(req, tcb.get());
    EXPECT_EQ(names(all), (std::vector<std::string>{
                              "SERVER_SOFTWARE", "SERVER_NAME",  "SERVER_ADMIN", "GATEWAY_INTERFACE",
                              "SERVER_PORT",     "GMT_OFFSET",   "DEBUG_MODE",   "SERVER_PROTOCOL",
                              "REQUEST_METHOD",  "HTTP_ACCEPT",  "PATH_INFO",    "PATH_TRANSLATED",
                              "SCRIPT_NAME",     "OUTPUT_FILE",  "QUERY_STRING", "REMOTE_ADDR",
                              "REMOTE_HOST",     "HTTP_REFERER", "HTTP_FROM",    "AUTH_USER",
                              "AUTH_PASSWORD",   "AUTH_TYPE",    "AUTH_NAME",    "CONTENT_TYPE",
                              "CONTENT_LENGTH",  "CONTENT_FILE", "USER_AGENT"}));
    // all[24] is CONTENT_LENGTH, "3" for the body "abc"; the User-Agent header became USER_AGENT,
    // the last variable.
    EXPECT_EQ(all[24].second, "3");
    EXPECT_EQ(tcb->extra_header_count, 0) << "the list is emptied for the response";

    // AUTH_PASSWORD appears only while password_passing is on, even with the password still in the
    // record.
    req.password_passing = false;
    Variables without = cgi_variables(req, tcb.get());
    for (const auto& v : without)
        EXPECT_NE(v.first, "AUTH_PASSWORD");
}

// KESTREL_PIECES_SERVER_VAR is set in the process environment so a header of the same name shows
// what happens when a header meets a server variable: it gets "HTTP_" in both modes. Proxy,
// Referer and names with characters outside a variable name give nothing.
TEST_F(CgiFixture, HeaderVariablesCannotTakeOverProxyLoaderOrServerNames) {
    setenv("KESTREL_PIECES_SERVER_VAR", "server", 1);
    struct Case {
        bool prefix;
        const char* header;
        const char* variable; // "" when the header gives no variable
    };
    const Case cases[] = {
        {false, "User-Agent", "USER_AGENT"},
        {true, "User-Agent", "HTTP_USER_AGENT"},
        {true, "accept language", "HTTP_ACCEPT_LANGUAGE"},
        {true, "Proxy", ""},
        {false, "proxy", ""},
        // Without the prefix only well-known headers keep their names; the rest get "HTTP_".
        {false, "LD_PRELOAD", "HTTP_LD_PRELOAD"},
        {false, "Path", "HTTP_PATH"},
        {false, "Bash-Env", "HTTP_BASH_ENV"},
        {false, "Kestrel-Pieces-Server-Var", "HTTP_KESTREL_PIECES_SERVER_VAR"},
        {true, "Kestrel-Pieces-Server-Var", "HTTP_KESTREL_PIECES_SERVER_VAR"},
        {false, "Server-Name", "HTTP_SERVER_NAME"},
        {false, "Auth-User", "HTTP_AUTH_USER"},
        {false, "Cookie", "COOKIE"},
        {true, "Proxy", ""},
        {false, "Referer", ""}, // HTTP_REFERER is the server's
        {false, "A=B", ""},     // not a variable name at all
        {true, "X\xc3\xa9", ""},
    };
    for (const auto& c : cases) {
        // ncsa_extra_headers switches between naming headers with "HTTP_" and keeping well-known
        // names such as USER_AGENT and COOKIE.
        config.ncsa_extra_headers = c.prefix;
        add_header(c.header, "v");
        Variables vars = cgi_variables(req, tcb.get());
        // The first call consumed the header just added, so this second call gives the count
        // without it, and the difference shows whether the header made a variable.
        size_t cgi_count = names(cgi_variables(req, tcb.get())).size();
        if (*c.variable) {
            ASSERT_EQ(vars.size(), cgi_count + 1) << c.header;
            EXPECT_EQ(vars.back(), (std::pair<std::string, std::string>{c.variable, "v"})) << c.header;
        } else {
            EXPECT_EQ(vars.size(), cgi_count) << c.header;
            // No variable may carry the header's value "v" under any name.
            for (const auto& v : vars)
                EXPECT_NE(v.second, "v") << c.header << " gave " << v.first;
        }
    }
    unsetenv("KESTREL_PIECES_SERVER_VAR");
}

// The block is NUL-terminated strings with an empty one at the end, the server's own environment
// first and the request's variables after, REMOTE_ADDR last; the server's QUERY_STRING is left out
// so only the request's remains.
TEST_F(CgiFixture, EnvironmentBlockHoldsServerEnvironmentThenVariables) {
    setenv("QUERY_STRING", "from-the-server", 1); // never shadows the request's own
    req.query = "q=1";
    std::vector<char> block = build_cgi_environment(req, tcb.get());
    unsetenv("QUERY_STRING");
    ASSERT_GE(block.size(), 2u);
    EXPECT_EQ(block[block.size() - 1], 0);
    EXPECT_EQ(block[block.size() - 2], 0);
    std::vector<std::string> strings;
    // The walk stops at the empty string, the second of the two final NULs.
    for (const char* p = block.data(); *p; p += std::strlen(p) + 1)
        strings.emplace_back(p);
    EXPECT_EQ(std::count(strings.begin(), strings.end(), "QUERY_STRING=q=1"), 1);
    EXPECT_EQ(std::count(strings.begin(), strings.end(), "QUERY_STRING=from-the-server"), 0);
    EXPECT_EQ(strings.back(), "REMOTE_ADDR=127.0.0.1");

    // The longest variables a request can make fit; one past the kernel's limit for a string ends the
    // request with a page, as does a full block.
    std::string referer(TCB_FIELD_SIZE - 1, 'r');
    // TCB_FIELD_SIZE - 1 bytes is the longest referer the field holds with its NUL, and it must
    // reach the block whole.
    std::strcpy(tcb->referer, referer.c_str());
    block = build_cgi_environment(req, tcb.get());
    EXPECT_NE(std::search(block.begin(), block.end(), referer.begin(), referer.end()), block.end());
    std::vector<char> some;
    // Name, "=" and a value of ENV_STRING_LIMIT bytes make a string longer than the limit, and the
    // call throws Failure.
    EXPECT_THROW(add_env_variable("A", std::string(ENV_STRING_LIMIT, 'a'), some, tcb.get()), Failure);
    std::vector<char> full(ENV_BLOCK_SIZE - 10, 'x');
    // With ENV_BLOCK_SIZE - 10 bytes used, "A=0123456789" needs 12 bytes plus its NUL, more than
    // the 10 left, so the block counts as full.
    EXPECT_THROW(add_env_variable("A", "0123456789", full, tcb.get()), Failure);
    // Each throw has logged its own message: the first names the string buffer, the second the
    // block.
    std::string log = read_file(dir / "server.log");
    EXPECT_NE(log.find("Environment variable work buffer was too small.\n"), std::string::npos);
    EXPECT_NE(log.find("The console CGI environment block is too small.\n"), std::string::npos);
}

// Items are split at commas with the spaces after them dropped and their parameters kept, one per
// line; an empty Accept still writes one line.
TEST_F(CgiFixture, AcceptFileHasOneItemPerLine) {
    std::strcpy(tcb->accept, "text/html,  image/gif;q=0.5, */*");
    write_accept_file(tcb.get());
    EXPECT_EQ(read_file(tcb->cgi_files[CGI_ACCEPT]), "text/html\nimage/gif;q=0.5\n*/*\n");
    tcb->accept[0] = 0;
    write_accept_file(tcb.get());
    EXPECT_EQ(read_file(tcb->cgi_files[CGI_ACCEPT]), "\n");
}

TEST_F(CgiFixture, BatchFileRunsTheProgramWithItsVariables) {
    // The program prints its arguments and some variables; the batch file is run as the server would.
    std::string prog = dir / "prog";
    write_file(prog, "#!/bin/sh\necho \"args=$* q=$QUERY_STRING r=$HTTP_REFERER\"\n", true);
    req.script = prog;
    req.style = STYLE_DOS;
    // The query and the referer hold shell syntax, a command substitution and a newline followed
    // by a command; the batch file must carry both as text, which the missing pwned file checks.
    req.query = "a=b&c=$(touch " + (dir / "pwned") + ")";
    std::strcpy(tcb->referer, "http://r/\n[ -e x ] || touch pwned\n");

    config.old_dos_shell = 1;
    write_batch_file(req, tcb.get(), nullptr);
    std::string batch = read_file(tcb->cgi_files[CGI_BATCH]);
    EXPECT_EQ(batch.rfind("#!/bin/sh\n", 0), 0u);
    // With OldDosShell each variable is an export line in single quotes, and "=" in the query
    // value is written as "~".
    EXPECT_NE(batch.find("\nexport QUERY_STRING='a~b&c~$(touch "), std::string::npos) << batch;
    // 17 lines: the quiet command "#!/bin/sh" from cons_quiet_cmd, 15 export lines for the
    // variables this request makes, and the program line.
    EXPECT_EQ(std::count(batch.begin(), batch.end(), '\n'), 2 + 15) << batch; // quiet, 15 variables, program
    // The program line is cons_exec_template "~p ~a" expanded; the DOS style turns a query holding
    // "=" into the fixed word.
    EXPECT_NE(batch.find("\n'" + prog + "' 'NoEqualsInBrainDeadDOS'\n"), std::string::npos) << batch;

    std::string out = dir / "run.out";
    // spawn_and_wait runs the batch under /bin/sh, and run.out shows what the program saw.
    SpawnResult r = spawn_and_wait("/bin/sh '" + std::string(tcb->cgi_files[CGI_BATCH]) + "' > '" + out + "'",
                                   nullptr, -1, -1, -1, 10000, nullptr);
    EXPECT_EQ(r.outcome, SpawnOutcome::Exited);
    EXPECT_EQ(read_file(out), "args=NoEqualsInBrainDeadDOS q=a~b&c~$(touch " + (dir / "pwned") +
                                  ") r=http://r/ [ -e x ] || touch pwned \n");
    EXPECT_FALSE(fs::exists(dir / "pwned"));

    // Without OldDosShell the variables travel in the environment block instead.
    config.old_dos_shell = 0;
    std::vector<char> env;
    // Given a block, write_batch_file fills it with the variables and leaves only the first line
    // and the program line in the batch.
    write_batch_file(req, tcb.get(), &env);
    batch = read_file(tcb->cgi_files[CGI_BATCH]);
    EXPECT_EQ(batch, "#!/bin/sh\n'" + prog + "' 'NoEqualsInBrainDeadDOS'\n");
    EXPECT_FALSE(env.empty());
}

// Sections come in this order, with "CGI/1.2 (Win)" here where the variables say "(DOS)"; each
// Accept type is a key whose value is "Yes", or its parameters when it has some, as for image/gif.
TEST_F(CgiFixture, ProfileKeysInOrder) {
    std::strcpy(tcb->accept, "text/html, image/gif; q=0.5");
    add_header("X-Thing", "one");
    Profile p = profile();
    EXPECT_EQ(p.sections(), (std::vector<std::string>{"CGI", "System", "Accept", "Extra Headers"}));
    EXPECT_EQ(p.keys("CGI"),
              (std::vector<std::string>{"Request Protocol", "Request Method", "Executable Path",
                                        "Server Software", "Server Name", "Server Port", "Server Admin",
                                        "CGI Version", "Remote Address"}));
    EXPECT_EQ(p.keys("System"), (std::vector<std::string>{"GMT Offset", "Debug Mode", "Output File"}));
    EXPECT_EQ(p.get("CGI", "CGI Version").value_or(""), "CGI/1.2 (Win)");
    EXPECT_EQ(p.get("CGI", "Executable Path").value_or(""), "/cgi-bin/prog");
    EXPECT_EQ(p.get("System", "Debug Mode").value_or(""), "No");
    EXPECT_EQ(p.get("System", "GMT Offset").value_or(""), "-18000");
    EXPECT_EQ(p.get("Accept", "text/html").value_or(""), "Yes");
    EXPECT_EQ(p.get("Accept", "image/gif").value_or(""), "q=0.5");
    EXPECT_EQ(p.get("Extra Headers", "X-Thing").value_or(""), "one");
    // Writing the profile used up the extra headers just as cgi_variables does.
    EXPECT_EQ(tcb->extra_header_count, 0);

    req.path_info = "/x/y";
    req.path_translated = "/srv/htdocs/x/y";
    req.query = "a=%41";
    req.password_passing = true;
    std::strcpy(tcb->user_name, "joe");
    std::strcpy(tcb->password, "pw");
    post("text/plain", "hello");
    // With Accept empty the section still holds one key, the empty type, set to "Yes"; the
    // text/plain body adds no form sections.
    tcb->accept[0] = 0;
    p = profile();
    EXPECT_EQ(p.get("CGI", "Logical Path").value_or(""), "/x/y");
    EXPECT_EQ(p.get("CGI", "Physical Path").value_or(""), "/srv/htdocs/x/y");
    EXPECT_EQ(p.get("CGI", "Query String").value_or(""), "a=%41");
    EXPECT_EQ(p.get("CGI", "Authenticated Password").value_or(""), "pw");
    EXPECT_EQ(p.get("CGI", "Content Type").value_or(""), "text/plain");
    EXPECT_EQ(p.get("CGI", "Content Length").value_or(""), "5");
    EXPECT_EQ(p.get("System", "Content File").value_or(""), req.temp_base + ".inp");
    EXPECT_EQ(p.sections(), (std::vector<std::string>{"CGI", "System", "Accept"})) << "no form sections";
    EXPECT_EQ(p.get("Accept", "").value_or("?"), "Yes") << "no Accept header still gives one key";
}

// A urlencoded body, its type matched in any letter case, is sorted per field: short values go to
// Form Literal, values with control characters or over 254 bytes go to numbered files in Form
// External as "path length", and the 70000-byte one goes to Form Huge as "offset length" within
// the content file.
TEST_F(CgiFixture, FormFieldsGoToLiteralExternalOrHuge) {
    std::string huge(70000, 'h');
    std::string body = "a=1&a=2&a=3&b=x&a=4&crlf=line%0D%0Abreak&long=" + std::string(300, 'L') +
                       "&short=" + std::string(254, 'S') + "&huge=" + huge + "&sp=a+b%21&" +
                       std::string(70, 'k') + "=cut";
    post("Application/X-WWW-Form-Urlencoded", body);
    Profile p = profile();
    // Consecutive repeats of a get "_1" and "_2"; the fourth a comes after b and takes the bare
    // name again, replacing its "1" with "4". The 70-byte key is cut to 59 bytes and logged as too
    // long.
    EXPECT_EQ(p.keys("Form Literal"),
              (std::vector<std::string>{"a", "a_1", "a_2", "b", "short", "sp", std::string(59, 'k')}));
    EXPECT_EQ(p.get("Form Literal", "a").value_or(""), "4") << "a non-consecutive repeat keeps its bare name";
    EXPECT_EQ(p.get("Form Literal", "a_2").value_or(""), "3");
    EXPECT_EQ(p.get("Form Literal", "sp").value_or(""), "a b!");
    EXPECT_EQ(p.keys("Form External"), (std::vector<std::string>{"crlf", "long"}));
    // The value is the file's path and its length: "line\r\nbreak" is 4 + 2 + 5 = 11 bytes.
    EXPECT_EQ(p.get("Form External", "crlf").value_or(""), req.temp_base + ".000 11");
    EXPECT_EQ(read_file(req.temp_base + ".000"), "line\r\nbreak");
    EXPECT_EQ(read_file(req.temp_base + ".001"), std::string(300, 'L'));
    // cgi_file_sequence counts the numbered files, .000 and .001, and delete_cgi_files needs it to
    // find them.
    EXPECT_EQ(tcb->cgi_file_sequence, 2);
    size_t offset = body.find("huge=") + 5;
    // offset is the position just after "huge=" in the body, where the value starts in the content
    // file.
    EXPECT_EQ(p.get("Form Huge", "huge").value_or(""), std::to_string(offset) + " 70000");
    EXPECT_NE(read_file(dir / "server.log").find("exec: form key exceeded max length of 64.\n"),
              std::string::npos);

    // delete_cgi_files removes the numbered files with the rest.
    delete_cgi_files(req.temp_base, tcb->cgi_file_sequence);
    EXPECT_FALSE(fs::exists(req.temp_base + ".000"));
    EXPECT_FALSE(fs::exists(req.temp_base + ".001"));
    EXPECT_FALSE(fs::exists(tcb->cgi_files[CGI_PROFILE]));
    EXPECT_FALSE(fs::exists(tcb->cgi_files[CGI_CONTENT]));
}

// Content-type keeps only the text before its first space, a header line with leading spaces is
// still read (Status), any other header keeps everything after the colon including the two spaces,
// and the file is left at the start of the body.
TEST_F(CgiFixture, OutputHeaderFillsTheResponse) {
    std::string text = "Content-type: text/html; charset=x\r\n"
                       "  Status: 201 Made it\r\n"
                       "X-One:  spaced\r\n"
                       "Location: /where?q\r\n"
                       "\r\n"
                       "body";
    write_file(req.temp_base + ".out", text);
    std::FILE* f = std::fopen((req.temp_base + ".out").c_str(), "rb");
    tcb->open_file = f;
    parse_cgi_header(f, req, tcb.get());
    EXPECT_STREQ(tcb->content_type, "text/html;");
    EXPECT_EQ(tcb->status, 201);
    EXPECT_STREQ(tcb->status_text, "201 Made it");
    EXPECT_STREQ(tcb->location, "/where?q");
    ASSERT_EQ(tcb->extra_header_count, 1);
    EXPECT_STREQ(tcb->extra_headers[0].name, "X-One");
    EXPECT_STREQ(tcb->extra_headers[0].value, "  spaced");
    char rest[16] = {};
    EXPECT_EQ(std::fread(rest, 1, sizeof rest, f), 4u);
    EXPECT_STREQ(rest, "body");

    // A URI header sets the location too, with its angle brackets removed; a bare "\n" line end is
    // accepted.
    write_file(req.temp_base + ".out", "URI: <http://elsewhere/x>\n\n");
    tcb->open_file = std::fopen((req.temp_base + ".out").c_str(), "rb");
    parse_cgi_header(tcb->open_file, req, tcb.get());
    EXPECT_STREQ(tcb->location, "http://elsewhere/x");
}

// Each failure throws, closes the output file and sets open_file to null, and sends a 500 page
// with the reason over the socket; headers read before the failure are freed between cases.
TEST_F(CgiFixture, OutputHeaderFailuresCloseTheFile) {
    std::string many;
    // A hundred one-line headers before the blank line run past the number of lines a header may
    // hold.
    for (int i = 0; i < 100; ++i)
        many += "X-" + std::to_string(i) + ": v\n";
    struct Case {
        std::string output;
        const char* message;
    };
    const Case cases[] = {
        {"", "Empty output from CGI program"},
        {"Content-type: text/plain\nno blank line", "contained no blank line separating header and data"},
        {many + "\nbody", "Script header contained too many lines"},
    };
    for (const auto& c : cases) {
        write_file(req.temp_base + ".out", c.output);
        tcb->open_file = std::fopen((req.temp_base + ".out").c_str(), "rb");
        EXPECT_THROW(parse_cgi_header(tcb->open_file, req, tcb.get()), Failure) << c.message;
        EXPECT_EQ(tcb->open_file, nullptr) << c.message;
        std::string page = sent();
        EXPECT_EQ(page.rfind("HTTP/1.0 500 Server Error\r\n", 0), 0u) << page;
        EXPECT_NE(page.find(c.message), std::string::npos) << page;
        for (int i = 0; i < tcb->extra_header_count; ++i) {
            std::free(tcb->extra_headers[i].name);
            std::free(tcb->extra_headers[i].value);
        }
        tcb->extra_header_count = 0;
    }
}

// A body of many small non-literal fields: a thousand external files at most, the rest left in the
// content file, and every file deleted afterwards.
TEST_F(CgiFixture, ExternalFilesAreBounded) {
    std::string body;
    // Each value "%01" decodes to a control byte, so none is literal; after a thousand numbered
    // files, .000 to .999, f1000 and f1001 stay in the content file under Form Huge.
    for (int i = 0; i < 1002; ++i)
        body += "f" + std::to_string(i) + "=%01&";
    post("application/x-www-form-urlencoded", body);
    Profile p = profile();
    EXPECT_EQ(p.keys("Form External").size(), 1000u);
    EXPECT_EQ(p.keys("Form Huge"), (std::vector<std::string>{"f1000", "f1001"}));
    // f1001's value starts right after "f1001=" and is 3 bytes long, the undecoded "%01".
    size_t offset = body.find("f1001=") + 6;
    EXPECT_EQ(p.get("Form Huge", "f1001").value_or(""), std::to_string(offset) + " 3");
    EXPECT_EQ(tcb->cgi_file_sequence, 1000);
    // With the sequence at 1000, deletion reaches every numbered file up to .999.
    delete_cgi_files(req.temp_base, tcb->cgi_file_sequence);
    EXPECT_FALSE(fs::exists(req.temp_base + ".000"));
    EXPECT_FALSE(fs::exists(req.temp_base + ".999"));
}
