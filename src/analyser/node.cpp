/*
 * Builds and renders the parse tree: inner nodes carry a template whose argument codes name
 * children by position, a node's text is expanded from that template on first request and cached,
 * and leaves hold their text directly. After a rewrite, node_regenerate discards every inner
 * node's cached text so that the root is rebuilt from the current children. Walks, searches and
 * frees use explicit heap stacks instead of recursion. darr is a growable array of fixed-size
 * elements copied in by value.
 */
#include "analyser/node.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyser/tpl.h"
#include "util/utalloc.h"

ParseNode* node_new(int32_t kind, const char* text) {
    auto* n = static_cast<ParseNode*>(s_alloc(1, sizeof(ParseNode)));
    n->kind = kind;
    n->text = s_strdup(text != nullptr ? text : "");
    return n;
}

ParseNode* node_new_n(int32_t kind, const char* tpl, int n, ...) {
    // An inner node's text is produced on demand; a childless one keeps "".
    ParseNode* node = n > 0 ? static_cast<ParseNode*>(s_alloc(1, sizeof(ParseNode))) : node_new(kind, "");
    node->kind = kind;
    node->tpl = tpl != nullptr ? s_strdup(tpl) : nullptr;
    va_list ap;
    va_start(ap, n);
    ParseNode* last = nullptr;
    // Children are chained through nextSibling in argument order; n must equal the number of
    // pointers passed, since va_arg reads exactly n.
    for (int i = 0; i < n; ++i) {
        auto* child = va_arg(ap, ParseNode*);
        if (last == nullptr) {
            node->firstChild = child;
        } else {
            last->nextSibling = child;
        }
        last = child;
    }
    va_end(ap);
    node->childCount = n > 0 ? static_cast<uint32_t>(n) : 0;
    return node;
}

ParseNode* node_new_1(int32_t kind, const char* tpl, ParseNode* child) {
    return node_new_n(kind, tpl, 1, child);
}

void node_free_texts(ParseNode* node) {
    free(node->text);
    free(node->tpl);
    node->text = nullptr;
    node->tpl = nullptr;
}

void node_free_tree(ParseNode** node, NodeDestructor destructor) {
    if (node == nullptr || *node == nullptr) return;
    std::vector<ParseNode*> stack{*node};
    while (!stack.empty()) {
        ParseNode* n = stack.back();
        stack.pop_back();
        // A node's next sibling is followed too, so freeing a first child releases its whole
        // sibling chain; node_make_leaf relies on this to drop all children at once.
        if (n->firstChild != nullptr) stack.push_back(n->firstChild);
        if (n->nextSibling != nullptr) stack.push_back(n->nextSibling);
        if (destructor != nullptr) destructor(n);
        free(n);
    }
    *node = nullptr;
}

// The recursive definition (visit; if kept, walk first child, then next
// sibling) with the pending siblings and children on a heap stack.
template <typename Visit>
static void WalkIter(ParseNode* start, bool withSiblings, Visit visit) {
    if (start == nullptr) return;
    std::vector<ParseNode*> stack{start};
    bool first = true;
    while (!stack.empty()) {
        ParseNode* n = stack.back();
        stack.pop_back();
        // A rejected node is neither descended into nor followed by its later siblings, as in the
        // recursive rule; node_cb_find_first returns 0 for everything once it has stored a match,
        // which drains the stack.
        if (!visit(n)) {
            first = false;
            continue;
        }
        // The sibling is pushed before the child so that the child is popped first, giving
        // pre-order; `first` keeps the start node's own siblings out unless withSiblings is set.
        if (n->nextSibling != nullptr && (withSiblings || !first)) stack.push_back(n->nextSibling);
        if (n->firstChild != nullptr) stack.push_back(n->firstChild);
        first = false;
    }
}

void node_walk(ParseNode* node, NodeWalkFn callback, int32_t kind, void* user) {
    // With withSiblings true, the nodes after `node` in its sibling chain are walked as well.
    WalkIter(node, true, [&](ParseNode* n) { return callback(n, kind, user) != 0; });
}

void node_walk2(ParseNode* node, NodeWalk2Fn callback, int32_t kindA, int32_t kindB, void* user) {
    WalkIter(node, true, [&](ParseNode* n) { return callback(n, kindA, kindB, user) != 0; });
}

void node_walk_children(ParseNode* node, NodeWalkFn callback, int32_t kind, void* user) {
    if (node == nullptr) return;
    if (callback(node, kind, user) != 0) node_walk(node->firstChild, callback, kind, user);
}

int node_cb_find_first(ParseNode* node, int32_t kind, void* user) {
    auto** found = static_cast<ParseNode**>(user);
    // *found must start as NULL; the first node of the kind in walk order is stored, and every
    // later call returns 0.
    if (*found != nullptr) return 0;
    if (node->kind == kind) {
        *found = node;
        return 0;
    }
    return 1;
}

int node_cb_find_first_not_below(ParseNode* node, int32_t kind, int32_t barrier, void* user) {
    if (node->kind == barrier) return 0;
    return node_cb_find_first(node, kind, user);
}

int node_cb_collect(ParseNode* node, int32_t kind, void* user) {
    // Stores the node pointer itself, so the darr must have been created with sizeof(ParseNode*).
    // Nested matches are collected too, because it always continues.
    if (node->kind == kind) darr_add(static_cast<darr*>(user), &node);
    return 1;
}

int node_cb_collect_not_below(ParseNode* node, int32_t kind, int32_t barrier, void* user) {
    if (node->kind == barrier) return 0;
    return node_cb_collect(node, kind, user);
}

ParseNode* node_find_kind(int32_t kind, ParseNode** node) {
    if (node == nullptr) return nullptr;
    ParseNode* found = nullptr;
    // Searches *node and the siblings after it, then overwrites *node with the match, or with NULL
    // when there is none.
    node_walk(*node, node_cb_find_first, kind, &found);
    *node = found;
    return found;
}

ParseNode* node_find_below(ParseNode* x, int32_t kind) {
    if (x == nullptr) return nullptr;
    ParseNode* found = nullptr;
    // Searching from the first child with its siblings covers all of x's
    // children, but none of x's own siblings.
    node_walk(x->firstChild, node_cb_find_first, kind, &found);
    return found;
}

ParseNode* node_find_below_not_in(ParseNode* x, int32_t kind, int32_t barrier) {
    if (x == nullptr) return nullptr;
    ParseNode* found = nullptr;
    node_walk2(x->firstChild, node_cb_find_first_not_below, kind, barrier, &found);
    return found;
}

ParseNode* node_child(const ParseNode* node, uint32_t i) {
    // Children are numbered from 1, as in template argument codes; an index of 0 or past
    // childCount gives NULL.
    if (node == nullptr || i == 0 || i > node->childCount) return nullptr;
    ParseNode* c = node->firstChild;
    for (uint32_t k = 1; k < i && c != nullptr; ++k) c = c->nextSibling;
    return c;
}

static bool IsLeaf(const ParseNode* n) {
    return n->childCount == 0;
}

// Expands `node` into `out`, descending into children whose text is not
// cached. Only argument codes occur in tree templates; other codes are skipped
// with their operands, as the expander skips unknown codes.
static void ExpandInto(std::string& out, ParseNode* node) {
    if (IsLeaf(node) || node->text != nullptr) {
        if (node->text != nullptr) out.append(node->text);
        return;
    }
    // Each frame holds a node and its read position in that node's template; a child without
    // cached text gets a frame of its own, so nesting depth does not consume the call stack.
    struct Frame {
        ParseNode* node;
        const unsigned char* p;
    };
    std::vector<Frame> stack;
    stack.push_back({node, reinterpret_cast<const unsigned char*>(node->tpl)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const unsigned char* p = f.p;
        if (p == nullptr || *p == '\0') {
            stack.pop_back();
            continue;
        }
        if (*p != kTplEscape) {
            const unsigned char* q = p;
            while (*q != '\0' && *q != kTplEscape) ++q;
            out.append(reinterpret_cast<const char*>(p), q - p);
            f.p = q;
            continue;
        }
        unsigned char c = p[1];
        // Code lengths include the escape byte: argument, else and end take one operand byte, if
        // and elseif take three, and any other code takes none.
        size_t len =
            c == kTplArg || c == kTplElse || c == kTplEnd ? 3 : (c == kTplIf || c == kTplElseIf ? 5 : 2);
        bool whole = true;
        for (size_t i = 1; i < len; ++i) {
            if (p[i] == '\0') {
                whole = false;
                break;
            }
        }
        // A template cut off inside a code ends that node's expansion instead of reading past the
        // terminator.
        if (!whole) {
            stack.pop_back();
            continue;
        }
        // The position is saved before any push below, because push_back may reallocate the stack
        // and leave f dangling.
        f.p = p + len;
        if (c != kTplArg) continue;
        // p[2] is the 1-based child index. E.g. a template of arg 1, " = ", arg 2 over leaves "a"
        // and "1" yields "a = 1"; a missing child writes NULL.
        ParseNode* child = node_child(f.node, p[2]);
        if (child == nullptr) {
            out.append("NULL");
        } else if (IsLeaf(child) || child->text != nullptr) {
            if (child->text != nullptr) out.append(child->text);
        } else {
            stack.push_back({child, reinterpret_cast<const unsigned char*>(child->tpl)});
        }
    }
}

static void DropCachedTexts(ParseNode* root) {
    std::vector<ParseNode*> stack{root};
    while (!stack.empty()) {
        ParseNode* n = stack.back();
        stack.pop_back();
        // Leaves keep their text because they have no template to rebuild it from; text that
        // node_set_text put on an inner node is discarded here too.
        if (!IsLeaf(n)) {
            free(n->text);
            n->text = nullptr;
        }
        for (ParseNode* c = n->firstChild; c != nullptr; c = c->nextSibling) stack.push_back(c);
    }
}

bool node_regenerate(ParseNode* root) {
    if (root == nullptr) return false;
    DropCachedTexts(root);
    if (IsLeaf(root)) return true;
    std::string out;
    ExpandInto(out, root);
    // Only the root's text is cached afresh; inner nodes re-expand lazily when node_text asks for
    // them.
    root->text = s_strdup(out.c_str());
    return true;
}

const char* node_text(ParseNode* node) {
    if (node == nullptr) return "";
    // The returned pointer belongs to the node and stays valid until its text is replaced, freed
    // or dropped by a regenerate.
    if (node->text == nullptr && !IsLeaf(node)) {
        std::string out;
        ExpandInto(out, node);
        node->text = s_strdup(out.c_str());
    }
    return node->text != nullptr ? node->text : "";
}

void node_set_text(ParseNode* node, const char* text) {
    // On an inner node, this text overrides the template in every expansion until node_regenerate
    // runs on the node or an ancestor.
    free(node->text);
    node->text = s_strdup(text != nullptr ? text : "");
}

void node_set_template(ParseNode* node, const char* tpl) {
    free(node->tpl);
    node->tpl = tpl != nullptr ? s_strdup(tpl) : nullptr;
}

void node_make_leaf(ParseNode* node, const char* text) {
    node_free_tree(&node->firstChild, node_free_texts);
    node->childCount = 0;
    node_set_template(node, nullptr);
    node_set_text(node, text);
}

// Arrays grow by half their size (at least 10 elements) so that a list of a
// hundred thousand items is not copied ten thousand times.
static bool DarrGrow(darr* a) {
    // E.g. capacity 10 grows to 20, 20 grows to 30 (half is not more than 10), and 30 grows to 45.
    // Capacity is capped at UINT32_MAX, and growth fails when no room remains or the byte size
    // would overflow size_t.
    uint64_t want = static_cast<uint64_t>(a->capacity) + (a->capacity / 2 > 10 ? a->capacity / 2 : 10);
    if (want > UINT32_MAX) want = UINT32_MAX;
    if (want <= a->capacity) return false;
    if (a->elemSize != 0 && want > SIZE_MAX / a->elemSize) return false;
    auto* items = static_cast<char*>(s_realloc(a->items, want * a->elemSize));
    memset(items + static_cast<size_t>(a->capacity) * a->elemSize, 0, (want - a->capacity) * a->elemSize);
    a->items = items;
    a->capacity = static_cast<uint32_t>(want);
    return true;
}

darr* darr_new(size_t elemSize) {
    if (elemSize == 0) return nullptr;
    auto* a = static_cast<darr*>(s_alloc(1, sizeof(darr)));
    a->elemSize = elemSize;
    a->capacity = 10;
    a->items = s_alloc(10, elemSize);
    return a;
}

void darr_free(darr** array, DarrDestructor destructor) {
    if (array == nullptr || *array == nullptr) return;
    darr* a = *array;
    if (destructor != nullptr) {
        // The destructor gets a pointer to each slot rather than the element value, so for an
        // array of pointers it receives the address of each pointer.
        for (uint32_t i = 0; i < a->count; ++i) destructor(darr_at(a, i));
    }
    free(a->items);
    free(a);
    *array = nullptr;
}

bool darr_add(darr* a, const void* element) {
    if (a == nullptr || element == nullptr) return false;
    if (a->count == a->capacity && !DarrGrow(a)) return false;
    memcpy(static_cast<char*>(a->items) + static_cast<size_t>(a->count) * a->elemSize, element, a->elemSize);
    a->count++;
    return true;
}

bool darr_add_all(darr* dest, const darr* src) {
    if (dest == nullptr || src == nullptr || dest->elemSize != src->elemSize) return false;
    // Copy first: appending an array to itself moves its storage.
    uint32_t n = src->count;
    std::vector<char> copy(static_cast<const char*>(src->items),
                           static_cast<const char*>(src->items) + static_cast<size_t>(n) * src->elemSize);
    for (uint32_t i = 0; i < n; ++i) {
        if (!darr_add(dest, copy.data() + static_cast<size_t>(i) * src->elemSize)) return false;
    }
    return true;
}

bool darr_remove(darr* a, uint32_t index, DarrDestructor destructor) {
    if (a == nullptr || index >= a->count) return false;
    char* at = static_cast<char*>(darr_at(a, index));
    if (destructor != nullptr) destructor(at);
    // Later elements shift down by one, keeping their order; e.g. removing index 1 of 5 moves the
    // 3 after it, and the freed last slot is then zeroed.
    size_t tail = static_cast<size_t>(a->count - index - 1) * a->elemSize;
    memmove(at, at + a->elemSize, tail);
    a->count--;
    memset(static_cast<char*>(a->items) + static_cast<size_t>(a->count) * a->elemSize, 0, a->elemSize);
    return true;
}

void* darr_at(const darr* a, uint32_t index) {
    if (a == nullptr || index >= a->count) return nullptr;
    return static_cast<char*>(a->items) + static_cast<size_t>(index) * a->elemSize;
}
