// startup_test.cpp -- kestrel32's life as a process: start, stop by signal, single instance, options,
// re-initialisation when RevNumber grows, and the service controls.
#include <csignal>
#include <dirent.h>
#include <gtest/gtest.h>
#include <thread>

#include "harness.h"

using namespace kestrel::test;

TEST(Startup, StartsServesAndStopsOnSigterm) {
    TestServer server;
    ASSERT_TRUE(server.start()) << server.abort_log() << server.output();
    EXPECT_TRUE(server.wait_for_log("Server startup: Portico/1.0g\n"));
    Client client = server.connect();
    ASSERT_TRUE(client.connected());
    client.send("GET / HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(client.wait_closed(5s));
    EXPECT_EQ(server.stop(), 0);
    EXPECT_FALSE(server.running());
}
