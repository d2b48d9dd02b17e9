// wordtable.h -- the words of an index run: tokenising, stop words, and where each word occurs.
//
// A word is 3 to 30 letters "a" to "z" and not a stop word. Each word keeps its Locations in the order
// they were added: (file number, occurrences in that file, emphasis of the first occurrence there).
// Files are indexed one after another, so a word's Location for the file being indexed, when it has
// one, is always its last.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace portico::wordsift {

inline constexpr size_t WORD_MIN = 3;
inline constexpr size_t WORD_MAX = 30;

// Exact, lower-case match against the fixed list of 324 stop words.
bool is_stop_word(std::string_view word);

// The number of stop words (for the record: the list is fixed).
size_t stop_word_count();

class WordTable {
  public:
    struct Location {              // 12 bytes: a large site has many millions of them
        uint32_t file;             // file number
        uint32_t next;             // next Location of the same word, NONE at the end
        uint32_t occurrences : 31; // of the word in that file (stops growing at its maximum)
        uint32_t emphasis : 1;     // of the word's first occurrence in that file
    };
    struct Entry {
        uint32_t text;       // offset of the word's letters in the text arena
        uint32_t length;     // number of letters
        uint32_t file_count; // files the word was added for (without emphasis, after the first)
        uint32_t first;      // first Location
        uint32_t last;       // last Location
    };
    static constexpr uint32_t NONE = UINT32_MAX;

    WordTable();

    // Adds one occurrence of a lower-case word (any valid word; validity is the tokeniser's job).
    void add(std::string_view word, uint32_t file, bool emphasis);

    size_t size() const { return entries_.size(); }
    const Entry& entry(size_t i) const { return entries_[i]; }
    const Location& location(uint32_t i) const { return locations_[i]; }
    std::string_view word(const Entry& e) const { return std::string_view(arena_.data() + e.text, e.length); }

    // Entry numbers in ascending byte order of their words.
    std::vector<uint32_t> sorted() const;

  private:
    uint32_t find_or_insert(std::string_view word, uint64_t hash, bool& inserted);
    void grow();

    std::vector<Entry> entries_;
    std::vector<Location> locations_;
    std::string arena_;
    struct Slot {       // open addressing; a hash beside its entry saves a memory access per probe
        uint32_t entry; // entry number + 1, 0 for an empty slot
        uint32_t hash;  // low 32 bits of the word's hash
    };
    std::vector<Slot> slots_;
};

// Splits document text into words as the index sees them. "<" opens a tag without ending the word in
// progress; the tag's first character sets emphasis on ("h" or "t", lower case only) or off ("/");
// ">" closes the tag and ends the word. Outside tags letters A-Z and a-z build words, anything else
// ends them. Every valid ended word is passed to `sink(word, emphasis)` in lower case.
template <typename Sink>
class Tokenizer {
  public:
    explicit Tokenizer(Sink sink, bool emphasis = false) : sink_(sink), emphasis_(emphasis) {}

    void feed(std::string_view text) {
        for (char ch : text) {
            unsigned char c = static_cast<unsigned char>(ch);
            if (in_tag_) {
                if (tag_start_) {
                    tag_start_ = false;
                    if (c == 'h' || c == 't')
                        emphasis_ = true;
                    else if (c == '/')
                        emphasis_ = false;
                }
                if (c == '>') {
                    in_tag_ = false;
                    end_word();
                }
                continue;
            }
            if (c == '<') {
                in_tag_ = true;
                tag_start_ = true;
            } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
                if (length_ < sizeof word_) word_[length_] = char(c | 0x20);
                ++length_;
            } else {
                end_word();
            }
        }
    }

    // Ends a word still in progress at the end of the text.
    void finish() { end_word(); }

  private:
    void end_word() {
        if (length_ >= WORD_MIN && length_ <= WORD_MAX) {
            std::string_view w(word_, length_);
            if (!is_stop_word(w)) sink_(w, emphasis_);
        }
        length_ = 0;
    }

    Sink sink_;
    bool emphasis_;
    bool in_tag_ = false;
    bool tag_start_ = false;
    size_t length_ = 0;
    char word_[WORD_MAX + 1];
};

} // namespace portico::wordsift
