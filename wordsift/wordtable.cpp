// wordtable.cpp -- the stop words and the word table of an index run.
//
// The word table is an open-addressing hash table over an arena of letters; it stays fast at millions
// of distinct words, and the byte order the index file needs is produced once, by a sort at the end.
#include "wordtable.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace portico::wordsift {

namespace {

// Kept in lower case to match the tokeniser's lower-cased words; is_stop_word compares exactly, so
// a spelling in any other case would not match.
constexpr const char* STOP_WORDS[] = {
    "a",           "about",      "above",      "according",    "across",
    "actually",    "adj",        "after",      "afterwards",   "again",
    "against",     "all",        "almost",     "alone",        "along",
    "already",     "also",       "although",   "always",       "among",
    "amongst",     "an",         "and",        "another",      "any",
    "anyhow",      "anyone",     "anything",   "anywhere",     "are",
    "aren",        "around",     "as",         "at",           "be",
    "became",      "because",    "become",     "becomes",      "becoming",
    "been",        "before",     "beforehand", "begin",        "beginning",
    "behind",      "being",      "below",      "beside",       "besides",
    "between",     "beyond",     "billion",    "both",         "but",
    "by",          "can",        "cannot",     "caption",      "co",
    "could",       "couldn",     "did",        "didn",         "do",
    "does",        "doesn",      "don",        "down",         "during",
    "each",        "eg",         "eight",      "eighty",       "either",
    "else",        "elsewhere",  "end",        "ending",       "enough",
    "etc",         "even",       "ever",       "every",        "everyone",
    "everything",  "everywhere", "except",     "few",          "fifty",
    "first",       "five",       "for",        "former",       "formerly",
    "forty",       "found",      "four",       "from",         "further",
    "had",         "has",        "hasn",       "have",         "haven",
    "he",          "hence",      "her",        "here",         "hereafter",
    "hereby",      "herein",     "hereupon",   "hers",         "herself",
    "him",         "himself",    "his",        "how",          "however",
    "hundred",     "ie",         "if",         "in",           "inc",
    "indeed",      "instead",    "into",       "is",           "isn",
    "it",          "its",        "itself",     "last",         "later",
    "latter",      "latterly",   "least",      "less",         "let",
    "like",        "likely",     "ll",         "ltd",          "made",
    "make",        "makes",      "many",       "maybe",        "me",
    "meantime",    "meanwhile",  "might",      "million",      "miss",
    "more",        "moreover",   "most",       "mostly",       "mr",
    "mrs",         "much",       "must",       "my",           "myself",
    "namely",      "neither",    "never",      "nevertheless", "next",
    "nine",        "ninety",     "no",         "nobody",       "none",
    "nonetheless", "noone",      "nor",        "not",          "nothing",
    "now",         "nowhere",    "of",         "off",          "often",
    "on",          "once",       "one",        "only",         "onto",
    "or",          "other",      "others",     "otherwise",    "our",
    "ours",        "ourselves",  "out",        "over",         "overall",
    "own",         "per",        "perhaps",    "rather",       "re",
    "recent",      "recently",   "same",       "seem",         "seemed",
    "seeming",     "seems",      "seven",      "seventy",      "several",
    "she",         "should",     "shouldn",    "since",        "six",
    "sixty",       "so",         "some",       "somehow",      "someone",
    "something",   "sometime",   "sometimes",  "somewhere",    "still",
    "stop",        "such",       "taking",     "ten",          "than",
    "that",        "the",        "their",      "them",         "themselves",
    "then",        "thence",     "there",      "thereafter",   "thereby",
    "therefore",   "therein",    "thereupon",  "these",        "they",
    "thirty",      "this",       "those",      "though",       "thousand",
    "three",       "through",    "throughout", "thru",         "thus",
    "to",          "together",   "too",        "toward",       "towards",
    "trillion",    "twenty",     "two",        "under",        "unless",
    "unlike",      "unlikely",   "until",      "up",           "upon",
    "us",          "used",       "using",      "ve",           "very",
    "via",         "was",        "wasn",       "we",           "well",
    "were",        "weren",      "what",       "whatever",     "when",
    "whence",      "whenever",   "where",      "whereafter",   "whereas",
    "whereby",     "wherein",    "whereupon",  "wherever",     "whether",
    "which",       "while",      "whither",    "who",          "whoever",
    "whole",       "whom",       "whomever",   "whose",        "why",
    "will",        "with",       "within",     "without",      "won",
    "would",       "wouldn",     "yes",        "yet",          "you",
    "your",        "yours",      "yourself",   "yourselves",
};

// The same hash serves both the stop-word set and the word table, and each uses only its low bits.
uint64_t hash_word(std::string_view w) {
    uint64_t h = 1469598103934665603ull; // FNV-1a
    for (char c : w) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    // Folds high bits into the low ones: the tables index by the low bits under a mask, and
    // WordTable keeps only the low 32 bits, so without the fold the upper half of the product
    // would never take part.
    return h ^ (h >> 29);
}

// A fixed open-addressing set, built once: stop-word lookups sit on the tokeniser's hot path.
class StopWordSet {
  public:
    // Linear probing: each word goes to the first free slot at or after its hash position,
    // wrapping at the end.
    StopWordSet() {
        for (const char* w : STOP_WORDS) {
            size_t i = hash_word(w) & MASK;
            while (slots_[i])
                i = (i + 1) & MASK;
            slots_[i] = w;
        }
    }
    // A lookup stops at the first empty slot, so the table needs at least one; that holds while
    // the list has fewer words than the 1024 slots.
    bool contains(std::string_view w) const {
        for (size_t i = hash_word(w) & MASK; slots_[i]; i = (i + 1) & MASK)
            if (w == slots_[i]) return true;
        return false;
    }

  private:
    // One less than a power of two, so "& MASK" maps any hash onto the 1024 slots and wraps the
    // probe around.
    static constexpr size_t MASK = 1023;
    std::array<const char*, MASK + 1> slots_{};
};

const StopWordSet& stop_words() {
    // Built on first use; the language runs this initialisation only once, even when first calls
    // come from several threads.
    static const StopWordSet set;
    return set;
}

// The largest value the 31-bit occurrences field holds; counts stop there instead of wrapping to
// zero.
constexpr uint32_t MAX_OCCURRENCES = (1u << 31) - 1;

} // namespace

bool is_stop_word(std::string_view word) {
    return stop_words().contains(word);
}

size_t stop_word_count() {
    // Taken from the length of STOP_WORDS itself, so it follows any edit of the list.
    return std::size(STOP_WORDS);
}

// 4096 slots: the masks in find_or_insert and grow need a power of two, and doubling keeps it one.
WordTable::WordTable() : slots_(1 << 12, Slot{0, 0}) {}

void WordTable::grow() {
    // Old slots are placed again by their stored 32-bit hash, so no word is rehashed or compared;
    // the entries are already distinct, so each one just takes the first free slot.
    std::vector<Slot> slots(slots_.size() * 2, Slot{0, 0});
    size_t mask = slots.size() - 1;
    for (const Slot& old : slots_) {
        if (!old.entry) continue;
        size_t j = old.hash & mask;
        while (slots[j].entry)
            j = (j + 1) & mask;
        slots[j] = old;
    }
    slots_.swap(slots);
}

uint32_t WordTable::find_or_insert(std::string_view word, uint64_t hash, bool& inserted) {
    // Only these low 32 bits are kept in a slot, and the probe start comes from the same bits, so
    // grow, which has nothing else, places entries where lookups will look.
    uint32_t h32 = static_cast<uint32_t>(hash);
    size_t mask = slots_.size() - 1;
    size_t i = h32 & mask;
    for (; slots_[i].entry; i = (i + 1) & mask) {
        // A different stored hash rules the slot out without touching the entry or the arena; an
        // equal hash still needs the length and letter check.
        if (slots_[i].hash != h32) continue;
        const Entry& e = entries_[slots_[i].entry - 1];
        if (e.length == word.size() && std::memcmp(arena_.data() + e.text, word.data(), word.size()) == 0) {
            inserted = false;
            return slots_[i].entry - 1;
        }
    }
    // The loop ended at an empty slot, and that is where the new entry goes.
    inserted = true;
    uint32_t n = static_cast<uint32_t>(entries_.size());
    entries_.push_back(
        {static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(word.size()), 0, NONE, NONE});
    // The letters are copied into the arena, so the caller's word need not outlive the call.
    arena_.append(word);
    slots_[i] = {n + 1, h32};
    // Grows after the insert: with 4096 slots the table doubles when the 3073rd entry arrives,
    // since 3073*4 exceeds 4096*3.
    if (entries_.size() * 4 > slots_.size() * 3) grow(); // keep the load under 3/4
    return n;
}

void WordTable::add(std::string_view word, uint32_t file, bool emphasis) {
    bool inserted = false;
    uint32_t n = find_or_insert(word, hash_word(word), inserted);
    Entry& e = entries_[n];
    // The && order matters: a new entry's last is NONE, so the Location is read only for a word
    // already present. A last Location for the same file means the word was already seen in this
    // file, since files come one after another.
    if (!inserted && locations_[e.last].file == file) {
        Location& l = locations_[e.last];
        // Only the count grows; the emphasis stays that of the word's first occurrence in this
        // file.
        if (l.occurrences != MAX_OCCURRENCES) ++l.occurrences;
        return;
    }
    uint32_t at = static_cast<uint32_t>(locations_.size());
    // A new Location for this file, starting at one occurrence and holding this occurrence's
    // emphasis.
    locations_.push_back({file, NONE, 1, emphasis});
    if (inserted) {
        e.file_count = 1;
        e.first = at;
    } else {
        // Links the previous last Location to the new one, so the chain keeps the order in which
        // files were added.
        locations_[e.last].next = at;
        // After the first file, only files whose first occurrence had no emphasis are counted.
        if (!emphasis) ++e.file_count;
    }
    e.last = at;
}

std::vector<uint32_t> WordTable::sorted() const {
    // Sorted by the first eight letters as one big-endian integer, with the whole words compared only
    // where those agree: integer compares, and the letters are read once rather than at every compare.
    struct Key {
        uint64_t prefix;
        uint32_t entry;
    };
    std::vector<Key> keys(entries_.size());
    for (uint32_t i = 0; i < keys.size(); ++i) {
        std::string_view w = word(entries_[i]);
        uint64_t prefix = 0;
        for (size_t k = 0; k < 8; ++k)
            prefix = (prefix << 8) | (k < w.size() ? static_cast<unsigned char>(w[k]) : 0);
        keys[i] = {prefix, i};
    }
    std::sort(keys.begin(), keys.end(), [this](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        // Reached only when the first eight bytes agree, as with "abcdefghi" and "abcdefghj";
        // comparing the whole words settles it.
        return word(entries_[a.entry]) < word(entries_[b.entry]);
    });
    std::vector<uint32_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        order[i] = keys[i].entry;
    return order;
}

} // namespace portico::wordsift
