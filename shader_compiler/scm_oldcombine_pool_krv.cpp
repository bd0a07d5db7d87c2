// The older combiner's combination set: a pool of COMBINE_KRV records
// addressed by index (an index stays valid while the pool grows).

#include <cstring>

#include "scm_oldcombine.h"

COMBINE_KRV* scmCombineAt_krv(COMBINE_SET_KRV* set, u32 index) {
    if (set == nullptr || set->combos == nullptr || index == SCM_OLDCMB_NONE || index >= set->used)
        return nullptr;
    COMBINE_KRV* r = &set->combos[index];
    return r->isFree ? nullptr : r;
}
