// ssh_server.h -- a real OpenSSH server on a loopback port for the remote registry tests.
//
// Each server gets its own directory with a fresh host key, a client key authorized for the user running
// the tests, an sshd_config (StrictModes off: the keys live in /tmp) and an ssh_config that trusts that
// host key alone. remote_shell() is a wrapper that runs `ssh -F <that config>` with the arguments it is
// given, for PORTICO_REMOTE_SHELL: the production command line stays as it is. A server that cannot be
// started throws, so that a test that needs one fails rather than skips.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace sshtest {

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs a command through /bin/sh; throws when it fails.
inline void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

class SshServer {
  public:
    SshServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sshd-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        chmod(dir_.c_str(), 0755);
        shell("ssh-keygen -q -t ed25519 -N '' -f " + file("host_key") + " -C test-host");
        shell("ssh-keygen -q -t ed25519 -N '' -f " + file("client_key") + " -C test-client");
        shell("ssh-keygen -q -t ed25519 -N '' -f " + file("stranger_key") + " -C not-authorized");
        std::filesystem::copy_file(file("client_key.pub"), file("authorized_keys"));
        // sshd started by root keeps its privilege-separated children in this directory; the system's
        // service makes it at boot, a fresh container has none.
        if (geteuid() == 0) mkdir("/run/sshd", 0755);
        if (const passwd* pw = getpwuid(geteuid())) user_ = pw->pw_name;

        std::string log;
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = free_port();
            write_configs();
            if (start(log)) return;
        }
        throw std::runtime_error("sshd did not start: " + log);
    }

    ~SshServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    uint16_t port() const { return port_; }
    const std::string& user() const { return user_; }
    // The machine name that reaches this server.
    std::string machine() const { return "127.0.0.1:" + std::to_string(port_); }
    // A PORTICO_REMOTE_SHELL for this server.
    std::string remote_shell() const { return file("ssh"); }
    // The same, presenting a key the server does not know.
    std::string stranger_shell() const { return file("ssh-stranger"); }
    // The same, writing its process id to pid_file() before it becomes ssh.
    std::string recording_shell() const { return file("ssh-recording"); }
    std::string pid_file() const { return file("ssh.pid"); }

  private:
    static uint16_t free_port() {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            throw std::runtime_error("no free port");
        close(fd);
        return ntohs(addr.sin_port);
    }

    void write_configs() {
        std::ofstream(file("sshd_config")) << "Port " << port_ << "\n"
                                           << "ListenAddress 127.0.0.1\n"
                                           << "HostKey " << file("host_key") << "\n"
                                           << "AuthorizedKeysFile " << file("authorized_keys") << "\n"
                                           << "PidFile " << file("sshd.pid") << "\n"
                                           << "StrictModes no\n"
                                           << "PubkeyAuthentication yes\n"
                                           << "PasswordAuthentication no\n"
                                           << "KbdInteractiveAuthentication no\n"
                                           << "UsePAM no\n"
                                           << "PermitRootLogin prohibit-password\n"
                                           << "MaxStartups 50\n"
                                           << "LogLevel INFO\n";
        std::string host_pub = slurp(file("host_key.pub"));
        std::ofstream(file("known_hosts")) << "[127.0.0.1]:" << port_ << " " << host_pub;
        std::ofstream(file("ssh_config")) << "Host *\n"
                                          << "  User " << user_ << "\n"
                                          << "  UserKnownHostsFile " << file("known_hosts") << "\n"
                                          << "  GlobalKnownHostsFile /dev/null\n"
                                          << "  StrictHostKeyChecking yes\n"
                                          << "  IdentitiesOnly yes\n"
                                          << "  LogLevel ERROR\n";
        auto wrapper = [&](const std::string& name, const std::string& key, const std::string& before) {
            std::ofstream(file(name))
                << "#!/bin/sh\n"
                << before << "exec ssh -F " << file("ssh_config") << " -i " << file(key) << " \"$@\"\n";
            chmod(file(name).c_str(), 0755);
        };
        wrapper("ssh", "client_key", "");
        wrapper("ssh-stranger", "stranger_key", "");
        wrapper("ssh-recording", "client_key", "echo $$ > " + file("ssh.pid") + "\n");
    }

    // Starts sshd and waits until it accepts connections; false (with its log) when it ends first.
    bool start(std::string& log) {
        std::string config = file("sshd_config"), log_file = file("sshd.log");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            freopen("/dev/null", "r", stdin);
            freopen(log_file.c_str(), "w", stderr);
            execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-e", "-f", config.c_str(),
                  static_cast<char*>(nullptr));
            std::perror("/usr/sbin/sshd");
            _exit(127);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                log = slurp(log_file);
                return false;
            }
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(port_);
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
            close(fd);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        log = "no answer on port " + std::to_string(port_) + "; " + slurp(log_file);
        return false;
    }

    std::filesystem::path dir_;
    std::string user_ = "root";
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

} // namespace sshtest
