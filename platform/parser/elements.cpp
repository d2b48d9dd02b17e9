// elements.cpp -- the element table: numbers, names, tag behaviour and the name look-up.
#include "elements.h"

#include "parser.h"

#include <array>
#include <cstring>

namespace portico::parser {
namespace {

// One-letter aliases for the flags keep each table row on a short line; every row's flags are a
// combination of these and EL_TO_EOF.
constexpr uint16_t V = EL_VOID, R = EL_RAWTEXT, O = EL_OPTIONAL_END, B = EL_BLOCK, S = EL_SCOPE;

// One row of the table: an element number, its upper-case name and its tag behaviour flags.
struct Entry {
    int element;
    const char* name;
    uint16_t flags;
};

// clang-format off
constexpr Entry kEntries[] = {
    {HTML_A, "A", 0},                 {HTML_ADDRESS, "ADDRESS", B},     {HTML_B, "B", 0},
    {HTML_BASE, "BASE", V},           {HTML_BLOCKQUOTE, "BLOCKQUOTE", B}, {HTML_BODY, "BODY", O | S},
    {HTML_BR, "BR", V},               {HTML_CITE, "CITE", 0},           {HTML_CODE, "CODE", 0},
    {HTML_DD, "DD", O | B},           {HTML_DIR, "DIR", B},             {HTML_DL, "DL", B},
    {HTML_DT, "DT", O | B},           {HTML_EM, "EM", 0},               {HTML_FORM, "FORM", B},
    {HTML_H1, "H1", B},               {HTML_H2, "H2", B},               {HTML_H3, "H3", B},
    {HTML_H4, "H4", B},               {HTML_H5, "H5", B},               {HTML_H6, "H6", B},
    {HTML_HEAD, "HEAD", O | S},       {HTML_HR, "HR", V | B},           {HTML_HTML, "HTML", O | S},
    {HTML_I, "I", 0},                 {HTML_IMG, "IMG", V},             {HTML_INPUT, "INPUT", V},
    {HTML_ISINDEX, "ISINDEX", V | B}, {HTML_KBD, "KBD", 0},             {HTML_IMAGE, "IMAGE", V},
    {HTML_LI, "LI", O | B},           {HTML_LINK, "LINK", V},           {HTML_MENU, "MENU", B},
    {HTML_META, "META", V},           {HTML_NEXTID, "NEXTID", V},       {HTML_OL, "OL", B},
    {HTML_P, "P", O | B},             {HTML_PRE, "PRE", B},             {HTML_SAMP, "SAMP", 0},
    {HTML_SELECT, "SELECT", 0},       {HTML_STRONG, "STRONG", 0},       {HTML_TEXTAREA, "TEXTAREA", R},
    {HTML_TITLE, "TITLE", R},         {HTML_TT, "TT", 0},               {HTML_UL, "UL", B},
    {HTML_VAR, "VAR", 0},
    {HTML_OPTION, "OPTION", O},       {HTML_ABBR, "ABBR", 0},           {HTML_ACRONYM, "ACRONYM", 0},
    {HTML_APPLET, "APPLET", S},       {HTML_AREA, "AREA", V},           {HTML_ARTICLE, "ARTICLE", B},
    {HTML_ASIDE, "ASIDE", B},         {HTML_AUDIO, "AUDIO", 0},         {HTML_BASEFONT, "BASEFONT", V},
    {HTML_BDI, "BDI", 0},             {HTML_BDO, "BDO", 0},             {HTML_BIG, "BIG", 0},
    {HTML_BLINK, "BLINK", 0},         {HTML_BUTTON, "BUTTON", S},       {HTML_CANVAS, "CANVAS", 0},
    {HTML_CAPTION, "CAPTION", O | S}, {HTML_CENTER, "CENTER", B},       {HTML_COL, "COL", V},
    {HTML_COLGROUP, "COLGROUP", O},   {HTML_DATA, "DATA", 0},           {HTML_DATALIST, "DATALIST", 0},
    {HTML_DEL, "DEL", 0},             {HTML_DETAILS, "DETAILS", B},     {HTML_DFN, "DFN", 0},
    {HTML_DIALOG, "DIALOG", B},       {HTML_DIV, "DIV", B},             {HTML_EMBED, "EMBED", V},
    {HTML_FIELDSET, "FIELDSET", B},   {HTML_FIGCAPTION, "FIGCAPTION", B}, {HTML_FIGURE, "FIGURE", B},
    {HTML_FONT, "FONT", 0},           {HTML_FOOTER, "FOOTER", B},       {HTML_FRAME, "FRAME", V},
    {HTML_FRAMESET, "FRAMESET", 0},   {HTML_HEADER, "HEADER", B},       {HTML_HGROUP, "HGROUP", B},
    {HTML_IFRAME, "IFRAME", 0},       {HTML_INS, "INS", 0},             {HTML_KEYGEN, "KEYGEN", V},
    {HTML_LABEL, "LABEL", 0},         {HTML_LEGEND, "LEGEND", 0},       {HTML_LISTING, "LISTING", B},
    {HTML_MAIN, "MAIN", B},           {HTML_MAP, "MAP", 0},             {HTML_MARK, "MARK", 0},
    {HTML_MARQUEE, "MARQUEE", S},     {HTML_MENUITEM, "MENUITEM", 0},   {HTML_NAV, "NAV", B},
    {HTML_NOBR, "NOBR", 0},           {HTML_NOEMBED, "NOEMBED", 0},     {HTML_NOFRAMES, "NOFRAMES", 0},
    {HTML_NOSCRIPT, "NOSCRIPT", 0},   {HTML_OBJECT, "OBJECT", S},       {HTML_OPTGROUP, "OPTGROUP", O},
    {HTML_OUTPUT, "OUTPUT", 0},       {HTML_PARAM, "PARAM", V},         {HTML_PICTURE, "PICTURE", 0},
    {HTML_PLAINTEXT, "PLAINTEXT", R | B | O | EL_TO_EOF},                   {HTML_PROGRESS, "PROGRESS", 0},
    {HTML_Q, "Q", 0},                 {HTML_RP, "RP", O},               {HTML_RT, "RT", O},
    {HTML_RUBY, "RUBY", 0},           {HTML_S, "S", 0},                 {HTML_SCRIPT, "SCRIPT", R},
    {HTML_SEARCH, "SEARCH", B},       {HTML_SECTION, "SECTION", B},     {HTML_SMALL, "SMALL", 0},
    {HTML_SOURCE, "SOURCE", V},       {HTML_SPAN, "SPAN", 0},           {HTML_STRIKE, "STRIKE", 0},
    {HTML_STYLE, "STYLE", R},         {HTML_SUB, "SUB", 0},             {HTML_SUMMARY, "SUMMARY", 0},
    {HTML_SUP, "SUP", 0},             {HTML_TABLE, "TABLE", B | S},     {HTML_TBODY, "TBODY", O},
    {HTML_TD, "TD", O | S},           {HTML_TEMPLATE, "TEMPLATE", S},   {HTML_TFOOT, "TFOOT", O},
    {HTML_TH, "TH", O | S},           {HTML_THEAD, "THEAD", O},         {HTML_TIME, "TIME", 0},
    {HTML_TR, "TR", O},               {HTML_TRACK, "TRACK", V},         {HTML_U, "U", 0},
    {HTML_VIDEO, "VIDEO", 0},         {HTML_WBR, "WBR", V},             {HTML_XMP, "XMP", R | B},
};
// clang-format on

struct Table {
    // Indexed by element number; numbers with no row stay zero-filled, so their name is nullptr
    // and their flags are 0.
    std::array<ElementInfo, HTML_ELEMENT_COUNT> info{};
    // The same names as string_views, so a lookup can compare its upper-cased key directly;
    // numbers with no row keep an empty view.
    std::array<std::string_view, HTML_ELEMENT_COUNT> names{};
    // Open-addressing hash of the names (upper case) to element numbers.
    static constexpr size_t kSlots = 512;
    // Each slot holds an element number, or -1 for an empty slot; reaching an empty slot ends a
    // lookup as not found.
    std::array<int16_t, kSlots> slot{};

    // Starts at 5381 and multiplies by 33 before adding each byte, then masks to a slot index.
    // This needs kSlots to be a power of two. For "A": 5381*33+65 = 177638, and 177638 & 511 =
    // 486.
    static size_t hash(std::string_view upper) {
        size_t h = 5381;
        for (char c : upper)
            h = h * 33 + static_cast<unsigned char>(c);
        return h & (kSlots - 1);
    }

    // Fill every slot with -1 first, because the probe loop below treats any value of 0 or more as
    // taken.
    Table() {
        slot.fill(-1);
        for (const Entry& e : kEntries) {
            info[e.element] = {e.name, e.flags};
            names[e.element] = e.name;
            size_t h = hash(e.name);
            // Linear probing: on a collision, step to the next slot and wrap past 511 back to 0.
            // There are fewer rows than slots, so a free slot is always found.
            while (slot[h] >= 0)
                h = (h + 1) & (kSlots - 1);
            slot[h] = static_cast<int16_t>(e.element);
        }
    }
};

// Builds the table once, on the first call; C++ makes concurrent first calls wait for that
// construction.
const Table& table() {
    static const Table t;
    return t;
}

// ASCII only: bytes outside 'a'..'z', including non-ASCII bytes, are returned unchanged.
inline char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

} // namespace

// No range check here; callers must pass 0 <= element < HTML_ELEMENT_COUNT.
const ElementInfo& element_info(int element) {
    return table().info[element];
}

// Different lengths fail at once. Two empty views compare equal.
bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

// Upper-cases the name into a local buffer, then probes from its hash slot until it finds an empty
// slot or a matching name. A name longer than 16 bytes cannot fit the buffer and is reported as
// unknown; every name in the table is shorter than that.
int element_number(std::string_view name) {
    char buf[16];
    if (name.empty() || name.size() > sizeof buf) return HTML_UNKNOWN;
    for (size_t i = 0; i < name.size(); ++i)
        buf[i] = upper(name[i]);
    std::string_view key(buf, name.size());
    const Table& t = table();
    for (size_t h = Table::hash(key);; h = (h + 1) & (Table::kSlots - 1)) {
        int e = t.slot[h];
        if (e < 0) return HTML_UNKNOWN;
        // A collision chain can hold other names, so each occupied slot's name is compared in full
        // before it is accepted.
        if (key == t.names[e]) return e;
    }
}

// `open` is the element already on the stack and `opening` is the new start tag. For example,
// opening TR while TD is open returns true, and opening DIV while P is open returns true because
// DIV has EL_BLOCK.
bool start_closes(int opening, int open) {
    switch (open) {
    case HTML_P:
        // element_has is false for negative numbers, so an unrecognised start tag never ends an
        // open P.
        return element_has(opening, EL_BLOCK);
    case HTML_LI:
        return opening == HTML_LI;
    case HTML_DT:
    case HTML_DD:
        return opening == HTML_DT || opening == HTML_DD;
    case HTML_OPTION:
        return opening == HTML_OPTION || opening == HTML_OPTGROUP;
    case HTML_OPTGROUP:
        return opening == HTML_OPTGROUP;
    case HTML_RT:
    case HTML_RP:
        return opening == HTML_RT || opening == HTML_RP;
    case HTML_TD:
    case HTML_TH:
        return opening == HTML_TD || opening == HTML_TH || opening == HTML_TR || opening == HTML_TBODY ||
               opening == HTML_THEAD || opening == HTML_TFOOT;
    case HTML_TR:
        return opening == HTML_TR || opening == HTML_TBODY || opening == HTML_THEAD || opening == HTML_TFOOT;
    case HTML_THEAD:
    case HTML_TBODY:
    case HTML_TFOOT:
        return opening == HTML_TBODY || opening == HTML_THEAD || opening == HTML_TFOOT;
    case HTML_COLGROUP:
    case HTML_CAPTION:
        return opening == HTML_COLGROUP || opening == HTML_CAPTION || opening == HTML_TR ||
               opening == HTML_TBODY || opening == HTML_THEAD || opening == HTML_TFOOT;
    // Only BODY or FRAMESET end an open HEAD; any other start tag leaves it open.
    case HTML_HEAD:
        return opening == HTML_BODY || opening == HTML_FRAMESET;
    // Every other open element, including the row and cell cases with an unrelated opening tag, is
    // left open.
    default:
        return false;
    }
}

} // namespace portico::parser

// Defined outside the namespace. Out-of-range numbers and numbers with no table row both yield an
// empty string rather than nullptr.
const char* _ElementToName(int element) {
    if (element < 0 || element >= HTML_ELEMENT_COUNT) return "";
    const char* name = portico::parser::element_info(element).name;
    return name ? name : "";
}
