// Huffman code construction by the two-queue method: leaves sorted by count,
// internal nodes created in non-decreasing weight order, so the two lightest
// nodes are always at the heads of the two queues. Depths come from one pass
// over the internal nodes from the root down.
#include "pack/huffman_builder.h"

#include <assert.h>

#include <algorithm>

namespace {

// Depths of an unrestricted Huffman code; returns the largest depth.
int HuffmanDepths(const uint64_t* weight, const int* symbol, int used, uint8_t* lengths) {
  // Nodes 0..used-1 are the leaves (sorted by weight), used.. the internal ones.
  uint64_t nodeWeight[2 * HUFF_BUILD_MAX_SYMBOLS];
  int parent[2 * HUFF_BUILD_MAX_SYMBOLS];
  for (int i = 0; i < used; i++) nodeWeight[i] = weight[i];
  int leaf = 0, inner = used, next = used;
  auto take = [&]() {
    if (leaf < used && (inner >= next || nodeWeight[leaf] <= nodeWeight[inner])) return leaf++;
    return inner++;
  };
  while (next < 2 * used - 1) {
    const int a = take();
    const int b = take();
    nodeWeight[next] = nodeWeight[a] + nodeWeight[b];
    parent[a] = next;
    parent[b] = next;
    next++;
  }
  const int root = next - 1;
  uint8_t depth[2 * HUFF_BUILD_MAX_SYMBOLS];
  depth[root] = 0;
  int maxDepth = 0;
  for (int n = root - 1; n >= 0; n--) {
    depth[n] = uint8_t(std::min(depth[parent[n]] + 1, 255));
    if (n < used) {
      lengths[symbol[n]] = depth[n];
      maxDepth = std::max(maxDepth, int(depth[n]));
    }
  }
  return maxDepth;
}

// Brings a too deep code within maxLength: the deep leaves are lifted to
// maxLength, and for each two of them one leaf of the deepest level below
// the limit moves down a level, making room for two at the limit. The
// lengths are then dealt out again, shortest to the most frequent symbol
// (`symbol` is sorted by increasing count). False when the counts do not
// come out as a complete code; the caller then flattens the counts instead.
bool FlattenDepths(const int* symbol, int used, int maxLength, uint8_t* lengths) {
  int lengthCount[256] = {};
  int overflow = 0;
  for (int i = 0; i < used; i++) {
    int len = lengths[symbol[i]];
    if (len > maxLength) {
      len = maxLength;
      overflow++;
    }
    lengthCount[len]++;
  }
  while (overflow > 0) {
    int bits = maxLength - 1;
    while (bits > 0 && lengthCount[bits] == 0) bits--;
    if (bits == 0) return false;
    lengthCount[bits]--;
    lengthCount[bits + 1] += 2;
    lengthCount[maxLength]--;
    overflow -= 2;
  }
  uint64_t kraft = 0;
  for (int len = 1; len <= maxLength; len++) {
    if (lengthCount[len] < 0) return false;
    kraft += uint64_t(lengthCount[len]) << (maxLength - len);
  }
  if (kraft != uint64_t(1) << maxLength) return false;
  int len = 1;
  for (int i = used - 1; i >= 0; i--) {
    while (lengthCount[len] == 0) len++;
    lengths[symbol[i]] = uint8_t(len);
    lengthCount[len]--;
  }
  return true;
}

}  // namespace

void BuildLimitedLengths(const uint32_t* counts, int count, int maxLength, uint8_t* lengths) {
  assert(count <= HUFF_BUILD_MAX_SYMBOLS && maxLength >= 1 && maxLength <= 15);
  int symbol[HUFF_BUILD_MAX_SYMBOLS];
  int used = 0;
  for (int i = 0; i < count; i++) {
    lengths[i] = 0;
    if (counts[i] != 0) symbol[used++] = i;
  }
  if (used == 0) return;
  if (used == 1) {
    lengths[symbol[0]] = 1;
    return;
  }
  assert(used <= (1 << maxLength));
  uint64_t weight[HUFF_BUILD_MAX_SYMBOLS];
  for (int i = 0; i < used; i++) weight[i] = counts[symbol[i]];
  for (bool first = true;; first = false) {
    // Sorting by (weight, symbol) keeps the result independent of the sort.
    int order[HUFF_BUILD_MAX_SYMBOLS];
    for (int i = 0; i < used; i++) order[i] = i;
    std::sort(order, order + used, [&](int a, int b) {
      return weight[a] != weight[b] ? weight[a] < weight[b] : symbol[a] < symbol[b];
    });
    uint64_t sortedWeight[HUFF_BUILD_MAX_SYMBOLS];
    int sortedSymbol[HUFF_BUILD_MAX_SYMBOLS];
    for (int i = 0; i < used; i++) {
      sortedWeight[i] = weight[order[i]];
      sortedSymbol[i] = symbol[order[i]];
    }
    if (HuffmanDepths(sortedWeight, sortedSymbol, used, lengths) <= maxLength) return;
    if (first && FlattenDepths(sortedSymbol, used, maxLength, lengths)) return;
    for (int i = 0; i < used; i++) weight[i] = (weight[i] >> 1) | 1;
  }
}

void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes) {
  int lengthCount[16] = {};
  for (int i = 0; i < count; i++) lengthCount[lengths[i]]++;
  lengthCount[0] = 0;
  unsigned next[16] = {};
  unsigned code = 0;
  for (int len = 1; len <= 15; len++) {
    code = (code + unsigned(lengthCount[len - 1])) << 1;
    next[len] = code;
  }
  for (int i = 0; i < count; i++) {
    codes[i] = lengths[i] != 0 ? uint16_t(next[lengths[i]]++) : 0;
  }
}
