// Search tree with caller-supplied payload callbacks, and on top of it the
// symbol set of one parse: every identifier and constant the scanner meets is
// entered by its text, so equal names share one spelling in the tree.
//
// The tree keeps random priorities (a treap) so that names arriving in sorted
// order cannot degrade it into a list; walks and frees use explicit stacks.
#pragma once
#include <cstdint>

struct BstTree;
struct BstNode {
    BstNode* left;
    BstNode* right;
    BstTree* tree;
    void* payload;
    uint32_t priority;
};

using BstCompareFn = int (*)(const void* payload, const void* key);
using BstCreateFn = bool (*)(void** payload, const void* key);
using BstReleaseFn = void (*)(void* payload);

struct BstTree {
    BstNode* root;
    BstCompareFn compare;
    BstCreateFn create;
    BstReleaseFn release;
    uint32_t count;
    uint32_t seed;
};

BstTree* bst_new(BstCompareFn compare, BstCreateFn create, BstReleaseFn release);
// The node whose payload equals the key, or a new one; NULL when creation fails.
BstNode* bst_insert(BstTree* tree, const void* key);
BstNode* bst_find(BstTree* tree, const void* key);
// In-order walk (left, node, right).
void bst_walk(BstTree* tree, void (*callback)(void* payload, void* user), void* user);
void bst_free(BstTree* tree);

// Symbol set. Unquoted identifiers and keywords are entered case-insensitively
// (the entry keeps the first spelling met); literals and delimited identifiers
// are entered exactly as written, so 'abc' and 'ABC' stay apart.
struct SymEntry {
    char* text;
    bool folded;
};

struct SymbolSet {
    BstTree* tree;
};

bool scsql_symtab_new(SymbolSet* set);
// The entry's text, created on first use; NULL on failure.
const char* scsql_symtab_add(SymbolSet* set, const char* text, bool foldCase);
void scsql_symtab_free(SymbolSet* set);

// ASCII case-insensitive comparison, independent of the locale.
int scsql_ascii_casecmp(const char* a, const char* b);
