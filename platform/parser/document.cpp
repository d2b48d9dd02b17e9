// document.cpp -- the blocks of one tree: their storage, attribute look-up and the calls that rearrange them.
#include "elements.h"
#include "parser.h"

#include <algorithm>

namespace portico::parser {

// Blocks live in chunks whose addresses never move while the tree grows; a whole tree goes with one
// delete. Chunks double in size, so a small page costs little and a large one few allocations.
Document::Document() {
    root_ = make(HTML_BLOCK_ROOT, HTML_UNKNOWN);
}

Document::~Document() = default;

HTMLBlock* Document::make(HTMLBlockKind kind, int element) {
    if (chunks_.empty() || chunks_.back().size() == chunks_.back().capacity()) {
        size_t capacity = chunks_.empty() ? 32 : std::min<size_t>(chunks_.back().capacity() * 2, 4096);
        chunks_.emplace_back().reserve(capacity);
    }
    HTMLBlock* b = &chunks_.back().emplace_back();
    b->kind = kind;
    b->element = element;
    b->doc = this;
    return b;
}

} // namespace portico::parser

using portico::parser::Document;

const char* HTMLGetAttr(const HTMLBlock* block, const char* name) {
    if (!block || !name || block->kind != HTML_BLOCK_ELEMENT) return nullptr;
    std::string_view wanted(name);
    for (const HTMLAttr& a : block->attrs)
        if (portico::parser::equal_nocase(a.name, wanted)) return a.value.c_str();
    return nullptr;
}

void HTMLUnlink(HTMLBlock* block) {
    if (!block || !block->parent) return;
    HTMLBlock* parent = block->parent;
    if (parent->first_child == block) {
        parent->first_child = block->next_sibling;
    } else {
        HTMLBlock* prev = parent->first_child;
        while (prev && prev->next_sibling != block)
            prev = prev->next_sibling;
        if (prev) prev->next_sibling = block->next_sibling;
    }
    block->parent = nullptr;
    block->next_sibling = nullptr;
}

void HTMLFreeTree(HTMLBlock* block) {
    if (!block) return;
    if (block->kind == HTML_BLOCK_ROOT && block->doc && block->doc->root() == block) {
        delete block->doc; // owns every block, this one included
        return;
    }
    // A block inside a tree: it leaves the tree now; its storage goes with the tree.
    HTMLUnlink(block);
}

HTMLBlock* HTMLNewTree() {
    return (new Document)->root();
}

static bool can_hold_children(const HTMLBlock* b) {
    return b->kind == HTML_BLOCK_ROOT || b->kind == HTML_BLOCK_ELEMENT;
}

HTMLBlock* HTMLNewElement(HTMLBlock* in_tree, int element) {
    if (!in_tree || !in_tree->doc || element < 0 || element >= HTML_ELEMENT_COUNT ||
        !*_ElementToName(element))
        return nullptr;
    return in_tree->doc->make(HTML_BLOCK_ELEMENT, element);
}

HTMLBlock* HTMLNewText(HTMLBlock* in_tree, const char* text) {
    if (!in_tree || !in_tree->doc) return nullptr;
    HTMLBlock* b = in_tree->doc->make(HTML_BLOCK_TEXT, HTML_TEXT);
    b->text = text ? text : "";
    return b;
}

HTMLBlock* HTMLNewComment(HTMLBlock* in_tree, const char* text) {
    if (!in_tree || !in_tree->doc) return nullptr;
    HTMLBlock* b = in_tree->doc->make(HTML_BLOCK_COMMENT, HTML_COMMENT);
    b->text = text ? text : "";
    return b;
}

void HTMLSetAttr(HTMLBlock* element, const char* name, const char* value, HTMLQuote quote) {
    if (!element || element->kind != HTML_BLOCK_ELEMENT || !name || !*name) return;
    HTMLAttr a;
    a.name = name;
    a.has_value = value != nullptr;
    if (value) a.value = value;
    a.quote = quote;
    element->attrs.push_back(std::move(a));
}

void HTMLInsertAfter(HTMLBlock* parent, HTMLBlock* after, HTMLBlock* block) {
    if (!parent || !block || block == parent || !can_hold_children(parent)) return;
    if (after && (after->parent != parent || after == block)) return;
    if (block->doc != parent->doc || block->kind == HTML_BLOCK_ROOT) return;
    // A block cannot become its own descendant.
    for (const HTMLBlock* p = parent; p; p = p->parent)
        if (p == block) return;
    HTMLUnlink(block);
    block->parent = parent;
    if (!after) {
        block->next_sibling = parent->first_child;
        parent->first_child = block;
    } else {
        block->next_sibling = after->next_sibling;
        after->next_sibling = block;
    }
}

void HTMLAppendChild(HTMLBlock* parent, HTMLBlock* child) {
    if (!parent) return;
    HTMLBlock* last = parent->first_child;
    while (last && last->next_sibling)
        last = last->next_sibling;
    if (last == child) return;
    HTMLInsertAfter(parent, last, child);
}
