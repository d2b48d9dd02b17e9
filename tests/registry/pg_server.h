// pg_server.h -- a real PostgreSQL server for the tests of the registry on a database.
//
// Each PgServer is its own cluster (initdb) in a temporary directory, listening on a Unix socket in that
// directory only, with trust authentication for the user "portico". PostgreSQL refuses to run as root:
// a test run by root runs initdb, pg_ctl and the server as the unprivileged user "nobody" (setpriv), in a
// directory handed to that user; anyone else runs them as themselves. A server that cannot be started
// throws, so that a test that needs one fails rather than skips.
#pragma once

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace pgtest {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class PgServer {
  public:
    static constexpr const char* BIN = "/usr/lib/postgresql/15/bin/";

    PgServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pg-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("nobody");
            if (!pw) throw std::runtime_error("no user \"nobody\" to run PostgreSQL as");
            if (chown(dir_.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                throw std::runtime_error("cannot hand " + dir_ + " to nobody");
            as_user_ = "setpriv --reuid=" + std::to_string(pw->pw_uid) +
                       " --regid=" + std::to_string(pw->pw_gid) + " --clear-groups -- env HOME=" + dir_ + " ";
        }
        std::string init = as_user_ + BIN + "initdb -D " + data() +
                           " -U portico -A trust --no-sync --locale=C -E UTF8 > " + dir_ + "/initdb.log 2>&1";
        if (std::system(init.c_str()) != 0)
            throw std::runtime_error("initdb failed: " + slurp(dir_ + "/initdb.log"));
        if (!start()) throw std::runtime_error("PostgreSQL did not start: " + log());
    }

    ~PgServer() {
        stop();
        std::error_code ec;
        if (!std::getenv("PORTICO_KEEP_PG")) std::filesystem::remove_all(dir_, ec);
    }

    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Starts (again) and waits until it takes connections.
    bool start() {
        std::string cmd =
            as_user_ + BIN + "pg_ctl -D " + data() + " -l " + dir_ + "/server.log -w -t 60 -o \"-k " + dir_ +
            " -c listen_addresses='' -c fsync=off -c max_connections=40\" start > /dev/null 2>&1";
        running_ = std::system(cmd.c_str()) == 0;
        return running_;
    }

    // Stops at once, ending every session.
    void stop() {
        if (!running_) return;
        std::string cmd = as_user_ + BIN + "pg_ctl -D " + data() + " -m fast -w -t 60 stop > /dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) running_ = false;
    }

    // The URI of database `name` (made by create_database).
    std::string uri(const std::string& name = "postgres") const {
        return "postgresql:///" + name + "?host=" + dir_ + "&user=portico";
    }

    // Makes an empty database and gives its URI.
    std::string create_database(const std::string& name) {
        psql("postgres", "CREATE DATABASE " + name);
        return uri(name);
    }

    // Runs SQL through psql on database `db`; throws when it fails.
    void psql(const std::string& db, const std::string& sql) const {
        std::string out = dir_ + "/psql.out";
        std::string cmd = std::string("/usr/lib/postgresql/15/bin/psql -X -q -v ON_ERROR_STOP=1 -h ") + dir_ +
                          " -U portico -d " + db + " -c \"" + sql + "\" > " + out + " 2>&1";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("psql failed: " + sql + ": " + slurp(out));
    }

    std::string log() const { return slurp(dir_ + "/server.log"); }
    std::string directory() const { return dir_; }

  private:
    std::string data() const { return dir_ + "/data"; }

    std::string dir_;
    std::string as_user_;
    bool running_ = false;
};

} // namespace pgtest
