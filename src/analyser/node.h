// Parse tree of template nodes and the growable array the clause queries fill.
//
// Every inner node carries a byte template (tpl.h) into which its children's
// texts are inserted; the statement text is the expansion of the root. Texts
// are produced on demand and cached: `node_regenerate` rebuilds the root's
// text and drops every other inner node's cached text, and `node_text` gives
// any node's text, expanding its subtree when nothing is cached. Producing
// all inner texts eagerly would cost memory quadratic in the length of a list
// (each link of a left-recursive list repeats the list before it).
//
// Nothing here recurses: walks, frees and expansions use heap stacks, so a
// tree as deep as an IN list of a hundred thousand values is fine.
#pragma once
#include <cstddef>
#include <cstdint>

struct ParseNode {
    ParseNode* firstChild;
    ParseNode* nextSibling;
    int32_t kind;
    uint32_t childCount;  // 0 makes the node a leaf, whatever its template
    char* text;           // leaf: its text; inner node: cached expansion or NULL
    char* tpl;            // owned template (argument codes only) or NULL
};

ParseNode* node_new(int32_t kind, const char* text);
// A node over n children (never NULL), linked in argument order; empty text.
ParseNode* node_new_n(int32_t kind, const char* tpl, int n, ...);
ParseNode* node_new_1(int32_t kind, const char* tpl, ParseNode* child);

using NodeDestructor = void (*)(ParseNode* node);
// Frees the node's texts (the destructor the analyser uses for its trees).
void node_free_texts(ParseNode* node);
// Frees the node, its subtree and the siblings after it; *node becomes NULL.
void node_free_tree(ParseNode** node, NodeDestructor destructor);

using NodeWalkFn = int (*)(ParseNode* node, int32_t kind, void* user);
using NodeWalk2Fn = int (*)(ParseNode* node, int32_t kindA, int32_t kindB, void* user);
// Pre-order: the callback on the node; when it returns nonzero the walk goes
// on into the first child and then the next sibling; zero prunes both.
void node_walk(ParseNode* node, NodeWalkFn callback, int32_t kind, void* user);
void node_walk2(ParseNode* node, NodeWalk2Fn callback, int32_t kindA, int32_t kindB, void* user);
// The callback on the node, then (when nonzero) a walk of its first child;
// the node's own siblings are not visited.
void node_walk_children(ParseNode* node, NodeWalkFn callback, int32_t kind, void* user);
// First node of the kind in pre-order from *node and its later siblings.
ParseNode* node_find_kind(int32_t kind, ParseNode** node);

// Walk callbacks (user: ParseNode** for the finders, darr* of ParseNode* for
// the collectors). The "not below" forms take kind b as a barrier.
int node_cb_find_first(ParseNode* node, int32_t kind, void* user);
int node_cb_find_first_not_below(ParseNode* node, int32_t kind, int32_t barrier, void* user);
int node_cb_collect(ParseNode* node, int32_t kind, void* user);
int node_cb_collect_not_below(ParseNode* node, int32_t kind, int32_t barrier, void* user);

// First node of the kind below x (x itself and its siblings excluded).
ParseNode* node_find_below(ParseNode* x, int32_t kind);
// The same, not searching below nodes of kind `barrier`.
ParseNode* node_find_below_not_in(ParseNode* x, int32_t kind, int32_t barrier);
// Child number i (1-based), or NULL.
ParseNode* node_child(const ParseNode* node, uint32_t i);

// Rebuilds the root's text from the leaves; true on success, false for a NULL root.
bool node_regenerate(ParseNode* root);
// The node's text (computed and cached for an inner node); never NULL.
const char* node_text(ParseNode* node);
// Replaces a leaf's text with a copy of `text`.
void node_set_text(ParseNode* node, const char* text);
// Replaces the node's template with a copy (NULL clears it).
void node_set_template(ParseNode* node, const char* tpl);
// Frees the node's children and makes it a leaf with the given text.
void node_make_leaf(ParseNode* node, const char* text);

// Growable array of fixed-size elements, zero-filled.
struct darr {
    uint32_t count;
    uint32_t capacity;
    void* items;
    size_t elemSize;
};

using DarrDestructor = void (*)(void* element);

darr* darr_new(size_t elemSize);
void darr_free(darr** array, DarrDestructor destructor);
bool darr_add(darr* array, const void* element);
bool darr_add_all(darr* dest, const darr* src);
bool darr_remove(darr* array, uint32_t index, DarrDestructor destructor);
void* darr_at(const darr* array, uint32_t index);
template <typename T>
T* darr_item(const darr* array, uint32_t index) {
    return static_cast<T*>(darr_at(array, index));
}
