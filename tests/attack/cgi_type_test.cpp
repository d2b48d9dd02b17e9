// cgi_type_test.cpp -- a document runs as a CGI program only when the file that runs has a CGI type by
// its own name. The attack: a visitor's upload.txt (a shell script, executable or not) reached through
// path info that ends in a CGI suffix ("POST /files/upload.txt/x.cgi"), or a file without an extension
// inside a directory whose name has one ("files/x.cgi/upload"), for every gateway's suffix.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

namespace {

// The suffixes the seeded TypeMap gives the three gateways.
const char* const SUFFIXES[] = {"cgi", "wcgi", "dcgi"};

class CgiType : public ::testing::Test {
  protected:
    void SetUp() override {
        server.set_string("TypeMap", ".cgi", "wwwserver/shellcgi");
        server.set_string("TypeMap", ".wcgi", "wwwserver/wincgi");
        server.set_string("TypeMap", ".dcgi", "wwwserver/doscgi");
        // Decoys: each would leave "ran-<name>" in the server root if it ever ran, through any gateway
        // (a shell reading it, or the file executed).
        decoy("files/upload.txt", 0644);
        decoy("files/upload755.txt", 0755);
        decoy("files/x.cgi.txt", 0755);
        decoy("files/x.txt", 0755);
        for (const char* suffix : SUFFIXES) {
            decoy(std::string("files/dir.") + suffix + "/upload", 0755);
            program(std::string("files/prog.") + suffix);
        }
        ASSERT_TRUE(server.start());
    }

    void decoy(const std::string& relative, int mode) {
        std::string marker = (server.root() / ("ran-" + fs::path(relative).filename().string())).string();
        write("htdocs/" + relative,
              "#!/bin/sh\ntouch '" + marker + "'\nprintf 'Content-type: text/plain\\r\\n\\r\\nRAN\\n'\n",
              mode);
    }

    // A real program for all three gateways: Windows CGI passes the profile file first and the output
    // file third; the others take standard output (console CGI through its batch file's redirection).
    void program(const std::string& relative) {
        write("htdocs/" + relative,
              "#!/bin/sh\n"
              "case \"$1\" in *.ini) exec > \"$3\"; PATH_INFO=$(sed -n 's/^Logical Path=//p' \"$1\" | tr -d "
              "'\\r');; esac\n"
              "printf 'Content-type: text/plain\\r\\n\\r\\nprogram %s info=[%s]\\n' \"${0##*/}\" "
              "\"$PATH_INFO\"\n",
              0755);
    }

    void write(const std::string& relative, const std::string& text, int mode) {
        server.write_file(relative, text);
        fs::permissions(server.root() / relative, static_cast<fs::perms>(mode));
    }

    HttpResponse post(const std::string& url) {
        return parse_response(server.exchange("POST " + url +
                                              " HTTP/1.0\r\nContent-type: text/plain\r\nContent-length: 4\r\n"
                                              "\r\nbody"));
    }

    std::vector<std::string> markers() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(server.root()))
            if (entry.path().filename().string().starts_with("ran-"))
                found.push_back(entry.path().filename());
        return found;
    }

    TestServer server;
};

TEST_F(CgiType, DecoysReachedThroughPathInfoNeverRun) {
    struct Case {
        std::string method, url;
        int status;
    };
    std::vector<Case> cases;
    for (std::string s : SUFFIXES) {
        // What a POST of the decoy itself gets: 501, the answer for a document that is no program.
        for (std::string decoy : {"upload.txt", "upload755.txt", "x.cgi.txt", "x.txt"}) {
            cases.push_back({"POST", "/files/" + decoy + "/x." + s, 501});
            cases.push_back({"POST", "/files/" + decoy + "/a/b." + s, 501});
            cases.push_back({"POST", "/files/" + decoy + "/." + s, 501});
            cases.push_back({"PUT", "/files/" + decoy + "/x." + s, 501});
            cases.push_back({"DELETE", "/files/" + decoy + "/x." + s, 501});
            // A GET with path info finds no document, as it never did.
            cases.push_back({"GET", "/files/" + decoy + "/x." + s, 404});
        }
        cases.push_back({"POST", "/files/upload.txt%2Fx." + s, 501});
        cases.push_back({"POST", "/files/./upload.txt/x." + s, 501});
        // A file without an extension inside "dir.cgi": sent as a document by GET, no program by POST.
        cases.push_back({"POST", "/files/dir." + s + "/upload", 501});
        cases.push_back({"POST", "/files/dir." + s + "/upload/y." + s, 501});
        cases.push_back({"GET", "/files/dir." + s + "/upload", 200});
        cases.push_back({"GET", "/files/dir." + s + "/upload?x", 200});
    }
    for (const Case& c : cases) {
        HttpResponse r = c.method == "GET"
                             ? server.get(c.url)
                             : parse_response(server.exchange(c.method + " " + c.url +
                                                              " HTTP/1.0\r\nContent-length: 4\r\n\r\nbody"));
        EXPECT_EQ(r.status, c.status) << c.method << " " << c.url << "\n" << r.raw;
        if (c.status != 200) {
            EXPECT_EQ(r.body.find("RAN"), std::string::npos) << c.method << " " << c.url;
        }
        if (c.status == 501) {
            EXPECT_NE(r.body.find(c.method + " is supported via virtual document programs only."),
                      std::string::npos)
                << c.url << "\n"
                << r.body;
        }
    }
    EXPECT_EQ(markers(), std::vector<std::string>{});

    // The document in the directory with a suffix is sent as it is, with the type of its own name.
    HttpResponse doc = server.get("/files/dir.cgi/upload");
    EXPECT_EQ(doc.header("Content-type"), "text/plain");
    EXPECT_EQ(doc.body.substr(0, 10), "#!/bin/sh\n");
}

TEST_F(CgiType, ProgramsRunByTheirOwnNameWithAnyPathInfo) {
    for (std::string s : SUFFIXES) {
        std::string name = "prog." + s;
        HttpResponse r = server.get("/files/" + name);
        EXPECT_EQ(r.status, 200) << r.raw;
        EXPECT_NE(r.body.find("program " + name + " info=[]"), std::string::npos) << r.raw;

        // The file that runs decides, whatever the path info ends in.
        for (std::string info : std::vector<std::string>{"/x." + s, "/a/b.txt", "/upload.txt", "/dir.cgi"}) {
            r = post("/files/" + name + info);
            EXPECT_EQ(r.status, 200) << name << info << "\n" << r.raw;
            EXPECT_NE(r.body.find("program " + name + " info=[" + info + "]"), std::string::npos)
                << name << info << "\n"
                << r.raw;
        }
    }
    // A missing program is still not found.
    EXPECT_EQ(post("/files/missing.cgi").status, 404);
    EXPECT_EQ(post("/files/missing.txt").status, 501);
    EXPECT_EQ(markers(), std::vector<std::string>{});
}

} // namespace
