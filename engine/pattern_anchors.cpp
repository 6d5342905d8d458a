/*
 * Picks the two fixed bytes of a pattern that a vector scan compares first, ranking them by how
 * often each value turns up in compiled x86-64 code. One pass over the mask keeps the best pair so
 * far, rarest first, so the positions returned need not be in ascending order.
 */
#include "engine/pattern_anchors.h"

#include <utility>

namespace mirrel {

namespace {

// Byte values in x86-64 code, parts per million: scripts/code_byte_frequency.py over the
// .text of Debian's Wine x86_64-windows DLLs (Wine 8.0).
// 533 .text sections, 51056224 bytes
constexpr std::uint32_t kCodeByteFrequency[256] = {
    147979, 19838, 8054,  7925,  7574,  11786, 3867,  2579, 9058,  2025,  1445, 1375,  1921,  7010,
    1139,   35045, 7531,  2857,  756,   1062,  1464,  6734, 748,   670,   2505, 604,   520,   521,
    804,    866,   455,   10141, 6822,  560,   679,   442,  31007, 2397,  435,  420,   5579,  1281,
    631,    524,   847,   926,   2242,  602,   5411,  6053, 458,   684,   704,  845,   454,   466,
    4219,   2553,  500,   778,   1070,  1086,  460,   501,  6425,  12878, 1179, 3029,  17765, 4755,
    1611,   1018,  65242, 5241,  791,   1237,  21207, 2247, 829,   650,   3810, 1648,  623,   3132,
    4533,   1993,  2712,  2245,  2587,  1635,  659,   3557, 2928,  2231,  3352, 2454,  2163,  421,
    454,    1074,  938,   1287,  10794, 405,   1563,  559,  396,   485,   1595, 420,   926,   899,
    1510,   511,   872,   747,   5977,  4420,  801,   637,  1436,  576,   461,  626,   1681,  505,
    848,    675,   4649,  2492,  710,   15068, 12275, 9874, 836,   773,   2122, 41426, 415,   20383,
    1877,   21080, 600,   466,   19878, 501,   399,   548,  2206,  548,   449,  391,   1003,  403,
    360,    339,   841,   383,   356,   386,   998,   375,  342,   377,   713,  545,   611,   330,
    1234,   411,   445,   425,   710,   387,   355,   564,  1016,  433,   372,  389,   798,   382,
    2904,   2294,  3349,  3770,  2600,  648,   1171,  520,  691,   661,   9082, 3969,  2743,  7309,
    4956,   1204,  2529,  4985,  1796,  3093,  1009,  1520, 1232,  740,   1045, 770,   2313,  1357,
    3059,   1257,  598,   972,   1360,  917,   2073,  2395, 1352,  1284,  509,  508,   527,   525,
    2305,   1064,  1179,  586,   769,   584,   544,   574,  11301, 6873,  1402, 3182,  3786,  1138,
    631,    1162,  1990,  2010,  2519,  4935,  634,   638,  4801,  1169,  2910, 1968,  2024,  1215,
    1538,   1989,  3912,  43471,
};

}  // namespace

// An 8-bit index cannot leave the 256 entries, so no range check is needed.
std::uint32_t codeByteFrequency(std::uint8_t value) {
    return kCodeByteFrequency[value];
}

PatternAnchors chooseAnchors(std::string_view mask, const std::uint8_t* bytes) {
    PatternAnchors anchors;
    std::uint32_t rarity[2] = {0, 0};
    for (std::size_t position = 0; position < mask.size(); ++position) {
        if (mask[position] != 'x') continue;
        // Bytes under a wildcard are never looked up, so whatever fills them in the pattern has no
        // influence on the choice.
        const std::uint32_t frequency = codeByteFrequency(bytes[position]);
        // The first two fixed bytes fill slots 0 and 1; from the third on, slot 2 means that the
        // byte must displace one already held.
        std::size_t slot = anchors.count < 2 ? anchors.count++ : 2;
        if (slot == 2) {
            // Slot 1 holds the commoner of the pair, so beating it is enough to get in. An equal
            // frequency does not, which keeps the earlier position.
            if (frequency >= rarity[1]) continue;
            slot = 1;
        }
        anchors.position[slot] = position;
        anchors.value[slot] = bytes[position];
        rarity[slot] = frequency;
        // Restores the order that the test above relies on. Frequencies 500, 300, 100 in turn give
        // the pairs (300, 500) and then (100, 300).
        if (slot == 1 && rarity[1] < rarity[0]) {
            std::swap(anchors.position[0], anchors.position[1]);
            std::swap(anchors.value[0], anchors.value[1]);
            std::swap(rarity[0], rarity[1]);
        }
    }
    // Without the copy the second anchor would stay at position 0 with value 0, and a scan that
    // needs both to agree would miss real matches. The count stays 1.
    if (anchors.count == 1) {
        anchors.position[1] = anchors.position[0];
        anchors.value[1] = anchors.value[0];
    }
    return anchors;
}

}  // namespace mirrel
