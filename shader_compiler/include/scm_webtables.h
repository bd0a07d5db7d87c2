// Walks over the CRF definition, usage and web tables the passes build once
// (bounded by the table sizes, so a broken chain cannot loop for ever).
#pragma once

#include "scm_dfa.h"

namespace scm_web {

struct Tables {
    DEFINITIONS_LIST_KRV* d;
    USES_LIST_KRV* u;
    WEBS_LIST_KRV* w;
};

inline bool tables(SCM_SHADER_INFO_KRV* sh, Tables* t) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || s->uses == nullptr || s->webs == nullptr || s->defs->defs == nullptr ||
        s->uses->uses == nullptr || s->webs->webs == nullptr)
        return false;
    *t = {s->defs, s->uses, s->webs};
    return true;
}

inline bool validWeb(const Tables& t, u32 web) { return web < t.w->count; }

// Walks the definitions / usages of a web (bounded by the table sizes).
template <class F>
bool eachDef(const Tables& t, u32 web, F&& f) {
    u32 guard = 0;
    for (u32 d = t.w->webs[web].firstDef; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count;
         d = t.d->defs[d].nextInWeb)
        if (!f(d))
            return false;
    return true;
}
template <class F>
bool eachUse(const Tables& t, u32 web, F&& f) {
    u32 guard = 0;
    for (u32 u = t.w->webs[web].firstUse; u != SCM_NONE && u < t.u->count && guard++ <= t.u->count;
         u = t.u->uses[u].nextInWeb)
        if (!f(u))
            return false;
    return true;
}

inline u32 defCount(const Tables& t, u32 web) {
    u32 n = 0;
    eachDef(t, web, [&](u32) { return ++n, true; });
    return n;
}

}  // namespace scm_web
