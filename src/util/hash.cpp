/*
 * A chained hash table whose keys are either NUL-terminated strings (keyLength 0) or fixed-length
 * byte blocks. hash_bucket_of picks the bucket for both lookup and insertion, and the table owns
 * copies of its keys but never its values. New nodes go to the head of their bucket, and the
 * entries and collisions counters change only in hash_link and hash_unlink. hash_put is hash_find
 * followed by hash_link, and hash_remove is hash_unlink followed by hash_node_free.
 */
#include "util/hash.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

uint32_t StringHash(const char* key) {
    // h = c + (h >> 28) + h * 8 over signed bytes, with an arithmetic shift and
    // 32-bit wrap-around; kept exact because string tables' bucket order is
    // visible to walks.
    int32_t h = 0;
    // Worked example: "a" gives 97; "ab" gives 98 + 0 + 97*8 = 874. Once h is negative, h >> 28
    // adds a value from -8 to -1.
    for (const char* p = key; *p != '\0'; ++p) {
        int32_t c =
            static_cast<signed char>(*p);  // NOLINT(bugprone-signed-char-misuse): signed by design, see above
        uint32_t next =
            static_cast<uint32_t>(c) + static_cast<uint32_t>(h >> 28) + (static_cast<uint32_t>(h) << 3);
        h = static_cast<int32_t>(next);
    }
    // Taken as unsigned, the absolute value of INT32_MIN is in range too.
    return h < 0 ? 0u - static_cast<uint32_t>(h) : static_cast<uint32_t>(h);
}

uint32_t BytesHash(const unsigned char* key, int32_t length) {
    uint32_t v = 0;
    for (int32_t i = 0; i < length; ++i) {
        // Bytes from 0x80 up are negative here. A single byte 1 gives 23, which the rotation turns
        // into 46.
        v ^= static_cast<uint32_t>(static_cast<signed char>(key[i]) * 23);
        v = std::rotl(v, 1);  // a rotation, so early bytes are never shifted out
    }
    return v;
}

bool KeyEquals(const HashTable* table, const void* a, const void* b) {
    // Both callers pass the stored key as `a`. Byte keys compare exactly keyLength bytes, NULs
    // included.
    if (table->keyLength == 0) return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0;
    return memcmp(a, b, static_cast<size_t>(table->keyLength)) == 0;
}

void* CopyKey(const HashTable* table, const void* key) {
    // A failed copy returns nullptr, and hash_put then links nothing.
    if (table->keyLength == 0) return strdup(static_cast<const char*>(key));
    void* copy = malloc(static_cast<size_t>(table->keyLength));
    if (copy != nullptr) memcpy(copy, key, static_cast<size_t>(table->keyLength));
    return copy;
}

}  // namespace

int32_t hash_bucket_of(const HashTable* table, const void* key) {
    uint32_t h = table->keyLength == 0 ? StringHash(static_cast<const char*>(key))
                                       : BytesHash(static_cast<const unsigned char*>(key), table->keyLength);
    // bucketCount is at least 1 from hash_create, so the modulus cannot divide by zero.
    return static_cast<int32_t>(h % static_cast<uint32_t>(table->bucketCount));
}

HashTable* hash_create(int32_t bucketCount, int32_t keyLength) {
    if (keyLength < 0) return nullptr;
    // A zero or negative bucket count becomes 1. Every key then shares one chain and lookups turn
    // linear.
    if (bucketCount <= 0) bucketCount = 1;
    auto* table = static_cast<HashTable*>(calloc(1, sizeof(HashTable)));
    if (table == nullptr) return nullptr;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers
    table->buckets = static_cast<HashNode**>(calloc(static_cast<size_t>(bucketCount), sizeof(HashNode*)));
    if (table->buckets == nullptr) {
        free(table);
        return nullptr;
    }
    table->bucketCount = bucketCount;
    table->keyLength = keyLength;
    return table;
}

void hash_node_free(HashNode* node) {
    if (node == nullptr) return;
    free(node->key);
    free(node);
}

// Frees every node and its key copy. The values stay with the caller.
void hash_free(HashTable* table) {
    if (table == nullptr) return;
    for (int32_t b = 0; b < table->bucketCount; ++b) {
        HashNode* node = table->buckets[b];
        while (node != nullptr) {
            HashNode* next = node->next;
            hash_node_free(node);
            node = next;
        }
    }
    free(table->buckets);
    free(table);
}

int hash_walk(HashTable* table, HashWalkFn fn, void* user) {
    if (table == nullptr || fn == nullptr) return 0;
    // The order is bucket by bucket and newest first within a bucket, which is why StringHash must
    // stay exact. The callback's result is ignored, and 0 is always returned.
    for (int32_t b = 0; b < table->bucketCount; ++b)
        for (HashNode* node = table->buckets[b]; node != nullptr; node = node->next)
            fn(node->value, node->key, user);
    return 0;
}

HashNode* hash_find(const HashTable* table, const void* key) {
    if (table == nullptr || key == nullptr) return nullptr;
    for (HashNode* node = table->buckets[hash_bucket_of(table, key)]; node != nullptr; node = node->next)
        if (KeyEquals(table, node->key, key)) return node;
    return nullptr;
}

void* hash_get(const HashTable* table, const void* key) {
    HashNode* node = hash_find(table, key);
    return node != nullptr ? node->value : nullptr;
}

void hash_link(HashTable* table, HashNode* node, void* keyCopy, void* value) {
    if (table == nullptr || node == nullptr || keyCopy == nullptr) return;
    // Pushing at the head makes `collisions` count every node beyond the first in its bucket: a
    // bucket of three adds two.
    HashNode** head = &table->buckets[hash_bucket_of(table, keyCopy)];
    node->key = keyCopy;
    node->value = value;
    node->next = *head;
    if (*head != nullptr) ++table->collisions;
    *head = node;
    ++table->entries;
}

HashNode* hash_put(HashTable* table, const void* key, void* value) {
    if (table == nullptr || key == nullptr) return nullptr;
    HashNode* node = hash_find(table, key);
    // For a key already present, only the value is replaced. The stored key copy and the node
    // stay, and the counters do not change.
    if (node != nullptr) {
        node->value = value;
        return node;
    }
    node = static_cast<HashNode*>(malloc(sizeof(HashNode)));
    // The key is copied only once the node exists, so an allocation failure leaves the table
    // untouched and returns nullptr.
    void* copy = node != nullptr ? CopyKey(table, key) : nullptr;
    if (copy == nullptr) {
        free(node);
        return nullptr;
    }
    hash_link(table, node, copy, value);
    return node;
}

HashNode* hash_unlink(HashTable* table, const void* key) {
    if (table == nullptr || key == nullptr) return nullptr;
    HashNode** link = &table->buckets[hash_bucket_of(table, key)];
    HashNode** head = link;
    for (; *link != nullptr; link = &(*link)->next) {
        HashNode* node = *link;
        if (!KeyEquals(table, node->key, key)) continue;
        *link = node->next;
        node->next = nullptr;
        --table->entries;
        // Checked after unlinking: the count falls only when the bucket still holds a node. This
        // mirrors hash_link, so removing a bucket's only node leaves `collisions` as it was.
        if (*head != nullptr) --table->collisions;
        // The caller now owns the node and its key. hash_node_free releases both.
        return node;
    }
    return nullptr;
}

bool hash_remove(HashTable* table, const void* key) {
    HashNode* node = hash_unlink(table, key);
    if (node == nullptr) return false;
    hash_node_free(node);
    return true;
}

void hash_print_stats(const HashTable* table, FILE* stream) {
    if (table == nullptr || stream == nullptr) return;
    // Integer division truncates: 3 entries in 8 buckets print %full=37.000000, and 1 collision
    // among 3 entries prints %coll=33.000000.
    int64_t full = static_cast<int64_t>(table->entries) * 100 / table->bucketCount;
    int64_t coll = table->entries > 0 ? static_cast<int64_t>(table->collisions) * 100 / table->entries : 0;
    // The percentages are whole numbers printed in %f's form; written as
    // integers so the application's locale cannot change the decimal point.
    fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%lld.000000, %%coll=%lld.000000\n",
            table->bucketCount, table->entries, table->collisions, static_cast<long long>(full),
            static_cast<long long>(coll));
}
