// title.cpp -- finding a document's <title> the way the index has always found it: a small scanner,
// not an HTML parser, so that titles stay what earlier indexes showed.
#include "title.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace portico::wordsift {

namespace {

constexpr int TITLE_LINES = 12; // the title must be complete before this many newlines

bool contains_without_case(std::string_view text, std::string_view pattern) {
    if (pattern.size() > text.size()) return false;
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
        size_t k = 0;
        while (k < pattern.size()) {
            unsigned char c = text[i + k];
            if (c >= 'A' && c <= 'Z') c += 32;
            if (c != static_cast<unsigned char>(pattern[k])) break;
            ++k;
        }
        if (k == pattern.size()) return true;
    }
    return false;
}

// Characters of a file as a text-mode read gives them: CR LF arrives as LF.
template <typename Next>
class TextReader {
  public:
    explicit TextReader(Next next) : next_(next) {}
    int get() {
        if (pending_ != EOF) return std::exchange(pending_, EOF);
        int c = next_();
        if (c != '\r') return c;
        int d = next_();
        if (d == '\n') return d;
        pending_ = d;
        return c;
    }

  private:
    Next next_;
    int pending_ = EOF;
};

template <typename Next>
std::string scan_title(Next next, std::string_view path) {
    TextReader<Next> in(next);
    std::string title, tag;
    bool collecting = false;
    int newlines = 0;
    for (;;) {
        int c = in.get();
        if (c == EOF) return file_name_title(path);
        if (c == '<') {
            tag.assign(1, '<');
            do {
                c = in.get();
                if (c == EOF) return file_name_title(path);
                tag += char(c);
            } while (c != '>');
            if (contains_without_case(tag, "</title>")) break;
            collecting = contains_without_case(tag, "<title>");
            continue;
        }
        if (c == '\n' && ++newlines >= TITLE_LINES) return file_name_title(path);
        if (collecting) title += char(c);
    }
    for (char& ch : title)
        if (ch == '\n') ch = ' ';
    if (title.size() > TITLE_MAX) title.resize(TITLE_MAX);
    return title;
}

} // namespace

std::string file_name_title(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return std::string(name.substr(0, TITLE_MAX));
}

std::string html_title(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) return file_name_title(path);
    FILE* f = file.get();
    return scan_title([f] { return getc_unlocked(f); }, path);
}

} // namespace portico::wordsift
