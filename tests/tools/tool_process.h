// tool_process.h -- runs a program as a real child process and collects its output, for the tool tests.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

// The current environment, copied by run before the child is started.
extern char** environ;

namespace tooltest {

// A fresh directory for one test, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of
        // pattern.
        std::string pattern = (std::filesystem::temp_directory_path() / "tool-test-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that two objects never remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened yields an empty string rather than an exception.
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

struct Result {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs args[0] with the process environment changed by `env` (an empty value removes a variable);
// standard input is /dev/null, standard output and error go to files in `scratch`.
inline Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                  const TempDir& scratch) {
    // The environment goes into a map, so a repeated name keeps its last value and the strings are
    // passed to the child in sorted order.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        // An empty value means removal, so run cannot give a variable an empty value.
        if (v.empty())
            vars.erase(k);
        else
            vars[k] = v;
    }
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : vars)
        env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    // argv and envp are built before fork, so the child only opens, duplicates descriptors and
    // calls execve.
    std::vector<std::string> arg_copy = args;
    for (auto& a : arg_copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string out_path = scratch.file(".stdout"), err_path = scratch.file(".stderr");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 means a redirection file could not be opened; 127 means execve failed. execve does
        // not search PATH, so args[0] must be a path.
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Result r;
    // A child killed by a signal reports 128 plus the signal number, so code stays -1 only if no
    // result was set.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

} // namespace tooltest
