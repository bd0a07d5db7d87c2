// Webs of the current register class: definitions of one register that some
// instruction reads together, joined transitively, with vector groups merged
// and renumbered densely; and the small operations that edit webs in place or
// map a register of an instruction to its definition or web.

#include <cstring>

#include "scm_dfa.h"
#include "scm_regalloc.h"
#include "scm_stages.h"

namespace {

// Groups the definitions of the current register class into webs and keeps those webs usable while
// later code edits them. Records refer to each other by table index, with SCM_NONE as the end of a
// chain: a definition sits in a register chain (nextInChain) and a web chain (nextInWeb), a usage
// in its definition's chain (nextOfDef) and possibly in its web's reader list (nextInWeb).
// scmBuildCurrentClassTables_krv allocates the space and scmMakeWebs_krv fills it. Only then do
// the editing functions and lookups have something to work on. An edit that adds or drops a reader
// has to keep both usage chains in step.
struct Tables {
    DEFINITIONS_LIST_KRV* d;
    USES_LIST_KRV* u;
    WEBS_LIST_KRV* w;
};

// Fetches the three tables, or returns false when one of them or the definition array is absent.
// The web array is not tested here, so code that indexes it also needs validWeb or a test of its
// own.
bool tables(SCM_SHADER_INFO_KRV* sh, Tables* t) {
    SCM_COMPILE_STATE_KRV* s = sh != nullptr ? sh->compileState : nullptr;
    if (s == nullptr || s->defs == nullptr || s->uses == nullptr || s->webs == nullptr || s->defs->defs == nullptr)
        return false;
    *t = {s->defs, s->uses, s->webs};
    return true;
}

bool validWeb(const Tables& t, u32 web) { return t.w->webs != nullptr && web < t.w->count; }

// Appends usage `use` at the end of definition `def`'s chain.
void appendUsage(Tables& t, u32 def, u32 use) {
    // The old link is cut first: a usage that came from another chain would otherwise bring the
    // rest of that chain along.
    t.u->uses[use].nextOfDef = SCM_NONE;
    DEFINITION_KRV* x = &t.d->defs[def];
    if (x->firstUse == SCM_NONE) {
        x->firstUse = use;
        return;
    }
    // The guard bounds the walk by the number of usages, so a chain that loops back on itself
    // cannot hang the compiler.
    u32 i = x->firstUse, guard = 0;
    while (t.u->uses[i].nextOfDef != SCM_NONE && guard++ <= t.u->count)
        i = t.u->uses[i].nextOfDef;
    t.u->uses[i].nextOfDef = use;
}

// Marks of reading instructions while the webs are built: by MIR pool
// index, the stamp of the last web (or usage list) that holds a reader, so a
// shared reader is found without comparing usage lists pairwise.
struct ReaderMarks {
    u32* stamp;
    u32 count;
    // Raising this number makes all earlier stamps stale at once, so starting a new web needs no
    // clearing of the array.
    u32 current;
    u32 exitStamp;   // the read at the shader's exit (predicate class)
};
// Set only while scmMakeWebs_krv builds webs, and points at a local of that call, so every way out
// of it after this is set has to reset it to null. Being per thread, it keeps compiles on
// different threads from using each other's stamps.
thread_local ReaderMarks* t_marks = nullptr;

// The exit pseudo instruction is tested first because it is a marker, not a pool record whose
// poolIndex could be read. Null means that the instruction has no stamp, and callers must then
// compare instructions directly.
u32* markOf(ReaderMarks* m, const MIR_INST_KRV* inst) {
    if (inst == SCM_PSEUDO_EXIT_INST)
        return &m->exitStamp;
    return inst != nullptr && inst->poolIndex < m->count ? &m->stamp[inst->poolIndex] : nullptr;
}

// Readers without a stamp are passed over here; shareReader finds them by comparing the usage
// lists.
void markReaders(const Tables& t, u32 def) {
    for (u32 x = t.d->defs[def].firstUse; x != SCM_NONE; x = t.u->uses[x].nextOfDef) {
        u32* m = markOf(t_marks, t.u->uses[x].inst);
        if (m != nullptr)
            *m = t_marks->current;
    }
}

// Some usage of `e` is by an instruction that reads a definition of the web
// (the definitions from `first` along the web chain).
bool shareReader(const Tables& t, u32 first, u32 e) {
    if (t_marks != nullptr) {
        // With stamps the cost is one pass over e's usages, however many definitions the web
        // already has. This relies on markReaders having run, under the current stamp, for each
        // definition that joined.
        for (u32 y = t.d->defs[e].firstUse; y != SCM_NONE; y = t.u->uses[y].nextOfDef) {
            u32* m = markOf(t_marks, t.u->uses[y].inst);
            if (m == nullptr) {
                // An instruction outside the pool: compare the lists.
                for (u32 a = first; a != SCM_NONE; a = t.d->defs[a].nextInWeb)
                    for (u32 x = t.d->defs[a].firstUse; x != SCM_NONE; x = t.u->uses[x].nextOfDef)
                        if (t.u->uses[x].inst == t.u->uses[y].inst)
                            return true;
            } else if (*m == t_marks->current) {
                return true;
            }
        }
        return false;
    }
    for (u32 a = first; a != SCM_NONE; a = t.d->defs[a].nextInWeb)
        for (u32 x = t.d->defs[a].firstUse; x != SCM_NONE; x = t.u->uses[x].nextOfDef)
            for (u32 y = t.d->defs[e].firstUse; y != SCM_NONE; y = t.u->uses[y].nextOfDef)
                if (t.u->uses[x].inst == t.u->uses[y].inst)
                    return true;
    return false;
}

u32 widthOf(const DEFINITION_KRV* x) { return (x->flags & SCM_DEF_WIDTH_MASK) >> SCM_DEF_WIDTH_SHIFT; }

// The group attributes of a join of e into the web of d.
void joinGroups(Tables& t, DEFINITION_KRV* d, DEFINITION_KRV* e) {
    // When just one side belongs to a vector group, the other side takes over its flags and group
    // whole, so the joined web has one set of attributes.
    const bool dv = (d->flags & SCM_DEF_VECTOR_MEMBER) != 0, ev = (e->flags & SCM_DEF_VECTOR_MEMBER) != 0;
    if (dv != ev) {
        DEFINITION_KRV* from = dv ? d : e;
        DEFINITION_KRV* to = dv ? e : d;
        to->flags = from->flags;
        to->group = from->group;
        to->flags2 = from->flags2;
        to->groupAux = from->groupAux;
        return;
    }
    if (!dv || d->group == e->group)
        return;
    // Both groups become one under the number g1. Definitions of other registers and of webs built
    // earlier carry these numbers too, so the whole table is walked. For groups 3 and 5 of widths
    // 2 and 4, all members of both end in group 3 with width 4. The numbers are copied out first
    // because the loop rewrites d and e themselves.
    const u32 g1 = d->group, g2 = e->group;
    const u32 width = widthOf(d) > widthOf(e) ? widthOf(d) : widthOf(e);
    const u32 load = (d->flags | e->flags) & SCM_DEF_LOAD_WRITER;
    const u8 mem = static_cast<u8>((d->flags2 | e->flags2) & (SCM_DEF2_MEMORY_USER | SCM_DEF2_MEMORY_WRITER));
    // The load and memory bits hold for the merged group if either side had them, but the
    // whole-group bit survives only if both sides had it.
    const bool whole = (d->flags2 & e->flags2 & SCM_DEF2_WHOLE_GROUP_USE) != 0;
    for (u32 i = 0; i < t.d->count; ++i) {
        DEFINITION_KRV* x = &t.d->defs[i];
        if (!(x->flags & SCM_DEF_VECTOR_MEMBER) || (x->group != g1 && x->group != g2))
            continue;
        x->group = static_cast<u16>(g1);
        x->flags = (x->flags & ~SCM_DEF_WIDTH_MASK) | (width << SCM_DEF_WIDTH_SHIFT) | load;
        x->flags2 |= static_cast<u8>(SCM_DEF2_MULTI_CHANNEL | mem);
        if (!whole)
            x->flags2 &= static_cast<u8>(~SCM_DEF2_WHOLE_GROUP_USE);
    }
}

}  // namespace

// Rebuilds the web's reader list from nothing, with one usage for each distinct reading
// instruction. An instruction that reads two definitions of the web is listed once, through the
// usage met first. The definitions' own usage chains are not changed.
void scmLinkAllUsesOfWeb_krv(SCM_SHADER_INFO_KRV* sh, WEB_KRV* web) {
    Tables t{};
    if (web == nullptr || !tables(sh, &t))
        return;
    web->firstUse = SCM_NONE;
    u32 guard = 0;
    // A fresh stamp is needed: markReaders has just stamped the readers of this web, and under the
    // old number they would all look like duplicates and leave the list empty.
    if (t_marks != nullptr)
        t_marks->current++;
    for (u32 d = web->firstDef; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count;
         d = t.d->defs[d].nextInWeb) {
        for (u32 u = t.d->defs[d].firstUse; u != SCM_NONE && u < t.u->count; u = t.u->uses[u].nextOfDef) {
            bool dup = false;
            u32* m = t_marks != nullptr ? markOf(t_marks, t.u->uses[u].inst) : nullptr;
            if (m != nullptr) {
                dup = *m == t_marks->current;
                *m = t_marks->current;
            } else {
                // Without a stamp for this reader, the list built so far is searched for the same
                // instruction.
                for (u32 x = web->firstUse; x != SCM_NONE && !dup; x = t.u->uses[x].nextInWeb)
                    dup = t.u->uses[x].inst == t.u->uses[u].inst;
            }
            if (!dup) {
                t.u->uses[u].nextInWeb = web->firstUse;
                web->firstUse = u;
            }
        }
    }
}

// Builds the webs in a fixed order: definitions, then usage chains, then webs, then group numbers.
// Each stage reads what the one before left behind. A negative result is an error; a class without
// definitions ends early with SCM_OK.
i32 scmMakeWebs_krv(SCM_SHADER_INFO_KRV* sh) {
    SCM_COMPILE_STATE_KRV* s = sh->compileState;
    if (s == nullptr || s->defs == nullptr || s->uses == nullptr || s->webs == nullptr)
        return SCM_OK;
    i32 r = scmBuildDefsTable_krv(sh);
    if (r < 0)
        return r;
    // The usage walk runs even when the class has no definition: it is what
    // turns the reads of general registers that nothing writes into zero.
    r = scmFindDuChains_krv(sh);
    if (r < 0 || s->defs->count == 0)
        return r < 0 ? r : SCM_OK;
    Tables t = {s->defs, s->uses, s->webs};
    if (t.w->pool.storage == nullptr)
        return SCM_E_OUTOFMEMORY;
    t.w->count = 0;
    t.w->pool.used = 0;
    t.w->webs = reinterpret_cast<WEB_KRV*>(t.w->pool.storage);
    u32 listCap = 32, listLen = 0, ioWebs = 0, rangeWebs = 0;
    void* mem = nullptr;
    if (scmAllocateCompilerMemory_krv(sh->compilerInfo, listCap * 4u, &mem) != SCM_OK)
        return SCM_E_OUTOFMEMORY;
    u32* list = static_cast<u32*>(mem);
    ReaderMarks marks = {nullptr, scmGetElementCount_krv(&sh->mirPool), 0, 0};
    void* markMem = nullptr;
    // The size is tested in 64 bits because count * 4 + 4 could wrap in 32. The extra 4 bytes keep
    // the request above zero when the pool is empty.
    if (static_cast<u64>(marks.count) * 4u + 4u > 0x7FFFFFFFull ||
        scmAllocateCompilerMemory_krv(sh->compilerInfo, marks.count * 4u + 4u, &markMem) != SCM_OK) {
        scmFreeCompilerMemory_krv(sh->compilerInfo, list);
        return SCM_E_OUTOFMEMORY;
    }
    marks.stamp = static_cast<u32*>(markMem);
    t_marks = &marks;
    // Common exit on failure. The list is captured by reference, so after it has grown the current
    // block is freed, not the first one.
    auto fail = [&] {
        t_marks = nullptr;
        scmFreeCompilerMemory_krv(sh->compilerInfo, markMem);
        scmFreeCompilerMemory_krv(sh->compilerInfo, list);
        return SCM_E_OUTOFMEMORY;
    };
    const bool predClass = s->currentClass == SCM_CLASS_PRED;
    // Each definition that has no web yet starts one and pulls in its partners; those that joined
    // an earlier web are passed over.
    for (u32 d = 0; d < t.d->count; ++d) {
        DEFINITION_KRV* dd = &t.d->defs[d];
        if (dd->web != SCM_NONE)
            continue;
        const u32 w = t.w->count;
        WEB_KRV* web = &t.w->webs[w];
        std::memset(web, 0, sizeof(*web));
        web->firstDef = d;
        web->firstUse = SCM_NONE;
        web->memoryResult = dd->memoryResult;
        dd->web = w;
        dd->nextInWeb = SCM_NONE;
        u32 tail = d;
        // Predicate registers in this range get one web per register: their definitions join even
        // when no instruction reads them together.
        const bool singleWeb = predClass && dd->reg >= SCM_PRED_REGION_BASE && dd->reg <= SCM_PRED_SINGLE_WEB_LAST;
        // Must come before markReaders. It also makes the first stamp 1, so the initial 0 in
        // exitStamp never counts as a mark.
        marks.current++;
        markReaders(t, d);
        // Each join restarts the scan, because a new member brings readers that can link
        // definitions already rejected. Take A read by I1, B by I2 and C by both, chained in that
        // order: B fails against A, C joins through I1, and the second pass joins B through I2. A
        // join gives one more definition a web, so the restarts come to an end.
        for (u32 e = dd->nextInChain; e != SCM_NONE;) {
            DEFINITION_KRV* ee = &t.d->defs[e];
            bool join = false;
            // A register chain can hold different registers, so the register itself is compared. A
            // definition that already has a web is never taken from it.
            if (ee->web == SCM_NONE && ee->reg == dd->reg) {
                join = singleWeb || ((dd->flags & ee->flags & SCM_DEF_VECTOR_MEMBER) && dd->group == ee->group) ||
                       shareReader(t, d, e);
            }
            if (!join) {
                e = ee->nextInChain;
                continue;
            }
            // Groups are joined before the scan restarts, since dd's group number takes part in
            // the next comparisons.
            joinGroups(t, dd, ee);
            ee->web = w;
            ee->nextInWeb = SCM_NONE;
            t.d->defs[tail].nextInWeb = e;
            tail = e;
            markReaders(t, e);
            if (ee->memoryResult)
                web->memoryResult = 1;
            e = dd->nextInChain;   // joins are transitive: look again from the start
        }
        scmLinkAllUsesOfWeb_krv(sh, web);
        // An earlier web of the same register can now have the same group, because a join on
        // another register merged their groups in between. Say one register has definitions in
        // groups 1 and 2 without a common reader, and a join elsewhere turns 2 into 1: the second
        // web is then appended to the first.
        if ((dd->flags & SCM_DEF_VECTOR_MEMBER) && !(dd->flags & SCM_DEF_INDEXED_RANGE)) {
            u32 into = SCM_NONE;
            for (u32 k = 0; k < listLen && into == SCM_NONE; ++k) {
                const DEFINITION_KRV* f = &t.d->defs[t.w->webs[list[k]].firstDef];
                if (f->reg == dd->reg && f->group == dd->group)
                    into = list[k];
            }
            if (into != SCM_NONE) {
                WEB_KRV* W = &t.w->webs[into];
                u32 last = W->firstDef;
                while (t.d->defs[last].nextInWeb != SCM_NONE)
                    last = t.d->defs[last].nextInWeb;
                // The definitions are moved and renumbered before the record is cleared, as
                // web->firstDef is the only way to reach them. The reader list is then rebuilt,
                // because both webs may list the same instruction.
                t.d->defs[last].nextInWeb = web->firstDef;
                for (u32 x = web->firstDef; x != SCM_NONE; x = t.d->defs[x].nextInWeb)
                    t.d->defs[x].web = into;
                W->memoryResult |= web->memoryResult;
                scmLinkAllUsesOfWeb_krv(sh, W);
                std::memset(web, 0, sizeof(*web));
                continue;   // record w is used again by the next web
            }
        }
        // The first definition's flags decide the kind, with the I/O bit ahead of the indexed
        // range and that ahead of the vector group. Only vector webs enter the list searched
        // above, and a web absorbed into another never gets here, so it is not counted twice.
        if (dd->flags & SCM_DEF_IO_REG) {
            ioWebs++;
        } else if (dd->flags & SCM_DEF_INDEXED_RANGE) {
            rangeWebs++;
        } else if (dd->flags & SCM_DEF_VECTOR_MEMBER) {
            if (listLen == listCap) {
                void* grown = list;
                u32 cap = listCap;
                if (scmReallocateCompilerMemory_krv(sh->compilerInfo, &grown, &cap, 32, 4) != SCM_OK)
                    return fail();
                list = static_cast<u32*>(grown);
                listCap = cap;
            }
            list[listLen++] = w;
        }
        if (scmAddWebToList_krv(sh) != SCM_OK)
            return fail();
    }
    t.w->vectorWebCount = listLen;
    t.w->ioWebCount = ioWebs;
    t.w->rangeWebCount = rangeWebs;
    t_marks = nullptr;
    scmFreeCompilerMemory_krv(sh->compilerInfo, markMem);
    scmFreeCompilerMemory_krv(sh->compilerInfo, list);

    // Dense vector-group numbers in the order of each group's first definition.
    s->groupCounter = 0;
    // The renumbered bit keeps old and new numbers apart, as they can coincide. Old groups 7, 0, 7
    // become 0, 1, 0: after the first round the third definition already holds 0, and without the
    // bit it would be taken for a member of old group 0.
    for (u32 i = 0; i < t.d->count; ++i) {
        DEFINITION_KRV* x = &t.d->defs[i];
        if (!(x->flags & SCM_DEF_VECTOR_MEMBER) || (x->flags2 & SCM_DEF2_RENUMBERED))
            continue;
        const u32 g = x->group;
        for (u32 j = i; j < t.d->count; ++j) {
            DEFINITION_KRV* y = &t.d->defs[j];
            if ((y->flags & SCM_DEF_VECTOR_MEMBER) && !(y->flags & SCM_DEF_INDEXED_RANGE) &&
                !(y->flags2 & SCM_DEF2_RENUMBERED) && y->group == g) {
                y->flags2 |= SCM_DEF2_RENUMBERED;
                y->group = static_cast<u16>(s->groupCounter);
            }
        }
        s->groupCounter++;
    }
    return SCM_OK;
}

// ---------------------------------------------------------------------------
// Editing.
// ---------------------------------------------------------------------------
void scmAddDefToWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 def) {
    // Only the definition chain grows. The web's reader list is left alone, so usages of the new
    // definition have to be linked separately.
    Tables t{};
    if (!tables(sh, &t) || !validWeb(t, web) || def >= t.d->count)
        return;
    t.d->defs[def].web = web;
    t.d->defs[def].nextInWeb = SCM_NONE;
    WEB_KRV* W = &t.w->webs[web];
    // A web that has lost its last definition starts again with this one.
    if (W->firstDef == SCM_NONE || W->firstDef >= t.d->count) {
        W->firstDef = def;
        return;
    }
    u32 i = W->firstDef, guard = 0;
    while (t.d->defs[i].nextInWeb != SCM_NONE && guard++ <= t.d->count)
        i = t.d->defs[i].nextInWeb;
    t.d->defs[i].nextInWeb = def;
}

// Adds to the definition's chain only. If the instruction is a new reader of the web,
// scmAddNonDupUsageToWeb_krv is needed as well.
void scmAddUsageToWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 def, u32 use) {
    (void)web;
    Tables t{};
    if (!tables(sh, &t) || def >= t.d->count || use >= t.u->count)
        return;
    appendUsage(t, def, use);
}

// Puts the usage at the head of the reader list without looking for duplicates. The caller must
// know that its instruction is not listed yet and that the usage is in no other reader list, since
// its link is overwritten.
void scmAddNonDupUsageToWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 use) {
    Tables t{};
    if (!tables(sh, &t) || !validWeb(t, web) || use >= t.u->count)
        return;
    t.u->uses[use].nextInWeb = t.w->webs[web].firstUse;
    t.w->webs[web].firstUse = use;
}

// Takes the usage out of both chains; the result is 1 in every case, also when nothing was found.
u32 scmRemoveUsageFromWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 def, u32 use) {
    Tables t{};
    if (!tables(sh, &t) || def >= t.d->count || use >= t.u->count)
        return 1;
    // Exactly this usage leaves the definition's chain ...
    for (u32* at = &t.d->defs[def].firstUse; *at != SCM_NONE && *at < t.u->count; at = &t.u->uses[*at].nextOfDef) {
        if (*at == use) {
            *at = t.u->uses[use].nextOfDef;
            break;
        }
    }
    if (!validWeb(t, web))
        return 1;
    // ... and the web's list of distinct readers.
    WEB_KRV* W = &t.w->webs[web];
    bool listed = false;
    for (u32* at = &W->firstUse; *at != SCM_NONE && *at < t.u->count; at = &t.u->uses[*at].nextInWeb) {
        if (*at == use) {
            *at = t.u->uses[use].nextInWeb;
            listed = true;
            break;
        }
    }
    // The reader stays listed while another usage of it remains in the web.
    if (listed) {
        MIR_INST_KRV* reader = t.u->uses[use].inst;
        for (u32 d = W->firstDef; d != SCM_NONE && d < t.d->count; d = t.d->defs[d].nextInWeb) {
            for (u32 u = t.d->defs[d].firstUse; u != SCM_NONE; u = t.u->uses[u].nextOfDef) {
                if (u != use && t.u->uses[u].inst == reader) {
                    t.u->uses[u].nextInWeb = W->firstUse;
                    W->firstUse = u;
                    return 1;
                }
            }
        }
    }
    return 1;
}

// Drops the instruction from the web's reader list only; its usages stay in the definitions'
// chains. One removal is enough because the list holds an instruction at most once.
void scmRemoveNonDupUsageFromWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, MIR_INST_KRV* inst) {
    Tables t{};
    if (!tables(sh, &t) || !validWeb(t, web))
        return;
    for (u32* at = &t.w->webs[web].firstUse; *at != SCM_NONE && *at < t.u->count; at = &t.u->uses[*at].nextInWeb) {
        if (t.u->uses[*at].inst == inst) {
            *at = t.u->uses[*at].nextInWeb;
            return;
        }
    }
}

u32 scmRemoveDefFromWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32 def) {
    Tables t{};
    if (!tables(sh, &t) || !validWeb(t, web) || def >= t.d->count)
        return def;
    // The link is found by instruction and then receives def's successor, so def must be that
    // instruction's only definition in the web. The definition's own web field and its usages are
    // left as they were.
    for (u32* at = &t.w->webs[web].firstDef; *at != SCM_NONE && *at < t.d->count; at = &t.d->defs[*at].nextInWeb) {
        if (t.d->defs[*at].inst == t.d->defs[def].inst) {
            *at = t.d->defs[def].nextInWeb;
            break;
        }
    }
    return def;
}

// Steps through the usages of all definitions in the web, so an instruction that reads several of
// them is returned several times, unlike in the reader list. Start with *use at SCM_NONE. A return
// of 0 leaves both outputs unchanged.
u32 scmGetNextUsageInWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 web, u32* def, u32* use) {
    Tables t{};
    if (!tables(sh, &t) || !validWeb(t, web) || def == nullptr || use == nullptr)
        return 0;
    u32 d = *def, u = SCM_NONE;
    if (*use == SCM_NONE || d >= t.d->count || *use >= t.u->count) {
        d = t.w->webs[web].firstDef;
        u = d < t.d->count ? t.d->defs[d].firstUse : SCM_NONE;
    } else {
        u = t.u->uses[*use].nextOfDef;
    }
    while (d != SCM_NONE && d < t.d->count) {
        if (u != SCM_NONE && u < t.u->count) {
            *def = d;
            *use = u;
            return 1;
        }
        // Definitions without usages are passed over until one has a usage or the web ends.
        d = t.d->defs[d].nextInWeb;
        u = d != SCM_NONE && d < t.d->count ? t.d->defs[d].firstUse : SCM_NONE;
    }
    return 0;
}

namespace {

// A new definition of inst's destination register with a web of its own.
u32 newDefAndWeb(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32* defOut) {
    Tables t{};
    if (!tables(sh, &t) || t.w->webs == nullptr || inst == nullptr)
        return SCM_NONE;
    // Both indices are taken before the records are added to their lists. The cleared flags mean
    // that the definition starts outside any vector group, I/O register or indexed range.
    const u32 def = t.d->count, web = t.w->count;
    DEFINITION_KRV* d = &t.d->defs[def];
    std::memset(d, 0, sizeof(*d));
    d->reg = inst->dstReg;
    d->inst = inst;
    d->web = web;
    d->nextInChain = d->nextInWeb = d->firstUse = SCM_NONE;
    WEB_KRV* w = &t.w->webs[web];
    std::memset(w, 0, sizeof(*w));
    w->firstDef = w->origDef = def;
    w->defCount = 1;
    w->firstUse = SCM_NONE;
    if (scmAddDefToList_krv(sh) != SCM_OK || scmAddWebToList_krv(sh) != SCM_OK)
        return SCM_NONE;
    if (defOut != nullptr)
        *defOut = def;
    return web;
}

}  // namespace

// Gives inst a fresh definition and web, with user as the sole reader if there is one. Without a
// user the web has no readers.
u32 scmInsertNewDefAndWeb_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, MIR_INST_KRV* user) {
    u32 def = SCM_NONE;
    const u32 web = newDefAndWeb(sh, inst, &def);
    if (web == SCM_NONE || user == nullptr)
        return web;
    // The result can be ignored: newDefAndWeb succeeds only when the same tables are present.
    Tables t{};
    (void)tables(sh, &t);
    const u32 use = scmCreateUsage_krv(t.u, user, 0, 0);
    if (scmAddUseToList_krv(sh) != SCM_OK)
        return SCM_NONE;
    appendUsage(t, def, use);
    scmAddNonDupUsageToWeb_krv(sh, web, use);
    return web;
}

// Variant for an existing usage record. It must already be out of its old definition's chain,
// because appending overwrites its link and would cut off whatever followed it there. On failure
// *def is SCM_NONE.
u32 scmInsertNewDefAndWeb_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 use, u32* def) {
    u32 d = SCM_NONE;
    const u32 web = newDefAndWeb(sh, inst, &d);
    if (def != nullptr)
        *def = d;
    if (web == SCM_NONE || use == SCM_NONE)
        return web;
    Tables t{};
    (void)tables(sh, &t);
    if (use >= t.u->count)
        return web;
    appendUsage(t, d, use);
    scmAddNonDupUsageToWeb_krv(sh, web, use);
    return web;
}

// Makes inst a reader of the old web and at the same time the start of a new web for the same
// register, which is returned. Room for another coloring node is checked before any table is
// changed.
u32 scmBreakDuChain_krv(SCM_SHADER_INFO_KRV* sh, u32 web, MIR_INST_KRV* inst, COLORING_INFO_KRV* coloring) {
    Tables t{};
    if (!tables(sh, &t) || !validWeb(t, web) || inst == nullptr || coloring == nullptr || coloring->nodes == nullptr ||
        coloring->nodeCount >= coloring->capacity)
        return SCM_NONE;
    const u32 first = t.w->webs[web].firstDef;
    if (first == SCM_NONE || first >= t.d->count)
        return SCM_NONE;
    // Every definition of the web is read by inst: each gets a usage record
    // of its own (one record in several chains would link them together).
    u32 headUse = SCM_NONE, guard = 0;
    for (u32 d = first; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count; d = t.d->defs[d].nextInWeb) {
        const u32 use = scmCreateUsage_krv(t.u, inst, 0, 0);
        if (scmAddUseToList_krv(sh) != SCM_OK)
            return SCM_NONE;
        appendUsage(t, d, use);
        // All these usages have the same reader, so just the first goes into the web's reader
        // list. The caller must pass an inst that is not listed there yet.
        if (headUse == SCM_NONE)
            headUse = use;
    }
    if (headUse != SCM_NONE)
        scmAddNonDupUsageToWeb_krv(sh, web, headUse);
    // inst writes the register again: a definition of its own in a web and a node of their own.
    const u32 reg = t.d->defs[first].reg;
    u32 def = SCM_NONE;
    const u32 fresh = newDefAndWeb(sh, inst, &def);
    if (fresh == SCM_NONE)
        return SCM_NONE;
    // newDefAndWeb took the register from inst's destination field; the new definition has to
    // carry the old web's register instead.
    DEFINITION_KRV* d = &t.d->defs[def];
    d->reg = reg;
    // Web and node refer to each other by index, so the node number is stored before nodeCount
    // moves on.
    t.w->webs[fresh].node = coloring->nodeCount;
    ADJACENCY_INFO_KRV* n = &coloring->nodes[coloring->nodeCount++];
    std::memset(n, 0, sizeof(*n));
    n->defFlags = d->flags;
    n->group = d->group;
    n->defFlags2 = d->flags2;
    n->groupAux = d->groupAux;
    n->reg = d->reg;
    n->web = fresh;
    n->color = SCM_NONE;
    coloring->vectorNodeCount += (d->flags & SCM_DEF_VECTOR_MEMBER) ? 1u : 0u;
    coloring->ioNodeCount += (d->flags & SCM_DEF_IO_REG) ? 1u : 0u;
    coloring->rangeNodeCount += (d->flags & SCM_DEF_INDEXED_RANGE) ? 1u : 0u;
    return fresh;
}

// ---------------------------------------------------------------------------
// Lookups.
// ---------------------------------------------------------------------------
u32 scmFindMirRegNoDef_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, i32 used) {
    Tables t{};
    if (!tables(sh, &t))
        return SCM_NONE;
    // Indexed registers all use chain 0, the others the chain of their low 8 bits, so 5 and 261
    // would share chain 5 if both lie below the indexed base.
    const u32 chain = reg >= SCM_REG_INDEXED_BASE ? 0u : (reg & 255u);
    u32 guard = 0;
    for (u32 i = t.d->hashHead[chain]; i != SCM_NONE && i < t.d->count && guard++ <= t.d->count;
         i = t.d->defs[i].nextInChain) {
        const DEFINITION_KRV* d = &t.d->defs[i];
        // With used at 0 the definition written by inst is wanted: reg only selects the chain and
        // is not compared. Otherwise the register must match and inst must be among the
        // definition's readers. Several definitions can qualify then, and the first in the chain
        // is returned.
        if (!used) {
            if (d->inst == inst)
                return i;
            continue;
        }
        if (!scmDefMatchesReg_krv(d, reg))
            continue;
        for (u32 u = d->firstUse; u != SCM_NONE && u < t.u->count; u = t.u->uses[u].nextOfDef)
            if (t.u->uses[u].inst == inst)
                return i;
    }
    return SCM_NONE;
}

// Selects the class before searching and does not switch back, so later lookups work on this class
// until another one is selected. The predicate variant below behaves the same way.
u32 scmFindMirCrfRegNoDef_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, i32 used) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_CRF);
    return scmFindMirRegNoDef_krv(sh, reg, inst, used);
}

u32 scmFindMirPredRegNoDef_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, i32 used) {
    scmSetRegisterAllocType_krv(sh, SCM_CLASS_PRED);
    return scmFindMirRegNoDef_krv(sh, reg, inst, used);
}

// For a read it does not matter which of several matching definitions is found, as scmMakeWebs_krv
// puts definitions of one register with a common reader into one web.
u32 scmFindMirRegNoWeb_krv(SCM_SHADER_INFO_KRV* sh, u32 reg, MIR_INST_KRV* inst, i32 used) {
    const u32 d = scmFindMirRegNoDef_krv(sh, reg, inst, used);
    return d == SCM_NONE ? SCM_NONE : sh->compileState->defs->defs[d].web;
}

// Hands a read of inst over to newInst by rewriting the usage records in place; the chains keep
// their shape. Nothing happens when the slot is not a known one or the register has no web.
void scmUpdateUsage_krv(SCM_SHADER_INFO_KRV* sh, MIR_INST_KRV* inst, u32 slot, MIR_INST_KRV* newInst, u32 newSlot,
                        u32 channel, u32 newChannel) {
    Tables t{};
    if (inst == nullptr || !tables(sh, &t))
        return;
    u32 reg;
    if (slot == SCM_USE_PREDICATE) {
        reg = inst->pred[SCM_PRED_GUARD].reg;
    } else if (slot <= SCM_USE_SRC2) {
        const MIR_SRC_REG& src = inst->src[slot];
        // The channel is added within the register's group of four and wraps there: register 6
        // with channel 3 gives 4 + (9 & 3) = 5. Predicate registers have no channels and are used
        // as they are.
        reg = src.kind == SCM_MK_P ? src.regNum : (src.regNum & ~3u) + ((src.regNum + channel) & 3u);
    } else {
        return;
    }
    const u32 web = scmFindMirRegNoWeb_krv(sh, reg, inst, 1);
    if (!validWeb(t, web) || t.w->webs[web].firstDef == SCM_NONE)
        return;
    for (u32 d = t.w->webs[web].firstDef; d != SCM_NONE && d < t.d->count; d = t.d->defs[d].nextInWeb) {
        for (u32 u = t.d->defs[d].firstUse; u != SCM_NONE && u < t.u->count; u = t.u->uses[u].nextOfDef) {
            USAGE_KRV* x = &t.u->uses[u];
            if (x->inst == inst && x->channel == channel && x->source == slot) {
                x->inst = newInst;
                x->channel = static_cast<u8>(newChannel);
                x->source = newSlot;
                // Leaves only this definition's chain. The outer loop goes on, since the same read
                // has a separate record under each definition that reaches it.
                break;
            }
        }
    }
}

void scmDumpWebs_krv(SCM_SHADER_INFO_KRV* sh) {
    Tables t{};
    if (!tables(sh, &t) || t.w->webs == nullptr)
        return;
    for (u32 w = 0; w < t.w->count; ++w) {
        u32 guard = 0;
        for (u32 d = t.w->webs[w].firstDef; d != SCM_NONE && d < t.d->count && guard++ <= t.d->count;
             d = t.d->defs[d].nextInWeb) {
        }
    }
}

i32 scmBuildCurrentClassTables_krv(SCM_SHADER_INFO_KRV* sh, bool keepFlow) {
    // The status bit may be set from earlier work. Comparing it before and after turns only an
    // out-of-memory raised during this build into a failure, even if the calls themselves returned
    // success.
    const u32 oomBefore = sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY;
    i32 r = scmAllocateWebsSpace_krv(sh);
    if (r >= 0)
        r = scmMakeWebs_krv(sh);
    if (r >= 0 && (sh->compileStatus & SCM_STATUS_OUT_OF_MEMORY) != oomBefore)
        r = SCM_E_OUTOFMEMORY;
    // Flow data is kept only on request and only after success; a failed build frees it whatever
    // the caller asked for.
    if (!keepFlow || r < 0)
        scmFreeRoutineFlowSpace(sh);
    return r < 0 ? r : SCM_OK;
}
