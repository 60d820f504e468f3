/*
 * Implements a treap: nodes are ordered by the caller's compare callback and heap-ordered by a
 * random priority, so an insert searches down like a plain binary tree and then rotates the new
 * node upward. Payloads are built by the create callback only for absent keys, and are destroyed
 * by release when the tree is freed. The symbol set wraps one tree keyed by a text and a
 * case-folding flag, and hands back the tree's stored copy of the text.
 */
#include "analyser/bst.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "util/utalloc.h"

// Returns NULL when any callback is missing, since the other functions call all three without
// checking. The seed varies with the tree's address, so each tree gets its own priority sequence.
BstTree* bst_new(BstCompareFn compare, BstCreateFn create, BstReleaseFn release) {
    if (compare == nullptr || create == nullptr || release == nullptr) return nullptr;
    auto* t = static_cast<BstTree*>(s_alloc(1, sizeof(BstTree)));
    t->compare = compare;
    t->create = create;
    t->release = release;
    t->seed = 0x9E3779B9u ^ static_cast<uint32_t>(reinterpret_cast<uintptr_t>(t));
    return t;
}

static uint32_t NextPriority(BstTree* t) {
    // xorshift32: enough randomness to keep the expected depth logarithmic.
    uint32_t x = t->seed;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Xorshift never leaves a zero state, so a zero result reseeds with a fixed nonzero value; the
    // zero itself is still returned once.
    t->seed = x != 0 ? x : 0x2545F491u;
    return x;
}

BstNode* bst_find(BstTree* tree, const void* key) {
    if (tree == nullptr) return nullptr;
    BstNode* n = tree->root;
    while (n != nullptr) {
        // compare(payload, key) > 0 means the stored payload orders after the key, so the search
        // goes left; bst_insert uses the same sign convention.
        int c = tree->compare(n->payload, key);
        if (c == 0) return n;
        n = c > 0 ? n->left : n->right;
    }
    return nullptr;
}

BstNode* bst_insert(BstTree* tree, const void* key) {
    if (tree == nullptr) return nullptr;
    // Search down, remembering the path, so the new node can be rotated up.
    std::vector<BstNode**> path;
    BstNode** link = &tree->root;
    while (*link != nullptr) {
        int c = tree->compare((*link)->payload, key);
        // An equal key returns the existing node without calling create, so the tree never holds
        // two payloads that compare equal.
        if (c == 0) return *link;
        path.push_back(link);
        link = c > 0 ? &(*link)->left : &(*link)->right;
    }
    void* payload = nullptr;
    // When create fails nothing has been linked yet, so the tree is unchanged and NULL is
    // returned.
    if (!tree->create(&payload, key)) return nullptr;
    auto* node = static_cast<BstNode*>(s_alloc(1, sizeof(BstNode)));
    node->tree = tree;
    node->payload = payload;
    node->priority = NextPriority(tree);
    *link = node;
    tree->count++;
    // Rotate up while the parent has a lower priority (max-heap on priority).
    while (!path.empty()) {
        BstNode** plink = path.back();
        BstNode* parent = *plink;
        // Ties stop the climb. Each rotation keeps the in-order sequence by moving the node's
        // inner subtree to the parent. E.g. a new node of priority 9 rotates past a parent of 5
        // and stops under a grandparent of 12.
        if (parent->priority >= node->priority) break;
        if (parent->left == node) {
            parent->left = node->right;
            node->right = parent;
        } else {
            parent->right = node->left;
            node->left = parent;
        }
        *plink = node;
        path.pop_back();
    }
    return node;
}

void bst_walk(BstTree* tree, void (*callback)(void* payload, void* user), void* user) {
    if (tree == nullptr || callback == nullptr) return;
    std::vector<BstNode*> stack;
    BstNode* n = tree->root;
    while (n != nullptr || !stack.empty()) {
        while (n != nullptr) {
            stack.push_back(n);
            n = n->left;
        }
        // The popped node is the leftmost one still pending, so payloads reach the callback in
        // ascending compare order.
        n = stack.back();
        stack.pop_back();
        callback(n->payload, user);
        n = n->right;
    }
}

void bst_free(BstTree* tree) {
    if (tree == nullptr) return;
    std::vector<BstNode*> stack;
    if (tree->root != nullptr) stack.push_back(tree->root);
    while (!stack.empty()) {
        BstNode* n = stack.back();
        stack.pop_back();
        if (n->left != nullptr) stack.push_back(n->left);
        if (n->right != nullptr) stack.push_back(n->right);
        tree->release(n->payload);
        free(n);
    }
    free(tree);
}

int scsql_ascii_casecmp(const char* a, const char* b) {
    for (;; ++a, ++b) {
        unsigned char ca = static_cast<unsigned char>(*a);
        unsigned char cb = static_cast<unsigned char>(*b);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca + 32);
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb + 32);
        // Only A to Z are folded; other bytes, including those above 127, compare by value. The
        // result is the difference of the first unequal folded bytes, e.g. "Abc" against "abd"
        // gives 'c' minus 'd', which is -1.
        if (ca != cb || ca == '\0') return static_cast<int>(ca) - static_cast<int>(cb);
    }
}

namespace {

struct SymKey {
    const char* text;
    bool folded;
};

int SymCompare(const void* payload, const void* key) {
    const auto* e = static_cast<const SymEntry*>(payload);
    const auto* k = static_cast<const SymKey*>(key);
    if (e == nullptr || k == nullptr || e->text == nullptr || k->text == nullptr) return 0;
    // Folded and exact entries never match each other: exact ones order first, so the same text
    // entered both ways yields two entries.
    if (e->folded != k->folded) return e->folded ? 1 : -1;
    return e->folded ? scsql_ascii_casecmp(e->text, k->text) : strcmp(e->text, k->text);
}

bool SymCreate(void** payload, const void* key) {
    const auto* k = static_cast<const SymKey*>(key);
    auto* e = static_cast<SymEntry*>(s_alloc(1, sizeof(SymEntry)));
    e->text = s_strdup(k->text);
    e->folded = k->folded;
    *payload = e;
    return true;
}

void SymRelease(void* payload) {
    auto* e = static_cast<SymEntry*>(payload);
    if (e == nullptr) return;
    free(e->text);
    free(e);
}

}  // namespace

bool scsql_symtab_new(SymbolSet* set) {
    set->tree = bst_new(SymCompare, SymCreate, SymRelease);
    return set->tree != nullptr;
}

const char* scsql_symtab_add(SymbolSet* set, const char* text, bool foldCase) {
    if (set == nullptr || set->tree == nullptr || text == nullptr) return nullptr;
    SymKey key{text, foldCase};
    BstNode* n = bst_insert(set->tree, &key);
    if (n == nullptr) return nullptr;
    // The returned pointer is the tree's copy, which stays in place through later adds until
    // scsql_symtab_free; for a folded name it keeps the first spelling entered.
    return static_cast<SymEntry*>(n->payload)->text;
}

void scsql_symtab_free(SymbolSet* set) {
    if (set == nullptr) return;
    bst_free(set->tree);
    set->tree = nullptr;
}
