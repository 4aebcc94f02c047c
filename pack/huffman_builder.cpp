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
  for (;;) {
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
