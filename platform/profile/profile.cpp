// profile.cpp -- INI-format profile files kept in memory, written and read whole.
#include "profile.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <strings.h>

namespace portico::profile {

namespace {

// Case-blind equality of section names; the length test comes first, so "Form" never matches
// "FormA".
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Drops blanks and tabs at both ends and a CR at the end, so lines of a file written with CR LF
// read the same as lines ending in LF.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Appends c as "%" and two upper-case hex digits, so "=" becomes "%3D"; buf holds those three
// characters and the terminating NUL.
void append_escaped(std::string& out, char c) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
    out += buf;
}

// ASCII-only lower case, used as the index key so that key lookups ignore letter case.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

// Keys are found through an index, so that a file of many keys (a large form) is written in linear time.
Profile::Entry* Profile::Section::find(const std::string& key) {
    // Positions in index stay valid because entries are only appended; a pointer returned here,
    // though, may be invalidated by a later add.
    auto it = index.find(lower(key));
    return it == index.end() ? nullptr : &entries[it->second];
}

const Profile::Entry* Profile::Section::find(const std::string& key) const {
    auto it = index.find(lower(key));
    return it == index.end() ? nullptr : &entries[it->second];
}

void Profile::Section::add(std::string key, std::string value) {
    // emplace leaves an existing mapping alone, so both callers look the key up first and only add
    // keys not yet present.
    index.emplace(lower(key), entries.size());
    entries.push_back(Entry{std::move(key), std::move(value)});
}

std::string encode_key(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    // For example "a=b" is written "a%3Db" and "[x" becomes "%5Bx", while "x[" keeps its bracket.
    for (size_t i = 0; i < key.size(); ++i) {
        char c = key[i];
        if (c == '\r' || c == '\n') {
            out += ' ';
        } else if (c == '=' || c == '\0' || (i == 0 && (c == '[' || c == ';'))) {
            // A reader splits at the first "=" and takes "[" or ";" at a line's start for a section
            // or a comment line.
            append_escaped(out, c);
        } else {
            out += c;
        }
    }
    return out;
}

std::string encode_value(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return out;
}

Profile::Section* Profile::find_section(std::string_view name) {
    for (auto& s : sections_)
        if (same_name(s.name, name)) return &s;
    return nullptr;
}

const Profile::Section* Profile::find_section(std::string_view name) const {
    for (const auto& s : sections_)
        if (same_name(s.name, name)) return &s;
    return nullptr;
}

void Profile::set(std::string_view section, std::string_view key, std::string_view value) {
    // The section name gets value encoding plus "]" turned into a blank, since parse ends a
    // section name at the first "]".
    std::string name = encode_value(section);
    for (char& c : name)
        if (c == ']') c = ' ';
    Section* s = find_section(name);
    // New sections go at the end, keeping the order in which sections were first written.
    if (!s) s = &sections_.emplace_back(Section{name, {}, {}});
    std::string k = encode_key(key);
    // The key is encoded before the lookup, and get encodes the same way, so it finds the key; an
    // existing key keeps its place and its first spelling, and only its value changes.
    if (Entry* e = s->find(k)) {
        e->value = encode_value(value);
        return;
    }
    s->add(std::move(k), encode_value(value));
}

std::optional<std::string> Profile::get(std::string_view section, std::string_view key) const {
    const Section* s = find_section(section);
    if (!s) return std::nullopt;
    const Entry* e = s->find(encode_key(key));
    if (!e) return std::nullopt;
    return e->value;
}

std::vector<std::string> Profile::keys(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = find_section(section))
        for (const auto& e : s->entries)
            out.push_back(e.key);
    return out;
}

std::vector<std::string> Profile::sections() const {
    std::vector<std::string> out;
    for (const auto& s : sections_)
        out.push_back(s.name);
    return out;
}

std::string Profile::text() const {
    std::string out;
    for (const auto& s : sections_) {
        // A newline before every section but the first gives one blank line between sections; an
        // empty profile gives an empty text.
        if (!out.empty()) out += '\n';
        out += '[';
        out += s.name;
        out += "]\n";
        for (const auto& e : s.entries) {
            out += e.key;
            out += '=';
            out += e.value;
            out += '\n';
        }
    }
    return out;
}

bool Profile::save(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    std::string t = text();
    bool ok = std::fwrite(t.data(), 1, t.size(), f) == t.size();
    // fclose flushes what fwrite buffered, so a failure there also makes the save fail.
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

Profile Profile::parse(std::string_view text) {
    Profile p;
    Section* current = nullptr;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without "\n" is taken whole and ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view t = trim(line);
        if (t.empty() || t.front() == ';') continue;
        if (t.front() == '[') {
            size_t close = t.find(']');
            // The name runs from after "[" to the first "]", or to the end of the trimmed line
            // when there is none; "[Form]" gives "Form".
            std::string_view name = t.substr(1, close == std::string_view::npos ? t.size() - 1 : close - 1);
            // A repeated section header continues the existing section instead of starting a
            // second one.
            current = p.find_section(name);
            if (!current) current = &p.sections_.emplace_back(Section{std::string(name), {}, {}});
            continue;
        }
        size_t eq = t.find('=');
        // Lines before the first section and lines without "=" are skipped.
        if (!current || eq == std::string_view::npos) continue;
        std::string key(trim(t.substr(0, eq)));
        // The value is cut from the untrimmed line, so "key = v " gives key "key" and value " v ";
        // only a final CR is removed.
        std::string_view value = line.substr(line.find('=') + 1);
        if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
        // Keys are stored as read, in their encoded form; of two equal keys the first one wins.
        if (!current->find(key)) current->add(std::move(key), std::string(value));
    }
    return p;
}

std::optional<Profile> Profile::load(const std::string& path) {
    // Binary mode keeps the CRs in the text; parse removes them.
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return parse(text.str());
}

} // namespace portico::profile
