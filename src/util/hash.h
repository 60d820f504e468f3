// The driver's one associative container: a chained hash table with a fixed
// number of buckets, keyed by NUL-terminated strings (key length 0) or by
// fixed-length byte strings, holding one pointer-sized value per key. It owns
// a copy of each key and never owns the values.
//
// No lock inside: a table is used by one thread at a time or under its
// owner's lock. Nodes and key copies come from malloc.
#pragma once

#include <cstdint>
#include <cstdio>

struct HashNode {
    void* key;  // the table's own copy: a string duplicate or keyLength bytes
    void* value;
    HashNode* next;
};

struct HashTable {
    HashNode** buckets;
    int32_t bucketCount;  // at least 1
    int32_t keyLength;    // 0: strings compared with strcmp; n > 0: n bytes compared with memcmp
    int32_t entries;
    int32_t collisions;  // nodes sharing their bucket with an older node
};

using HashWalkFn = void (*)(void* value, const void* key, void* user);

// A bucket count of 0 or less becomes 1. NULL for a negative key length or
// when memory runs out (nothing is left allocated).
HashTable* hash_create(int32_t bucketCount, int32_t keyLength);
// Frees every node, its key copy, the buckets and the table; not the values
// (free them first, typically with hash_walk). NULL is allowed.
void hash_free(HashTable* table);
// fn(value, key, user) for every node, bucket 0 first, each chain newest
// first. fn must not insert or remove. Returns 0.
int hash_walk(HashTable* table, HashWalkFn fn, void* user);
// The key's value, or 0 when absent (a stored 0 looks like absence).
void* hash_get(const HashTable* table, const void* key);
HashNode* hash_find(const HashTable* table, const void* key);
// Replaces the value of a present key in place (same node, same key copy),
// else links a new node with a copy of the key at the head of its bucket.
// NULL only when memory runs out (or for a NULL table or key); then nothing changes.
HashNode* hash_put(HashTable* table, const void* key, void* value);
// Links a node the caller prepared (malloc'd, as is keyCopy, which the table
// now owns) at the head of the key's bucket. It does not look for the key:
// the caller knows it is absent.
void hash_link(HashTable* table, HashNode* node, void* keyCopy, void* value);
// Unlinks the key's node without freeing it; the caller owns the node and its
// key copy from then on (hash_node_free releases both).
HashNode* hash_unlink(HashTable* table, const void* key);
void hash_node_free(HashNode* node);
// Frees the key's node and key copy; true when the key was present. The value
// is not freed.
bool hash_remove(HashTable* table, const void* key);
// "size=%d, entries=%d, colls=%d, %full=%f, %coll=%f" with integer percentages.
void hash_print_stats(const HashTable* table, FILE* stream);

// The bucket a key falls in (exposed for tests and statistics).
int32_t hash_bucket_of(const HashTable* table, const void* key);
