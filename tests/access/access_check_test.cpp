// access_check_test.cpp -- the security table loaded from a real registry file, and the allow/deny
// evaluation of documents and special functions for clients with and without host names.
#include <functional>

#include "access_fixture.h"

namespace {

using namespace access_test;

using AccessTest = AccessFixture;

TEST_F(AccessTest, LoadsRecordsInRegistryOrder) {
    add_path({"/private/docs",
              1,
              {"all", "10.0.0."},
              {"evil.example"},
              "Web Server",
              {"user ann", "group staff"}});
    add_path({"/", 0, {}, {}, "", {}});
    reg::Key odd;
    ASSERT_EQ(reg::create_key(basic_, "/odd\\*ALLOW", odd), reg::ERROR_SUCCESS); // list names ignore case
    reg::set_string(odd, "x", "192.168.");
    reg::Key odd_path;
    reg::open_key(basic_, "/odd", odd_path);
    reg::set_number(odd_path, "Order", 7, reg::REG_DWORD);
    ASSERT_TRUE(load()) << server_log();

    const auto& records = kestrel::security_records;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].path, "/");
    EXPECT_FALSE(records[0].has_realm);
    EXPECT_EQ(records[1].path, "/odd/");
    EXPECT_EQ(records[1].order, 7);
    EXPECT_EQ(records[1].allow, std::vector<std::string>{"192.168."});
    EXPECT_EQ(records[2].path, "/private/docs/");
    EXPECT_EQ(records[2].order, 1);
    EXPECT_EQ(records[2].allow, (std::vector<std::string>{"all", "10.0.0."}));
    EXPECT_EQ(records[2].deny, std::vector<std::string>{"evil.example"});
    EXPECT_EQ(records[2].auth_type, "Basic");
    EXPECT_EQ(records[2].realm, "Web Server");
    EXPECT_EQ(records[2].require, (std::vector<std::string>{"user ann", "group staff"}));

    kestrel::free_security_records();
    EXPECT_TRUE(kestrel::security_records.empty());
}

TEST_F(AccessTest, LoadFailuresStopTheLoadWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void(AccessTest&)> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"two realms",
         [](AccessTest& t) {
             t.add_path({"/private", 1, {"all"}, {}, "One", {"valid-user"}});
             reg::Key k;
             reg::create_key(t.basic_, "/private\\Two", k);
         },
         "Illegal multiple realms for path \"/private\". Correct the registry.\n"},
        {"no Order",
         [](AccessTest& t) {
             reg::Key k;
             reg::create_key(t.basic_, "/x", k);
         },
         "Missing registry data for \"Order\".\n"},
        {"Order as a string",
         [](AccessTest& t) {
             reg::Key k;
             reg::create_key(t.basic_, "/x", k);
             reg::set_string(k, "Order", "1");
         },
         "Wrong type of registry data for \"Order\".\n"},
        {"no DefaultRealm", [](AccessTest& t) { reg::delete_value(t.basic_, "DefaultRealm"); },
         "Bad or missing data \"DefaultRealm\" in registry.\n"},
        {"no Access\\Basic", [](AccessTest& t) { reg::delete_tree(t.root_, basic_path()); },
         "Registry data corrupted. Run setup utility.\nMissing key: "
         "SOFTWARE\\Arvel\\WebServer\\CurrentVersion\\Access\\Basic\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.arrange(*this);
        EXPECT_FALSE(load());
        EXPECT_NE(server_log().find(c.message), std::string::npos) << server_log();
    }
}

// 512 paths and 512 entries in a list load; one more of either stops the load.
TEST_F(AccessTest, RecordAndListMaximums) {
    for (int i = 0; i < 511; i++) {
        reg::Key k;
        reg::create_key(basic_, "/p" + std::to_string(i), k);
        reg::set_number(k, "Order", 0);
    }
    add_path({"/big", 0, std::vector<std::string>(512, "10."), {}, "", {}});
    ASSERT_TRUE(load()) << server_log();
    EXPECT_EQ(kestrel::security_records.size(), 512u);
    EXPECT_EQ(kestrel::security_records.front().path, "/big/"); // alphabetical: before /p0 ... /p510
    EXPECT_EQ(kestrel::security_records.front().allow.size(), 512u);

    reg::Key allow;
    ASSERT_EQ(reg::open_key(basic_, "/big\\*allow", allow), reg::ERROR_SUCCESS);
    reg::set_string(allow, "0513", "10.");
    EXPECT_FALSE(load());
    EXPECT_NE(server_log().find("Exceeded security list maximum for path \"/big\".\n"), std::string::npos);

    reg::delete_value(allow, "0513");
    reg::Key extra;
    reg::create_key(basic_, "/q", extra);
    reg::set_number(extra, "Order", 0);
    EXPECT_FALSE(load());
    EXPECT_NE(server_log().find("Exceeded security record maximum.\n"), std::string::npos);
}

// One record on "/", crossed with orders, lists and clients.
TEST_F(AccessTest, OrderListsAndClientsDecide) {
    struct Case {
        uint32_t order;
        std::vector<std::string> allow, deny;
        const char* name; // "" when the client has no host name
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        // Nothing matches: the path stays allowed.
        {0, {}, {}, "", "10.1.1.1", true},
        {1, {"10.2."}, {"10.3."}, "", "10.1.1.1", true},
        // "all" in both lists: the list applied last wins.
        {1, {"all"}, {"all"}, "", "10.1.1.1", false},
        {0, {"all"}, {"all"}, "", "10.1.1.1", true},
        // An order other than 0 and 1 evaluates like deny,allow.
        {5, {"all"}, {"all"}, "", "10.1.1.1", true},
        // "all" is case sensitive: "ALL" is tried as a name and an address.
        {0, {}, {"ALL"}, "host.example.com", "10.1.1.1", true},
        // Host-name suffixes, case significant.
        {0, {"example.com"}, {"all"}, "www.example.com", "10.1.1.1", true},
        {0, {"EXAMPLE.COM"}, {"all"}, "www.example.com", "10.1.1.1", false},
        {0, {"www.example.com.au"}, {"all"}, "example.com.au", "10.1.1.1", false},
        {1, {"all"}, {".evil.org"}, "x.evil.org", "10.1.1.1", false},
        // Host-name wildcards match the whole name.
        {0, {"*.example.com"}, {"all"}, "a.example.com", "10.1.1.1", true},
        {0, {"?.example.com"}, {"all"}, "ab.example.com", "10.1.1.1", false},
        {0, {"*.example"}, {"all"}, "a.example.com", "10.1.1.1", false},
        // Without a host name, or one beginning with a digit, only the address is tried.
        {0, {"example.com"}, {"all"}, "", "10.1.1.1", false},
        {0, {"1.example.com"}, {"all"}, "1.example.com", "10.1.1.1", false},
        {0, {"10.1."}, {"all"}, "9host.example.com", "10.1.1.1", true},
        // Address prefixes: with the final dot a whole part, without it any address that begins so.
        {0, {"192.168.1."}, {"all"}, "", "192.168.1.20", true},
        {0, {"192.168.1."}, {"all"}, "", "192.168.10.5", false},
        {0, {"192.168.1"}, {"all"}, "", "192.168.10.5", true},
        // Address wildcards must match the whole address.
        {0, {"192.168.*.7"}, {"all"}, "", "192.168.44.7", true},
        {0, {"192.168.*.7"}, {"all"}, "", "192.168.44.70", false},
        {1, {"all"}, {"10.?.1.1"}, "", "10.1.1.1", false},
        // A name entry is also tried as an address, and the other way round.
        {0, {"127.0.0."}, {"all"}, "localhost", "127.0.0.1", true},
        // The first matching entry ends the list; later entries do not undo it.
        {0, {"nomatch.org", "10.1.1.1", "zzz"}, {"all"}, "host.example.com", "10.1.1.1", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index++));
        TearDown();
        SetUp();
        add_path({"/", c.order, c.allow, c.deny, "", {}});
        ASSERT_TRUE(load());
        set_client(c.name, c.address);
        EXPECT_EQ(allowed("/docs/a.html"), c.allowed);
    }
}

TEST_F(AccessTest, EveryMatchingPathIsAppliedFromShallowToDeep) {
    add_path({"/", 1, {"all"}, {"all"}, "", {}});        // denies everyone
    add_path({"/public", 0, {"all"}, {}, "", {}});       // admits everyone again below /public/
    add_path({"/public/inner", 1, {}, {"all"}, "", {}}); // and denies below /public/inner/
    ASSERT_TRUE(load());

    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"/index.html", false},
        {"/public/a.html", true},
        {"/PUBLIC/A.HTML", true}, // document paths compare without regard to case
        {"/public/", true},
        {"/public", true}, // a file of the record's own name is covered too
        {"/publicity.html", false},
        {"/public/inner/x.html", false},
        {"/public/innerx.html", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.url), c.allowed) << c.url;
}

// A record names a directory, and also the single document or program of that name.
TEST_F(AccessTest, RecordForAFileProtectsThatFile) {
    add_path({"/secret.html", 1, {}, {"all"}, "", {}});
    add_path({"/cgi-bin/admin", 1, {}, {"all"}, "", {}});
    ASSERT_TRUE(load());
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"/secret.html", false},   {"/SECRET.HTML", false},       {"/secret.htm", true},
        {"/secret.html5", true},   {"/cgi-bin/admin", false},     {"/cgi-bin/admin/", false},
        {"/cgi-bin/admin2", true}, {"/cgi-bin/administer", true}, {"/cgi-bin/", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.url), c.allowed) << c.url;
}

TEST_F(AccessTest, RealmOfTheLastRecordIsSetOnTheTransaction) {
    add_path({"/", 0, {}, {}, "Outer", {}});
    add_path({"/inner", 0, {}, {}, "Inner", {}});
    ASSERT_TRUE(load());
    EXPECT_TRUE(allowed("/inner/a.html"));
    ASSERT_NE(tcb_->realm, nullptr);
    EXPECT_STREQ(tcb_->realm, "Inner");
    EXPECT_STREQ(tcb_->auth_type, "Basic");
    EXPECT_TRUE(allowed("/a.html"));
    EXPECT_STREQ(tcb_->realm, "Outer");
}

TEST_F(AccessTest, SpecialFunctionsNeedARecordThatAdmitsTheClient) {
    add_path({"/~stats", 0, {"127.0.0.1"}, {"all"}, "", {}});
    add_path({"/~imagemap", 1, {"all"}, {}, "", {}});
    add_path({"/~zero-ctrs", 0, {"*.example.com"}, {"all"}, "", {}});
    ASSERT_TRUE(load());

    struct Case {
        const char* name;
        const char* client_name;
        const char* address;
        bool allowed;
    } cases[] = {
        {"/~stats", "", "127.0.0.1", true},
        {"/~stats", "", "10.0.0.1", false},
        {"/~imagemap/", "", "10.0.0.1", true}, // a trailing "/" on the name is not compared
        {"/~imagemap", "", "10.0.0.1", true},
        {"/~Stats", "", "127.0.0.1", false},     // case matters: no record begins with "/~Stats"
        {"/~cycle-acc", "", "127.0.0.1", false}, // no record: refused
        {"/~zero-ctrs", "a.example.com", "10.0.0.1", true},
        {"/~zero-ctrs", "", "10.0.0.1", false},
    };
    for (const auto& c : cases) {
        set_client(c.client_name, c.address);
        EXPECT_EQ(special_allowed(c.name), c.allowed) << c.name << " from " << c.address;
    }
}

// A fresh installation shows the statistics and takes the control URLs from this machine only.
TEST_F(AccessTest, ShippedSeedAdmitsTheLocalMachineToSpecialFunctions) {
    std::string command = std::string("'") + PORTICO_REG_BINARY + "' import '" + SEED_FILE +
                          "' --under 'SOFTWARE\\Arvel' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_TRUE(load()) << server_log();
    struct Case {
        const char* name;
        const char* address;
        bool allowed;
    } cases[] = {
        {"/~stats", "127.0.0.1", true},       {"/~stats", "192.0.2.7", false},
        {"/~cycle-acc", "127.0.0.1", true},   {"/~cycle-err", "192.0.2.7", false},
        {"/~cycle-both", "192.0.2.7", false}, {"/~zero-ctrs", "192.0.2.7", false},
        {"/~zero-ctrs", "127.0.0.1", true},   {"/~imagemap", "192.0.2.7", true},
    };
    for (const auto& c : cases) {
        set_client("", c.address);
        EXPECT_EQ(special_allowed(c.name), c.allowed) << c.name << " from " << c.address;
    }
    EXPECT_TRUE(allowed("/index.html"));
}

TEST_F(AccessTest, WithoutRecordsDocumentsAreAllowedAndSpecialFunctionsRefused) {
    ASSERT_TRUE(load());
    EXPECT_TRUE(allowed("/"));
    EXPECT_TRUE(allowed("/any/thing.html"));
    EXPECT_FALSE(special_allowed("/~stats"));
}

TEST_F(AccessTest, TracesNameTheDecisionAndEscapeTheRequestPath) {
    add_path({"/", 1, {"10."}, {"all"}, "", {}});
    ASSERT_TRUE(load());
    set_client("", "10.0.0.9");
    EXPECT_FALSE(allowed("/a\r\nFORGED LINE"));
    std::string log = server_log();
    EXPECT_NE(log.find("ACC-CHK: Path = \"/a\\x0d\\x0aFORGED LINE\"\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\nFORGED"), std::string::npos);
    EXPECT_NE(log.find("  => Found ACE for \"/\"\n  Check access to / --\n  type=Basic  realm=(none)  "
                       "order=allow,deny\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  allow 10.?\n     10.0.0.9 in 10.?\n    yes.\n  deny all?\n    of course.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("  Access is DENIED at this level.\nACCESS DENIED.\n"), std::string::npos) << log;
}

} // namespace
