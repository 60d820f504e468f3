/*
 * Tests the chained hash table against std::map and hand-worked cases. hash_create takes a bucket
 * count and a key length, where 0 means NUL-terminated string keys. hash_put inserts at the head
 * of a chain or replaces the value of an existing node, and hash_unlink detaches a node that
 * hash_link puts back. CheckCounters recomputes the table's entry and collision counters from the
 * chains after every step. Bucket choice, quiet refusal of bad arguments and the stats line are
 * checked separately.
 */
#include "util/hash.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Lets unique_ptr release a table with hash_free even when an ASSERT returns early.
struct TableDeleter {
    void operator()(HashTable* t) const { hash_free(t); }
};
using TablePtr = std::unique_ptr<HashTable, TableDeleter>;

// Carries a small integer as the stored pointer; V(0) is the null that hash_get gives for an
// absent key.
void* V(intptr_t v) {
    return reinterpret_cast<void*>(v);
}

// The collision count must equal the sum over non-empty buckets of
// (chain length - 1), and the entry count the number of nodes.
void CheckCounters(const HashTable* t) {
    int32_t nodes = 0, collisions = 0;
    for (int32_t b = 0; b < t->bucketCount; ++b) {
        int32_t chain = 0;
        for (HashNode* n = t->buckets[b]; n != nullptr; n = n->next) ++chain;
        nodes += chain;
        if (chain > 0) collisions += chain - 1;
    }
    ASSERT_EQ(t->entries, nodes);
    ASSERT_EQ(t->collisions, collisions);
}

// Records keys and values in hash_walk's visiting order; the capture-less lambda converts to the
// plain callback, and the string travels through the user pointer.
std::string Collect(HashTable* t) {
    std::string order;
    hash_walk(
        t,
        [](void* value, const void* key, void* user) {
            auto* s = static_cast<std::string*>(user);
            *s += static_cast<const char*>(key);
            *s += '=' + std::to_string(reinterpret_cast<intptr_t>(value)) + ' ';
        },
        &order);
    return order;
}

// Random puts, removes, unlink/link cycles and lookups against std::map, for
// string keys and fixed-length keys, with few buckets so chains are long.
void RunModel(int32_t keyLength, const std::vector<std::string>& universe, uint32_t seed) {
    // Seven buckets for up to 50 keys keep chains several nodes long.
    TablePtr t(hash_create(7, keyLength));
    ASSERT_NE(t, nullptr);
    std::map<std::string, intptr_t> model;
    std::mt19937 rng(seed);
    for (int step = 0; step < 5000; ++step) {
        const std::string& key = universe[rng() % universe.size()];
        const void* k = key.data();
        switch (rng() % 4) {
            case 0:
            case 1: {
                // Values start at 1, so a stored value never equals the null returned for a
                // missing key.
                intptr_t v = 1 + static_cast<intptr_t>(rng() % 1000);
                HashNode* before = hash_find(t.get(), k);
                HashNode* node = hash_put(t.get(), k, V(v));
                ASSERT_NE(node, nullptr);
                if (before != nullptr) {
                    ASSERT_EQ(node, before);  // replaced in place
                }
                model[key] = v;
                break;
            }
            case 2:
                // hash_remove reports whether a node went away, which must match whether the model
                // held the key.
                ASSERT_EQ(hash_remove(t.get(), k), model.erase(key) == 1);
                break;
            case 3: {
                HashNode* node = hash_unlink(t.get(), k);
                ASSERT_EQ(node != nullptr, model.count(key) == 1);
                if (node != nullptr) {
                    // Counters are checked while the node is detached, so unlink must already have
                    // updated them.
                    CheckCounters(t.get());
                    void* keyCopy = node->key;
                    // Puts the node back under the key and value it carries, restoring the state
                    // from before the unlink.
                    hash_link(t.get(), node, keyCopy, node->value);
                }
                break;
            }
        }
        CheckCounters(t.get());
        ASSERT_EQ(static_cast<size_t>(t->entries), model.size());
    }
    for (const auto& key : universe) {
        auto it = model.find(key);
        // Absent keys must read as V(0), that is null.
        ASSERT_EQ(hash_get(t.get(), key.data()), V(it == model.end() ? 0 : it->second));
        ASSERT_EQ(hash_find(t.get(), key.data()) != nullptr, it != model.end());
    }
    size_t walked = 0;
    hash_walk(
        t.get(), [](void*, const void*, void* user) { ++*static_cast<size_t*>(user); }, &walked);
    EXPECT_EQ(walked, model.size());
}

TEST(HashTest, StringKeysMatchAStandardMap) {
    std::vector<std::string> universe = {
        "", "a", "ab", "ba", "abc", "ABC", "\xC3\xA9", "\xFF\xFE", "key with spaces"};
    for (int i = 0; i < 40; ++i) universe.push_back("k" + std::to_string(i * 7919));
    RunModel(0, universe, 42);
}

TEST(HashTest, FixedLengthKeysMatchAStandardMap) {
    // 16-byte keys (digest-like), including embedded NULs and high bytes.
    std::mt19937 rng(7);
    std::vector<std::string> universe;
    for (int i = 0; i < 50; ++i) {
        std::string k(16, '\0');
        // Zero bytes are frequent, so keys must be compared over all 16 bytes, not up to a NUL.
        for (auto& c : k) c = static_cast<char>(rng() % 4 == 0 ? 0 : rng() % 256);
        universe.push_back(k);
    }
    universe.push_back(std::string(16, '\0'));
    RunModel(16, universe, 99);
}

TEST(HashTest, OneBucketTableChainsNewestFirst) {
    TablePtr t(hash_create(0, 0));
    ASSERT_NE(t, nullptr);
    // A bucket count of 0 becomes a single bucket.
    EXPECT_EQ(t->bucketCount, 1);
    HashNode* a = hash_put(t.get(), "a", V(1));
    hash_put(t.get(), "b", V(2));
    EXPECT_EQ(t->collisions, 1);
    hash_put(t.get(), "c", V(3));
    // New nodes go to the head of the chain, so the walk lists them newest first.
    EXPECT_EQ(Collect(t.get()), "c=3 b=2 a=1 ");
    EXPECT_EQ(t->collisions, 2);

    EXPECT_EQ(hash_put(t.get(), "a", V(9)), a);  // same node, new value
    EXPECT_EQ(t->entries, 3);
    EXPECT_EQ(hash_get(t.get(), "a"), V(9));

    EXPECT_TRUE(hash_remove(t.get(), "a"));  // the oldest
    // Removing one node of the three-node chain drops collisions from 2 to 1.
    EXPECT_EQ(t->collisions, 1);
    EXPECT_FALSE(hash_remove(t.get(), "a"));
    EXPECT_EQ(hash_get(t.get(), "zz"), nullptr);
    EXPECT_TRUE(hash_remove(t.get(), "b"));
    EXPECT_EQ(t->collisions, 0);
    EXPECT_EQ(t->entries, 1);
}

TEST(HashTest, StringBucketsFollowTheBucketFunction) {
    TablePtr big(hash_create(1000, 0));
    EXPECT_EQ(hash_bucket_of(big.get(), "ab"), 874);  // 97 * 8 + 98
    // This key hashes to INT32_MIN: its absolute value must still land in range.
    const char minKey[] = {0x7F, 7, 7, 7, 7, 7, 7, 8, static_cast<char>(0xFF), 0};
    TablePtr t(hash_create(65, 0));
    // That is 2^31 mod 65, which is 63.
    EXPECT_EQ(hash_bucket_of(t.get(), minKey), static_cast<int32_t>((uint64_t{1} << 31) % 65));
    // Bytes above 0x7F count as negative: "\xFF" hashes to |-1| = 1.
    EXPECT_EQ(hash_bucket_of(t.get(), "\xFF"), 1);
    std::mt19937 rng(3);
    TablePtr fixed(hash_create(101, 4));
    // Random non-zero bytes: every bucket must fall in range for both the string table and the
    // 4-byte-key table.
    for (int i = 0; i < 5000; ++i) {
        char key[12] = {};
        for (int j = 0; j < 11; ++j) key[j] = static_cast<char>(1 + rng() % 255);
        int32_t b = hash_bucket_of(t.get(), key);
        ASSERT_TRUE(b >= 0 && b < 65);
        b = hash_bucket_of(fixed.get(), key);
        ASSERT_TRUE(b >= 0 && b < 101);
    }
}

TEST(HashTest, BadArgumentsAreRefusedQuietly) {
    // A negative key length is refused.
    EXPECT_EQ(hash_create(5, -1), nullptr);
    EXPECT_EQ(hash_get(nullptr, "a"), nullptr);
    EXPECT_EQ(hash_put(nullptr, "a", V(1)), nullptr);
    EXPECT_FALSE(hash_remove(nullptr, "a"));
    hash_free(nullptr);
    TablePtr t(hash_create(3, 0));
    // A null key stores nothing, leaving entries at 0.
    EXPECT_EQ(hash_put(t.get(), nullptr, V(1)), nullptr);
    EXPECT_EQ(hash_get(t.get(), nullptr), nullptr);
    EXPECT_EQ(t->entries, 0);
}

TEST(HashTest, StatsLine) {
    struct Case {
        int32_t buckets;
        std::vector<std::string> keys;
        std::string line;
    } cases[] = {
        {4, {}, "size=4, entries=0, colls=0, %full=0.000000, %coll=0.000000\n"},
        {1, {"a", "b", "c"}, "size=1, entries=3, colls=2, %full=300.000000, %coll=66.000000\n"},
    };
    // With 1 bucket and 3 keys, %full is 3/1 = 300, and %coll counts 2 collisions of 3 as 66,
    // truncated to a whole number before being printed with six decimals.
    for (const auto& c : cases) {
        TablePtr t(hash_create(c.buckets, 0));
        for (const auto& k : c.keys) ASSERT_NE(hash_put(t.get(), k.c_str(), V(1)), nullptr);
        char* text = nullptr;
        size_t size = 0;
        // open_memstream collects the printed text in memory; fclose flushes it and sets text and
        // size.
        FILE* f = open_memstream(&text, &size);
        ASSERT_NE(f, nullptr);
        hash_print_stats(t.get(), f);
        fclose(f);
        EXPECT_EQ(std::string(text, size), c.line);
        free(text);
    }
}

}  // namespace
