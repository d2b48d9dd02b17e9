// large_body_test.cpp -- large documents and large CGI output leave whole and in order, whether they
// go through the output buffer (buffer traces on) or straight from the file (traces off).
#include <gtest/gtest.h>

#include <filesystem>

#include "harness.h"

using namespace kestrel::test;
namespace fs = std::filesystem;

TEST(LargeBodies, SameBytesWithAndWithoutBufferTraces) {
    // Neither a multiple of the 8192-byte buffer nor of a page, with the position of every line in it.
    std::string document;
    for (int i = 0; document.size() < 300001; ++i)
        document += std::to_string(i) + " ";
    const std::string cgi_body(150001, 'c');

    for (uint32_t trace_flags : {0u, 0x4000u}) {
        SCOPED_TRACE("TraceFlags " + std::to_string(trace_flags));
        TestServer server;
        server.set_number("Logs", "TraceFlags", trace_flags);
        server.write_file("htdocs/large.txt", document);
        server.write_file("cgi-bin/large.sh", "#!/bin/sh\nprintf 'Content-type: text/plain\\r\\n\\r\\n'\n"
                                              "head -c 150001 /dev/zero | tr '\\0' c\n");
        fs::permissions(server.root() / "cgi-bin/large.sh", fs::perms::owner_all);
        ASSERT_TRUE(server.start());

        HttpResponse doc = server.get("/large.txt");
        EXPECT_EQ(doc.status, 200);
        EXPECT_EQ(doc.header("Content-length"), std::to_string(document.size()));
        EXPECT_TRUE(doc.body == document) << "document body differs, " << doc.body.size() << " bytes";

        HttpResponse cgi = server.get("/cgi-bin/large.sh");
        EXPECT_EQ(cgi.status, 200);
        EXPECT_TRUE(cgi.body == cgi_body) << "CGI body differs, " << cgi.body.size() << " bytes";

        std::string head = server.exchange("HEAD /large.txt HTTP/1.0\r\n\r\n");
        EXPECT_EQ(parse_response(head).body, "");

        ASSERT_EQ(server.stop(), 0);
        std::string log = server.access_log();
        EXPECT_NE(log.find("\"GET /large.txt HTTP/1.0\" 200 " + std::to_string(document.size())),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("\"GET /cgi-bin/large.sh HTTP/1.0\" 200 " + std::to_string(cgi_body.size())),
                  std::string::npos)
            << log;
    }
}
