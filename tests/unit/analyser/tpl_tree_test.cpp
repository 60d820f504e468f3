// Template expander, search tree and symbol set, parse-tree walks and darr.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyser/bst.h"
#include "analyser/node.h"
#include "analyser/tpl.h"
#include "util/mpl.h"

namespace {

// Expands into a fresh MemPool and copies the finished text into a std::string before mpl_free_all
// releases the pool. The test fails if tpl_Expand does not return Ok.
std::string Expand(const std::string& tpl, std::vector<const char*> args) {
    MemPool pool;
    mpl_init(&pool);
    EXPECT_EQ(tpl_Expand(&pool, tpl.c_str(), args.data(), static_cast<int>(args.size())), Status::Ok);
    std::string out = static_cast<const char*>(mpl_finish(&pool));
    mpl_free_all(&pool);
    return out;
}

// Builds a control code: byte 0xFF, the code byte c, then up to three operand bytes, where a
// negative operand is left out. For example, Code(1, 2) is "\xFF\x01\x02", which inserts argument
// 2.
std::string Code(int c, int a = -1, int b = -1, int n = -1) {
    std::string s{'\xFF', static_cast<char>(c)};
    for (int v : {a, b, n}) {
        if (v >= 0) s.push_back(static_cast<char>(v));
    }
    return s;
}

// Covers argument inserts and labelled if / else-if / else / end sections (codes 2, 3, 4 and 5),
// including nesting and templates cut short.
TEST(TemplateExpander, ArgumentsAndConditionalSections) {
    const std::string arg1 = Code(1, 1);
    const std::string arg2 = Code(1, 2);
    struct Case {
        std::string tpl;
        std::vector<const char*> args;
        std::string want;
    };
    // A missing argument, or an index above the count, expands to NULL, while a null argument
    // expands to nothing. Under test 1, the if branch is taken for "%", for blanks and for a null
    // argument. "abc" and "%%" fall to the else branch, which inserts the argument.
    std::vector<Case> cases = {
        {"a " + arg1 + " b " + arg2, {"x", "y"}, "a x b y"},
        {arg1 + "," + arg2, {}, "NULL,NULL"},             // no arguments at all
        {arg1 + "|" + Code(1, 3), {"x", "y"}, "x|NULL"},  // above the count
        {"<" + arg1 + ">", {nullptr}, "<>"},              // NULL inserts nothing
        // if / else-if / else on test 1 (match-all) and 2
        {Code(2, 'L', 1, 1) + "ALL" + Code(4, 'L') + "=" + arg1 + Code(5, 'L'), {"%"}, "ALL"},
        {Code(2, 'L', 1, 1) + "ALL" + Code(4, 'L') + "=" + arg1 + Code(5, 'L'), {"abc"}, "=abc"},
        {Code(2, 'L', 1, 1) + "ALL" + Code(4, 'L') + "=" + arg1 + Code(5, 'L'), {"   "}, "ALL"},
        {Code(2, 'L', 1, 1) + "ALL" + Code(4, 'L') + "=" + arg1 + Code(5, 'L'), {"%%"}, "=%%"},
        {Code(2, 'L', 1, 1) + "ALL" + Code(4, 'L') + "=" + arg1 + Code(5, 'L'), {nullptr}, "ALL"},
        {Code(2, 'A', 3, 1) + "LIKE" + Code(3, 'A', 2, 2) + "EQ2" + Code(4, 'A') + "EQ" + Code(5, 'A') + ".",
         {"abc", "x"},
         "EQ2."},
        // nested sections with different labels
        {Code(2, 'O', 2, 1) + "[" + Code(2, 'I', 1, 2) + "all" + Code(4, 'I') + arg2 + Code(5, 'I') + "]" +
             Code(5, 'O'),
         {"t", "%"},
         "[all]"},
        // unknown codes are skipped; a template cut inside a code stops there
        {"a" + Code(9) + "b", {}, "ab"},
        {"abc\xFF", {}, "abc"},
        {"abc\xFF\x01", {"x"}, "abc"},
        {Code(2, 'L', 1, 1) + "never closed", {"x"}, ""},
    };
    // The expected text is streamed as failure context.
    for (const Case& c : cases) EXPECT_EQ(Expand(c.tpl, c.args), c.want) << c.want;
}

// A backslash-escaped _ is not a wildcard, and the STREQ check right after the call shows the
// buffer was not changed.
TEST(TemplateExpander, WildcardTestNeverChangesItsArgument) {
    char escaped[] = "a\\_b";
    EXPECT_FALSE(tpl_HasWildcard(escaped));
    EXPECT_STREQ(escaped, "a\\_b");
    EXPECT_TRUE(tpl_HasWildcard("a_b"));
    EXPECT_TRUE(tpl_HasWildcard("%x"));
    EXPECT_FALSE(tpl_HasWildcard("plain"));
    // The expansion still shows the resolved name unescaped after the test.
    std::string tpl =
        Code(2, 'W', 3, 1) + "LIKE " + Code(1, 1) + Code(4, 'W') + "= " + Code(1, 1) + Code(5, 'W');
    // Test 3 is false for the escaped name, so the else branch runs and shows "a_b" without the
    // backslash, while the caller's buffer keeps its backslash.
    EXPECT_EQ(Expand(tpl, {escaped}), "= a_b");
    EXPECT_STREQ(escaped, "a\\_b");
    EXPECT_EQ(Expand(tpl, {"a_b"}), "LIKE a_b");
}

// Adds with true fold case, so "ABC" returns the same stored pointer as "abc". Adds with false
// keep the exact spelling, so case-differing literals and an unfolded "abc" each get their own
// entry.
TEST(SymbolSet, FoldsOnlyUnquotedNames) {
    SymbolSet set{};
    ASSERT_TRUE(scsql_symtab_new(&set));
    const char* a = scsql_symtab_add(&set, "abc", true);
    EXPECT_EQ(scsql_symtab_add(&set, "ABC", true), a);
    EXPECT_STREQ(a, "abc");
    const char* lit = scsql_symtab_add(&set, "'abc'", false);
    EXPECT_NE(scsql_symtab_add(&set, "'ABC'", false), lit);
    EXPECT_NE(scsql_symtab_add(&set, "abc", false), a);  // a delimited spelling stays apart
    scsql_symtab_free(&set);
}

TEST(SearchTree, SortedInsertsStayUsableAndWalkInOrder) {
    SymbolSet set{};
    ASSERT_TRUE(scsql_symtab_new(&set));
    for (int i = 0; i < 200000; ++i) {
        char name[16];
        // Zero padding makes text order match numeric order, so the inserts arrive in ascending
        // order and is_sorted can check the walk.
        snprintf(name, sizeof name, "n%07d", i);
        ASSERT_NE(scsql_symtab_add(&set, name, true), nullptr);
    }
    EXPECT_EQ(set.tree->count, 200000u);
    std::vector<std::string> seen;
    // The walk hands each stored SymEntry and the user pointer to the callback, in tree order.
    bst_walk(
        set.tree,
        [](void* p, void* u) {
            static_cast<std::vector<std::string>*>(u)->push_back(static_cast<SymEntry*>(p)->text);
        },
        &seen);
    ASSERT_EQ(seen.size(), 200000u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    scsql_symtab_free(&set);
    // An empty tree frees only itself.
    BstTree* t = bst_new([](const void*, const void*) { return 0; },
                         [](void**, const void*) { return false; }, [](void*) {});
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(bst_insert(t, "k"), nullptr);  // creation refused
    bst_free(t);
}

ParseNode* Leaf(int kind, const char* text) {
    return node_new(kind, text);
}

TEST(ParseTree, RegenerationWalksAndSearches) {
    // ( a + b ) with an out-of-range placeholder and a childless inner node.
    std::string t = tpl_FromDollar("[$1|$2|$3]");
    // The root (kind 1) has two children: leaf "a" and a kind-3 node "<$1>" that wraps a childless
    // kind-4 node. Regeneration turns $1 into "a", $2 into "<>", and $3, which is past the two
    // children, into NULL.
    ParseNode* root = node_new_n(1, t.c_str(), 2, Leaf(2, "a"),
                                 node_new_n(3, tpl_FromDollar("<$1>").c_str(), 1, node_new_n(4, "x", 0)));
    ASSERT_TRUE(node_regenerate(root));
    EXPECT_STREQ(root->text, "[a|<>|NULL]");  // n = 0 node keeps its empty text
    EXPECT_FALSE(node_regenerate(nullptr));

    ParseNode* second = root->firstChild;
    // node_find_kind takes the start node by address, overwrites it with the match and returns
    // that same pointer.
    EXPECT_EQ(node_find_kind(4, &second), second);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->kind, 4);                    // found below the first child's later sibling
    // Only descendants are tested, so asking for the root's own kind 1 finds nothing.
    EXPECT_EQ(node_find_below(root, 1), nullptr);  // the node itself is not tested

    // A zero return prunes both the children and the later siblings.
    std::vector<int> kinds;
    // Starting at the first child, the walk visits leaf 2, then its sibling 3, then 3's child 4.
    node_walk(
        root->firstChild,
        [](ParseNode* n, int32_t, void* u) {
            static_cast<std::vector<int>*>(u)->push_back(n->kind);
            return 1;
        },
        0, &kinds);
    EXPECT_EQ(kinds, (std::vector<int>{2, 3, 4}));
    kinds.clear();
    // Leaf 2 returns 0, which stops the walk before sibling 3 and its child 4.
    node_walk(
        root,
        [](ParseNode* n, int32_t, void* u) {
            static_cast<std::vector<int>*>(u)->push_back(n->kind);
            return n->kind == 1 ? 1 : 0;
        },
        0, &kinds);
    EXPECT_EQ(kinds, (std::vector<int>{1, 2}));
    // Takes the root by address, frees every node's text through node_free_texts and nulls the
    // pointer.
    node_free_tree(&root, node_free_texts);
    EXPECT_EQ(root, nullptr);
}

TEST(ParseTree, DeepListRegeneratesWithoutRecursion) {
    // A left-deep list of 300000 links: far deeper than any call stack.
    std::string link = tpl_FromDollar("$1, $2");
    ParseNode* list = Leaf(99, "0");
    // Each link's "$1, $2" appends ", 1" to the text of the list before it, so the final text is
    // "0" plus 299999 copies of ", 1", which is 1 + 299999 * 3 characters.
    for (int i = 1; i < 300000; ++i) list = node_new_n(99, link.c_str(), 2, list, Leaf(98, "1"));
    ASSERT_TRUE(node_regenerate(list));
    EXPECT_EQ(strlen(list->text), 1 + 299999 * 3u);
    darr* found = darr_new(sizeof(ParseNode*));
    // Collects every kind-98 node, one "1" leaf per link, into found.
    node_walk(list, node_cb_collect, 98, found);
    EXPECT_EQ(found->count, 299999u);
    darr_free(&found, nullptr);
    node_free_tree(&list, node_free_texts);
}

TEST(Darr, AddRemoveAndAppendToItself) {
    // An element size of zero is refused.
    EXPECT_EQ(darr_new(0), nullptr);
    darr* a = darr_new(sizeof(int));
    for (int i = 0; i < 25; ++i) ASSERT_TRUE(darr_add(a, &i));
    EXPECT_FALSE(darr_add(a, nullptr));
    // Appending the array to itself doubles it from 25 to 50 items, and the last item is 24.
    ASSERT_TRUE(darr_add_all(a, a));
    ASSERT_EQ(a->count, 50u);
    EXPECT_EQ(*darr_item<int>(a, 49), 24);
    static int freed = 0;
    // Removing index 0 calls the free callback once and shifts the rest down, so index 0 now holds
    // 1. With 49 items left, index 49 is out of range.
    EXPECT_TRUE(darr_remove(a, 0, [](void*) { ++freed; }));
    EXPECT_FALSE(darr_remove(a, 49, nullptr));
    EXPECT_EQ(*darr_item<int>(a, 0), 1);
    EXPECT_EQ(freed, 1);
    darr* b = darr_new(sizeof(short));
    EXPECT_FALSE(darr_add_all(b, a));  // element sizes differ
    darr_free(&b, nullptr);
    // Calls the callback on each of the 49 remaining items, so freed reaches 1 + 49 = 50, then
    // nulls the pointer.
    darr_free(&a, [](void*) { ++freed; });
    EXPECT_EQ(freed, 50);
    EXPECT_EQ(a, nullptr);
}

}  // namespace
