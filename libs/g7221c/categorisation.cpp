/*
 * Finds one offset that turns the power indices into categories costing about the budget, then
 * walks away from that allocation in single-region steps, some finer and some coarser. The finest
 * allocation reached becomes control value 0, and the steps, joined into one list, lead back
 * through the start to the coarsest. CategoriesAt replays the first steps of that list, so the
 * list and the categories belong together.
 */
#include "libs/g7221c/categorisation.h"

#include "libs/g7221c/tables.h"

#include <algorithm>

namespace g7221c {

namespace {

int ExpectedBits(int category) { return table::expected_bits_table[category]; }

// A stronger region gets a lower category, which has more bits: at offset 10, index 3 gives 7 >> 1
// = 3, while index 12 gives -1, clamped to 0.
int CategoryAtOffset(int offset, int powerIndex) { return std::clamp((offset - powerIndex) >> 1, 0, kNoBitsCategory); }

}  // namespace

void Categorise(const int* powerIndex, int budget, Categorisation& result) {
    // Above the transform length the expected-bit estimates run high: discount.
    if (budget > kFrameSamples) budget = (((budget - kFrameSamples) * 5) >> 3) + kFrameSamples;

    // The largest offset whose expected bits still reach the budget.
    int offset = -32;
    // The steps 32, 16, 8, 4, 2 and 1 can take the offset from -32 up to 31.
    for (int delta = 32; delta > 0; delta >>= 1) {
        const int candidate = offset + delta;
        int expected = 0;
        for (int r = 0; r < kRegions; ++r) expected += ExpectedBits(CategoryAtOffset(candidate, powerIndex[r]));
        if (expected >= budget - 32) offset = candidate;
    }

    int finer[kRegions], coarser[kRegions];
    int expected = 0;
    for (int r = 0; r < kRegions; ++r) {
        finer[r] = coarser[r] = CategoryAtOffset(offset, powerIndex[r]);
        expected += ExpectedBits(finer[r]);
    }
    // Grow the list from the middle: finer steps to the front, coarser ones
    // to the back, each taken where it spends the bits the best.
    int order[2 * kControlValues];
    // Starting in the middle leaves room for all kControlValues - 1 steps to go to the same side.
    int front = kControlValues, back = kControlValues;
    int finerBits = expected, coarserBits = expected;
    int finest = 0, coarsest = 0;  // kept when no region qualifies
    for (int step = 0; step < kControlValues - 1; ++step) {
        // This compares the mean of the two running costs with the budget: at or below it the
        // finer end moves, above it the coarser end.
        if (finerBits + coarserBits <= 2 * budget) {
            int best = 99;
            for (int r = 0; r < kRegions; ++r) {
                // The strict test gives ties to the lowest region here; the loop for coarser steps
                // runs downwards, so there the highest region wins.
                if (finer[r] > 0 && offset - powerIndex[r] - 2 * finer[r] < best) {
                    best = offset - powerIndex[r] - 2 * finer[r];
                    finest = r;
                }
            }
            // Each finer step goes in front of the earlier ones, so reading the list forwards
            // undoes the last refinement first.
            order[--front] = finest;
            if (finer[finest] > 0) {
                finerBits += ExpectedBits(finer[finest] - 1) - ExpectedBits(finer[finest]);
                --finer[finest];
            }
        } else {
            int best = -99;
            for (int r = kRegions - 1; r >= 0; --r) {
                if (coarser[r] < kNoBitsCategory && offset - powerIndex[r] - 2 * coarser[r] > best) {
                    best = offset - powerIndex[r] - 2 * coarser[r];
                    coarsest = r;
                }
            }
            order[back++] = coarsest;
            if (coarser[coarsest] < kNoBitsCategory) {
                coarserBits += ExpectedBits(coarser[coarsest] + 1) - ExpectedBits(coarser[coarsest]);
                ++coarser[coarsest];
            }
        }
    }
    std::copy(finer, finer + kRegions, result.category);
    // Every step added one entry at one end, so exactly kControlValues - 1 entries lie together
    // from front on.
    std::copy(order + front, order + front + kControlValues - 1, result.coarsening);
}

void CategoriesAt(const Categorisation& categorisation, int control, int* category) {
    std::copy(categorisation.category, categorisation.category + kRegions, category);
    for (int step = 0; step < control; ++step) {
        int& coarsened = category[categorisation.coarsening[step]];
        coarsened = std::min(coarsened + 1, kNoBitsCategory);
    }
}

}  // namespace g7221c
