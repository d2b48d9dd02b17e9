// sitefixture.h -- a scratch site for the index builder's tests: a temp dir with a registry file,
// document files, and a way to run the wordsift program on them.
#pragma once

#include "registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace wordsift_test {

namespace fs = std::filesystem;
namespace reg = portico::registry;

inline constexpr const char* SERVER_KEY = "SOFTWARE\\Arvel\\WebServer\\CurrentVersion";
inline constexpr const char* INDEXED_DIRS = "SOFTWARE\\Qor\\Wordsift\\CurrentVersion\\IndexedDirs";

struct RunResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SiteFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/wordsift-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(reg::open_registry_file(registry_file(), root_), reg::ERROR_SUCCESS);
    }
    void TearDown() override {
        root_.close();
        std::error_code ec;
        // Restore permissions a test took away so the whole tree can go.
        for (auto it = fs::recursive_directory_iterator(dir_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    std::string registry_file() const { return (dir_ / "registry.db").string(); }
    std::string path(const std::string& rel) const { return (dir_ / rel).string(); }

    void write(const std::string& rel, const std::string& content) {
        fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void mkdir(const std::string& rel) { fs::create_directories(dir_ / rel); }

    // The server key with ServerRoot, ServerName, TCP Port and the DocMap values in the given order.
    void server(const std::string& server_root, const std::string& name, uint32_t port,
                const std::vector<std::pair<std::string, std::string>>& docmap) {
        reg::Key key, map;
        ASSERT_EQ(reg::create_key(root_, SERVER_KEY, key), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(key, "ServerRoot", server_root), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_string(key, "ServerName", name), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::set_number(key, "TCP Port", port), reg::ERROR_SUCCESS);
        ASSERT_EQ(reg::create_key(key, "DocMap", map), reg::ERROR_SUCCESS);
        for (const auto& [url, directory] : docmap)
            ASSERT_EQ(reg::set_string(map, url, directory), reg::ERROR_SUCCESS);
    }

    // The remembered selection; the keys exist afterwards, empty when `names` is.
    void indexed_dirs(const std::vector<std::string>& names) {
        reg::Key key;
        ASSERT_EQ(reg::create_key(root_, INDEXED_DIRS, key), reg::ERROR_SUCCESS);
        for (const auto& n : names)
            ASSERT_EQ(reg::set_string(key, n, "i"), reg::ERROR_SUCCESS);
    }

    // The values of IndexedDirs as "name=data", in their order.
    std::vector<std::string> saved_dirs() {
        reg::Key key;
        std::vector<std::string> out;
        if (reg::open_key(root_, INDEXED_DIRS, key) != reg::ERROR_SUCCESS) return out;
        std::string name, data;
        uint32_t type = 0;
        for (uint32_t i = 0; reg::enum_value(key, i, name, type, data) == reg::ERROR_SUCCESS; ++i)
            out.push_back(name + "=" + data + (type == reg::REG_SZ ? "" : " (not REG_SZ)"));
        return out;
    }

    // Runs the wordsift program with the given arguments against this registry file.
    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("PORTICO_REGISTRY=", 0) != 0) env_text.emplace_back(*e);
        env_text.push_back("PORTICO_REGISTRY=" + registry_file());
        std::vector<char*> env;
        for (auto& e : env_text)
            env.push_back(e.data());
        env.push_back(nullptr);

        std::vector<std::string> argv_text{WORDSIFT_PROGRAM};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        std::string out = path("stdout.txt"), err = path("stderr.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        RunResult result;
        int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) return result;
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
        result.out = read_file(out);
        result.err = read_file(err);
        fs::remove(out);
        fs::remove(err);
        return result;
    }

    fs::path dir_;
    reg::Key root_;
};

// Builds expected index bytes: words with their (file number, weight) pairs in the compressed form
// (base-128 digits, high first, 0x80 on all but the last, then a closing 0x80).
class ExpectedIndex {
  public:
    explicit ExpectedIndex(const std::string& letter_counts) {
        text_ = "# QUERN format 1.0\n" + letter_counts + "\n";
    }
    ExpectedIndex& word(const std::string& w, const std::vector<std::pair<uint32_t, uint32_t>>& locations) {
        text_ += w + ":";
        for (auto [file, weight] : locations) {
            number(file);
            number(weight);
        }
        text_ += '\0';
        return *this;
    }
    ExpectedIndex& files() {
        text_ += "# QUERN files\n";
        return *this;
    }
    ExpectedIndex& file(const std::string& url, const std::string& title, size_t size) {
        text_ += url + " \"" + title + "\" " + std::to_string(size) + "\n";
        return *this;
    }
    const std::string& bytes() const { return text_; }

  private:
    void number(uint32_t v) {
        std::string digits;
        do {
            digits.insert(digits.begin(), char(v % 128));
            v /= 128;
        } while (v);
        for (size_t i = 0; i + 1 < digits.size(); ++i)
            digits[i] = char(digits[i] | 0x80);
        text_ += digits;
        text_ += char(0x80);
    }
    std::string text_;
};

// Index bytes made readable in a failure message: control and high bytes as \xNN.
inline std::string printable(const std::string& bytes) {
    std::ostringstream out;
    for (unsigned char c : bytes) {
        if (c == '\n')
            out << "\\n\n";
        else if (c < 0x20 || c >= 0x7F)
            out << "\\x"
                << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
        else
            out << c;
    }
    return out.str();
}

} // namespace wordsift_test
