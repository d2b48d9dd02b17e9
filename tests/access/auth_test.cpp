// auth_test.cpp -- Basic authentication of protected paths: the Authorization header, users and
// groups read from a real registry file, require lines, the challenge, and the external library.
#include <atomic>
#include <thread>

#include "access_fixture.h"
#include "crypt_des.h"

namespace {

using namespace access_test;

// Adds three users and two groups to the Web Server realm on top of the fixture. ann's and carl's
// stored values are DES crypt hashes; bob's is empty.
class AuthTest : public AccessFixture {
  public:
    void SetUp() override {
        AccessFixture::SetUp();
        add_user("Web Server", "ann", portico::crypt_des("secret", "aZ"));
        add_user("Web Server", "bob", "");
        add_user("Web Server", "carl", portico::crypt_des("password", "Q."));
        // Users holds all three names and staff only ann, so group checks can tell ann from bob
        // and carl.
        add_group("Web Server", "Users", {"ann", "bob", "carl"});
        add_group("Web Server", "staff", {"ann"});
    }

    // Protects /private with the given require lines in "Web Server" (or `realm`).
    void protect(const std::vector<std::string>& require, const std::string& realm = "Web Server") {
        // The /private record allows every client and holds the realm with its require lines. The
        // table is then loaded, and a failed load stops the test with the server log attached.
        add_path({"/private", 1, {"all"}, {}, realm, require});
        ASSERT_TRUE(load()) << server_log();
    }
};

// Returns "Basic " followed by standard base64 with "=" padding. For example "ann" is 0x616e6e,
// whose six-bit groups 24, 22, 57 and 46 give "YW5u". Empty credentials give just "Basic ".
std::string basic(const std::string& credentials) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Each full three-byte group gives four characters; the loop stops when fewer than three bytes
    // remain.
    for (; i + 2 < credentials.size(); i += 3) {
        uint32_t v = static_cast<uint8_t>(credentials[i]) << 16 |
                     static_cast<uint8_t>(credentials[i + 1]) << 8 | static_cast<uint8_t>(credentials[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += alphabet[(v >> k) & 63];
    }
    // One leftover byte gives two characters and "==". Two bytes, for example "an" as 0x616e00,
    // give groups 24, 22 and 56, so "YW4=".
    if (i + 1 == credentials.size()) {
        uint32_t v = static_cast<uint8_t>(credentials[i]) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == credentials.size()) {
        uint32_t v = static_cast<uint8_t>(credentials[i]) << 16 | static_cast<uint8_t>(credentials[i + 1])
                                                                      << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += "=";
    }
    return "Basic " + out;
}

// set_authorization clears user_name and password before decoding, so a header that yields nothing
// must leave both empty.
TEST_F(AuthTest, DecodesTheAuthorizationHeader) {
    struct Case {
        std::string header;
        const char* user;
        const char* password;
    } cases[] = {
        {basic("ann:secret"), "ann", "secret"},
        {basic("ann"), "ann", ""},                // no ":": all of it is the user name
        {basic("ann:se:cret"), "ann", "se:cret"}, // the password is everything after the first ":"
        {basic(":secret"), "", "secret"},
        {"Digest " + basic("ann:x").substr(6), "", ""}, // only the Basic scheme carries credentials
        {"Negotiate " + basic("ann:x").substr(6), "", ""},
        {"basic " + basic("ann:x").substr(6), "ann", "x"}, // in any letter case
        {"  Basic \t" + basic("ann:x").substr(6) + "  trailing", "ann", "x"},
        {"Basic", "", ""},
        {"Basic !!!!", "", ""}, // decoding stops at the first character outside the alphabet
    };
    for (const auto& c : cases) {
        // Each case replaces the previous header on the same TCB.
        set_authorization(c.header);
        EXPECT_STREQ(tcb_->user_name, c.user) << c.header;
        EXPECT_STREQ(tcb_->password, c.password) << c.header;
    }
}

TEST_F(AuthTest, CredentialsLongerThanTheFieldsAreCut) {
    // The longest header value the request handling stores: 1023 characters.
    std::string name(2000, 'n');
    // A 1023-character prefix decodes to more than 760 bytes, all taken from the 2000-character
    // name. The user name field must therefore hold only n's, more than 700 of them, and still end
    // within its size.
    std::string header = basic(name + ":" + std::string(2000, 'p')).substr(0, 1023);
    set_authorization(header);
    EXPECT_LT(strnlen(tcb_->user_name, sizeof tcb_->user_name), sizeof tcb_->user_name);
    EXPECT_EQ(std::string(tcb_->user_name), std::string(strlen(tcb_->user_name), 'n'));
    EXPECT_GT(strlen(tcb_->user_name), 700u);
}

TEST_F(AuthTest, RequireLinesAndCredentialsDecide) {
    struct Case {
        std::vector<std::string> require;
        std::string authorization; // "" for none
        int status;                // 0 granted
    };
    // Status 0 means granted. carl's cases rely on DES crypt using only the first eight password
    // characters: "password-and-more" matches and the seven-character "passwor" does not. The last
    // case shows that a line after a granting one is never parsed, so "bogus" there causes no 500.
    const Case cases[] = {
        {{"valid-user"}, basic("ann:secret"), 0},
        {{"valid-user extra words"}, basic("ann:secret"), 0},
        {{"valid-user"}, basic("ann:Secret"), 401},           // password mismatch
        {{"valid-user"}, "", 401},                            // no Authorization
        {{"valid-user"}, basic(":secret"), 401},              // empty user name
        {{"valid-user"}, basic("zed:secret"), 401},           // unknown user
        {{"valid-user"}, basic("bob:anything"), 0},           // empty stored hash: any password
        {{"valid-user"}, basic("bob"), 0},                    // ... or none
        {{"valid-user"}, basic("carl:password-and-more"), 0}, // only 8 characters count
        {{"valid-user"}, basic("carl:passwor"), 401},
        {{"user ann"}, basic("ann:secret"), 0},
        {{"user bob ann"}, basic("ann:secret"), 0},
        {{"user Ann"}, basic("ann:secret"), 401}, // names compare with case
        {{"user ann"}, basic("ANN:secret"), 401}, // the registry finds ANN, the line does not
        {{"user"}, basic("ann:secret"), 401},     // no names: grants nothing
        {{"user", "user ann"}, basic("ann:secret"), 0},
        {{"user bob", "valid-user"}, basic("ann:secret"), 0},
        {{"group staff"}, basic("ann:secret"), 0},
        {{"group staff"}, basic("bob:x"), 401},
        {{"group Users staff"}, basic("bob:x"), 0},
        {{"group nosuch"}, basic("ann:secret"), 500}, // a missing group is a broken registry
        {{"Valid-User"}, basic("ann:secret"), 500},   // unknown keyword
        {{""}, basic("ann:secret"), 500},
        {{"user bob", "bogus"}, basic("ann:secret"), 500},
        {{"valid-user", "bogus"}, basic("ann:secret"), 0}, // lines after a grant are not read
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index++) + ": " + c.authorization);
        // Tearing down and setting up again gives each case a fresh registry file, security table
        // and TCB, so require lines from earlier cases cannot remain.
        TearDown();
        SetUp();
        protect(c.require);
        set_authorization(c.authorization);
        EXPECT_EQ(outcome("/private/a.html"), c.status);
        // /public.html has no record, so it is granted whatever credentials the case sends.
        EXPECT_EQ(outcome("/public.html"), 0); // unprotected paths never ask
    }
}

TEST_F(AuthTest, ChallengeNamesTheRealm) {
    protect({"valid-user"});
    set_authorization(basic("ann:wrong"));
    // The challenge is written to the client end of the socket pair, so the test reads it from the
    // peer end.
    EXPECT_EQ(outcome("/private/"), 401);
    std::string reply = client_received();
    EXPECT_NE(reply.find("WWW-Authenticate: Basic realm=\"Web Server\"\r\n"), std::string::npos) << reply;
}

TEST_F(AuthTest, MissingRealmIsChallenged) {
    // Ghost has no key under Authentication\Basic; the check still answers 401 with a challenge
    // naming Ghost, not a 500.
    protect({"valid-user"}, "Ghost");
    set_authorization(basic("ann:secret"));
    EXPECT_EQ(outcome("/private/a.html"), 401);
    EXPECT_NE(client_received().find("Basic realm=\"Ghost\""), std::string::npos);
}

TEST_F(AuthTest, UsersAndPasswordsAreReadOnEveryCheck) {
    protect({"user ann"});
    set_authorization(basic("ann:secret"));
    EXPECT_EQ(outcome("/private/a.html"), 0);
    // Overwrites ann's value with a hash of "changed" after the load. The next check must use it
    // without any reload, since users are read from the registry on each check.
    add_user("Web Server", "ann", portico::crypt_des("changed", "xy"));
    EXPECT_EQ(outcome("/private/a.html"), 401);
    set_authorization(basic("ann:changed"));
    EXPECT_EQ(outcome("/private/a.html"), 0);
}

TEST_F(AuthTest, SpecialFunctionsAuthenticateToo) {
    // Special functions use the same require handling: ann, a staff member, passes, and bob is
    // refused with status 401 in the TCB.
    add_path({"/~stats", 1, {"all"}, {}, "Web Server", {"group staff"}});
    ASSERT_TRUE(load());
    set_authorization(basic("ann:secret"));
    EXPECT_NO_THROW(kestrel::check_special_access("/~stats", tcb_.get()));
    set_authorization(basic("bob:x"));
    EXPECT_THROW(kestrel::check_special_access("/~stats", tcb_.get()), Failure);
    EXPECT_EQ(tcb_->status, 401);
}

TEST_F(AuthTest, ExternalLibraryReplacesThePasswordCheckOnly) {
    set_ext_auth(EXTAUTH_TEST_LIBRARY, "accept_everyone");
    // The enable line must already be in the server log, because protect loads the external
    // library together with the table.
    protect({"user ann", "group staff"});
    EXPECT_NE(server_log().find("External Authentication DLL " EXTAUTH_TEST_LIBRARY
                                " (accept_everyone) enabled.\n"),
              std::string::npos);

    set_authorization(basic("ann:not-her-password"));
    EXPECT_EQ(outcome("/private/a.html"), 0);
    // An empty Authorization header is still refused even though the library accepts everyone.
    set_authorization(basic("nobody:x")); // accepted by the library, but no require line names nobody
    EXPECT_EQ(outcome("/private/a.html"), 401);
    set_authorization("");
    EXPECT_EQ(outcome("/private/a.html"), 401);
}

TEST_F(AuthTest, ExternalLibraryRefusesWithItsOwnStatusAndText) {
    // accept_by_password admits the "anyone:sesame" credentials and refuses ann. The library's own
    // refusal status, 403, reaches the client instead of 401.
    set_ext_auth(EXTAUTH_TEST_LIBRARY, "accept_by_password");
    protect({"valid-user"});
    set_authorization(basic("anyone:sesame"));
    EXPECT_EQ(outcome("/private/a.html"), 0);
    set_authorization(basic("ann:secret"));
    EXPECT_EQ(outcome("/private/a.html"), 403);
    EXPECT_NE(client_received().find("403"), std::string::npos);
}

TEST_F(AuthTest, ExternalLibraryWithoutItsEntryLeavesBasicInForce) {
    struct Case {
        std::string library;
        std::string entry;
    } cases[] = {
        {EXTAUTH_TEST_LIBRARY, "no_such_entry"},
        {EXTAUTH_TEST_LIBRARY, ""},
        {"/nonexistent/library.so", "accept_everyone"},
    };
    // A missing entry name, an empty one and a library file that does not exist must each leave no
    // entry loaded and no enable line. Basic's own password check then still refuses a wrong
    // password.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library + " " + c.entry);
        TearDown();
        SetUp();
        set_ext_auth(c.library, c.entry);
        protect({"valid-user"});
        EXPECT_EQ(kestrel::external_auth_entry(), nullptr);
        EXPECT_EQ(server_log().find("External Authentication DLL"), std::string::npos);
        set_authorization(basic("ann:wrong"));
        EXPECT_EQ(outcome("/private/a.html"), 401);
    }
}

TEST_F(AuthTest, UnloadForgetsTheLibrary) {
    set_ext_auth(EXTAUTH_TEST_LIBRARY, "accept_everyone");
    protect({"valid-user"});
    EXPECT_NE(kestrel::external_auth_entry(), nullptr);
    // Unloading must clear the entry.
    kestrel::unload_external_auth();
    EXPECT_EQ(kestrel::external_auth_entry(), nullptr);
    // The settings are cleared before loading again, so the null entry after load comes from empty
    // ExtAuthDLL and ExtAuthEntry values.
    set_ext_auth("", "");
    ASSERT_TRUE(load());
    EXPECT_EQ(kestrel::external_auth_entry(), nullptr);
}

TEST_F(AuthTest, ConcurrentChecksReadTheRegistryEachOnTheirOwn) {
    protect({"group staff"});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads each run 25 group checks on their own TCB and socket pair. Any check whose
    // grant does not match staff membership is counted in wrong, which must stay at zero.
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            auto tcb = std::make_unique<TCB>();
            int pair[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
                wrong++;
                return;
            }
            tcb->socket = pair[0];
            tcb->out_ptr = tcb->out_buf;
            tcb->out_left = sizeof tcb->out_buf;
            // Each thread reads the fixture's client address string but does not change it.
            tcb->client_address = client_address_.data();
            tcb->client_host = tcb->client_address;
            for (int i = 0; i < 25; i++) {
                // Even threads are ann (a staff member), odd ones bob (who is not).
                bool member = (t + i) % 2 == 0;
                std::snprintf(tcb->authorization, sizeof tcb->authorization, "%s",
                              basic(member ? "ann:secret" : "bob:x").c_str());
                kestrel::decode_authorization(tcb.get());
                bool granted = true;
                try {
                    kestrel::check_url_access("/private/x.html", tcb.get());
                } catch (const Failure&) {
                    granted = false;
                }
                if (granted != member) wrong++;
                // Reading the peer end after each check keeps reply pages from piling up in the
                // pair's buffer across the 25 rounds.
                char drain[4096];
                while (recv(pair[1], drain, sizeof drain, MSG_DONTWAIT) > 0) {
                }
            }
            close(pair[0]);
            close(pair[1]);
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
