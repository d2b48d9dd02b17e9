// access_fixture.h -- a registry file of its own, protected paths, realms with users and groups, and a
// client TCB whose socket is one end of a socket pair, for the tests of the access check and of
// authentication inside the server library.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "access/access.h"
#include "access/security.h"
#include "config.h"
#include "failure.h"
#include "registry.h"
#include "serverlog.h"

namespace access_test {

namespace reg = portico::registry;
namespace fs = std::filesystem;
using kestrel::Failure;

struct ProtectedPath {
    std::string path;
    uint32_t order;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::string realm; // empty: no realm sub-key
    std::vector<std::string> require;
};

class AccessFixture : public ::testing::Test {
  public:
    void SetUp() override {
        char pattern[] = "/tmp/portico-access-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        std::string file = (dir_ / "registry.db").string();
        setenv("PORTICO_REGISTRY", file.c_str(), 1);
        ASSERT_EQ(reg::open_registry_file(file, root_), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(root_, basic_path(), basic_), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(basic_, "DefaultRealm", "Web Server"), reg::ERROR_SUCCESS);
        ASSERT_TRUE(kestrel::open_server_log((dir_ / "server.log").c_str(), false));
        kestrel::trace_flags = kestrel::TRACE_ACCESS;
        reg::Key authentication;
        ASSERT_EQ(reg::create_key(root_, authentication_path(), authentication), reg::ERROR_SUCCESS);
        reg::set_string(authentication, "ExtAuthDLL", "");
        reg::set_string(authentication, "ExtAuthEntry", "");
        tcb_ = std::make_unique<TCB>();
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        tcb_->socket = pair[0];
        peer_ = pair[1];
        tcb_->out_ptr = tcb_->out_buf;
        tcb_->out_left = sizeof tcb_->out_buf;
        tcb_->content_length = -1;
        set_client("", "127.0.0.1");
    }

    void TearDown() override {
        kestrel::unload_external_auth();
        kestrel::free_security_records();
        kestrel::close_server_log();
        if (tcb_ && tcb_->socket >= 0) close(tcb_->socket);
        if (peer_ >= 0) close(peer_);
        peer_ = -1;
        kestrel::trace_flags = 0;
        basic_.close();
        root_.close();
        fs::remove_all(dir_);
    }

    static std::string basic_path() { return std::string(kestrel::SERVER_KEY) + "\\Access\\Basic"; }
    static std::string authentication_path() { return std::string(kestrel::SERVER_KEY) + "\\Authentication"; }
    static std::string realm_path(const std::string& realm) {
        return authentication_path() + "\\Basic\\" + realm;
    }

    // A user of a realm with a stored hash ("" for none); the realm's Users key is created with it.
    void add_user(const std::string& realm, const std::string& name, const std::string& stored) {
        reg::Key users;
        ASSERT_EQ(reg::create_key(root_, realm_path(realm) + "\\Users", users), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(users, name, stored), reg::ERROR_SUCCESS);
    }

    void add_group(const std::string& realm, const std::string& group,
                   const std::vector<std::string>& members) {
        reg::Key key;
        ASSERT_EQ(reg::create_key(root_, realm_path(realm) + "\\Groups\\" + group, key), reg::ERROR_SUCCESS);
        for (const auto& member : members)
            reg::set_string(key, member, "");
    }

    void set_ext_auth(const std::string& library, const std::string& entry) {
        reg::Key authentication;
        ASSERT_EQ(reg::open_key(root_, authentication_path(), authentication), reg::ERROR_SUCCESS);
        reg::set_string(authentication, "ExtAuthDLL", library);
        reg::set_string(authentication, "ExtAuthEntry", entry);
    }

    // The Authorization header value as the request handling stores and decodes it.
    void set_authorization(const std::string& value) {
        std::snprintf(tcb_->authorization, sizeof tcb_->authorization, "%s", value.c_str());
        tcb_->user_name[0] = tcb_->password[0] = '\0';
        kestrel::decode_authorization(tcb_.get());
    }

    // The check of a protected URL: 0 when granted, else the status of the page that ended it.
    int outcome(const std::string& url) {
        tcb_->status = 0;
        try {
            kestrel::check_url_access(url, tcb_.get());
            EXPECT_NE(tcb_->access_result, 0) << url;
            return 0;
        } catch (const Failure&) {
            return tcb_->status;
        }
    }

    // What the server wrote to the client so far.
    std::string client_received() {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = recv(peer_, buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
            text.append(buffer, static_cast<size_t>(n));
        return text;
    }

    void add_path(const ProtectedPath& entry) {
        reg::Key path, list;
        ASSERT_EQ(reg::create_key(basic_, entry.path, path), reg::ERROR_SUCCESS);
        reg::set_number(path, "Order", entry.order);
        auto write_list = [&](const std::string& name, const std::vector<std::string>& values) {
            ASSERT_EQ(reg::create_key(path, name, list), reg::ERROR_SUCCESS);
            for (size_t i = 0; i < values.size(); i++) {
                char value_name[24];
                std::snprintf(value_name, sizeof value_name, "%04zu", i + 1);
                reg::set_string(list, value_name, values[i]);
            }
        };
        write_list("*allow", entry.allow);
        write_list("*deny", entry.deny);
        if (!entry.realm.empty()) write_list(entry.realm, entry.require);
    }

    // Loads the table and the external library; false when the load failed.
    bool load() {
        try {
            kestrel::load_security_records();
            kestrel::load_external_auth();
            return true;
        } catch (const Failure&) {
            return false;
        }
    }

    void set_client(const std::string& name, const std::string& address) {
        client_name_ = name;
        client_address_ = address;
        tcb_->client_name = client_name_.empty() ? nullptr : client_name_.data();
        tcb_->client_address = client_address_.data();
        tcb_->client_host = tcb_->client_name ? tcb_->client_name : tcb_->client_address;
    }

    // The document check of a URL path: true when allowed.
    bool allowed(const std::string& url) {
        tcb_->access_result = -1;
        kestrel::check_url_access(url, tcb_.get());
        EXPECT_NE(tcb_->access_result, -1);
        return tcb_->access_result != 0;
    }

    // The special-function check: true when granted, false when it ended the transaction.
    bool special_allowed(const char* name) {
        try {
            kestrel::check_special_access(name, tcb_.get());
            return true;
        } catch (const Failure&) {
            EXPECT_EQ(tcb_->access_result, 0);
            return false;
        }
    }

    std::string server_log() {
        std::ifstream in(dir_ / "server.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
    reg::Key root_, basic_;
    std::unique_ptr<TCB> tcb_;
    std::string client_name_, client_address_;
    int peer_ = -1;
};

} // namespace access_test
