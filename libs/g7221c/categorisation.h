// The bit allocation both ends derive from the envelope: a category per
// region, and the order in which the categorisation control coarsens regions.
#pragma once

#include "libs/g7221c/frame_format.h"

namespace g7221c {

struct Categorisation {
    int category[kRegions];            // at control value 0: the most bits
    int coarsening[kControlValues - 1];  // the region made one category coarser by each control step
};

// budget: the frame's bits left for the coefficients.
void Categorise(const int* powerIndex, int budget, Categorisation& result);

// The categories at control value `control`.
void CategoriesAt(const Categorisation& categorisation, int control, int* category);

}  // namespace g7221c
