// parse_bench.cpp -- portico-parse-bench: parses a set of pages held in memory and reports the speed.
//
// Usage: portico-parse-bench [-r rounds] FILE|DIRECTORY...
// Every *.htm and *.html file under a directory is taken. The pages are read first, then parsed (and
// the tree freed) `rounds` times; the figure is megabytes of page text per second of parsing.
#include "parser.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

static bool is_page(const fs::path& p) {
    std::string ext = p.extension().string();
    return ext == ".html" || ext == ".htm";
}

static void load(const fs::path& p, std::vector<std::string>& pages) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    pages.push_back(std::move(text).str());
}

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<std::string> pages;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-r" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        std::error_code ec;
        if (fs::is_directory(arg, ec)) {
            for (auto it =
                     fs::recursive_directory_iterator(arg, fs::directory_options::skip_permission_denied, ec);
                 it != fs::recursive_directory_iterator(); it.increment(ec)) {
                if (ec) break;
                if (it->is_regular_file(ec) && is_page(it->path())) load(it->path(), pages);
            }
        } else {
            load(arg, pages);
        }
    }
    if (pages.empty()) {
        std::fprintf(stderr, "usage: portico-parse-bench [-r rounds] FILE|DIRECTORY...\n");
        return 2;
    }
    size_t bytes = 0, blocks = 0;
    for (const std::string& p : pages)
        bytes += p.size();

    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        for (const std::string& p : pages) {
            portico::parser::Tree tree = portico::parser::parse(p);
            if (r == 0)
                for (const HTMLBlock* b = tree.get(); b;
                     b = b->first_child ? b->first_child : b->next_sibling)
                    ++blocks; // touch the tree so the parse cannot be optimised away
        }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double mb = static_cast<double>(bytes) * rounds / 1e6;
    std::printf("pages %zu, %.1f MB per round, %d rounds, %.3f s: %.1f MB/s\n", pages.size(),
                static_cast<double>(bytes) / 1e6, rounds, seconds, mb / seconds);
    return blocks ? 0 : 1;
}
