// The draw-time recompile driver: state keys to patch masks and estimates for
// every stage, the patched copy (end words, the main routine's jump, the
// branch list), refusals and their clean state, the out-of-memory sweep, the
// room checks, the input fix-up and the register-rename helper.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kit/listing_kit.h"
#include "kit/scm_test_kit.h"
#include "patch_test_util.h"
#include "scm_patch.h"

using namespace scmkit;


// ---------------------------------------------------------------------------
// Keys to masks.
// ---------------------------------------------------------------------------
TEST(ScmNeedRecompile, PixelShaderAlwaysPatchesAndEachKeyFieldGivesItsRow) {
    // Each row sets up the compiler info, the shader and one key, then gives the patch bits and
    // the words expected above the common estimate. The key setters are lambdas without captures,
    // so they convert to the plain function pointer in the struct.
    struct Case {
        const char* what;
        u32 version, variant, client, resources, colorOutputs;
        void (*key)(STM_PS_STATEKEY_KRV*);
        u32 bits;   // beyond bit 0
        u32 extraWords;
    } cases[] = {
        {"zero key", 0xFFFF0300u, 17, 0, 0, 1, [](STM_PS_STATEKEY_KRV*) {}, 1u << 15, 0},
        {"aa line", 0xFFFF0300u, 17, 0, 0, 1, [](STM_PS_STATEKEY_KRV* k) { k->word0 = SCM_PSK_AALINE; }, (1u << 14) | (1u << 15), 102},
        {"yuy2 and nv12", 0xFFFF0300u, 17, 0, 0x3, 1,
         [](STM_PS_STATEKEY_KRV* k) { k->yuy2Mask = 0x1; k->nv12LMask = 0x2; k->nv12TMask = 0x4; },
         (1u << 12) | (1u << 21) | (1u << 15), 12},
        {"cube division below model 3", 0xFFFF0200u, 17, 0, 0x1, 1, [](STM_PS_STATEKEY_KRV* k) { k->cubeDivMask = 3; },
         (1u << 6) | (1u << 15), 0},
        {"no cube division in model 3", 0xFFFF0300u, 17, 0, 0x1, 1, [](STM_PS_STATEKEY_KRV* k) { k->cubeDivMask = 3; },
         1u << 15, 0},
        {"colour key", 0xFFFF0300u, 17, 0, 0, 1,
         [](STM_PS_STATEKEY_KRV* k) { k->word0 = 1u << SCM_PSK_COLORKEY_SHIFT; k->flags6 = SCM_PSK_COLORKEY; },
         (1u << 1) | (1u << 15), 0},
        {"alpha test on variant 17", 0xFFFF0300u, 17, 0, 0, 1, [](STM_PS_STATEKEY_KRV* k) { k->alphaFog = 0x5; },
         (1u << 7) | (1u << 15), 0},
        {"no alpha test elsewhere", 0xFFFF0300u, 5, 0, 0, 1, [](STM_PS_STATEKEY_KRV* k) { k->alphaFog = 0x5; },
         1u << 15, 0},
        {"fog of model 2", 0xFFFF0200u, 17, 0, 0, 1, [](STM_PS_STATEKEY_KRV* k) { k->alphaFog = 0x10 | SCM_PSK_GAMMA; },
         (1u << 9) | (1u << 8) | (1u << 15), 0},
        {"no fog in model 3", 0xFFFF0300u, 17, 0, 0, 1, [](STM_PS_STATEKEY_KRV* k) { k->alphaFog = 0x10; }, 1u << 15, 0},
        {"OpenGL rows", 0xFFFF0300u, 17, 0x40000u, 0x1, 1,
         [](STM_PS_STATEKEY_KRV* k) {
             // Six separate key settings are switched on together and six bits are expected. Bit
             // 15, which the single-output rows of client 0 carry, is absent here although
             // colorOutputs is 1.
             k->word2 = SCM_PSK_BITMAP | (0x3u << SCM_PSK_RTMASK_SHIFT);
             k->word6 = 1u << SCM_PSK_RTALPHAONE_SHIFT;
             k->word0 = SCM_PSK_POLYSTIPPLE | SCM_PSK_POINTCIRCLE;
             k->texPostConvMask = 1;
         },
         (1u << 13) | (1u << 18) | (1u << 4) | (1u << 5) | (1u << 10) | (1u << 17), 0},
        {"dual output keeps every target", 0xFFFF0300u, 17, 0, 0, 3,
         [](STM_PS_STATEKEY_KRV* k) { k->flags6 = SCM_PSK_DUALOUTPUT; }, 0, 0},
        {"tail rows", 0xFFFF0300u, 17, 0, 0x1, 1,
         [](STM_PS_STATEKEY_KRV* k) { k->flags6 = SCM_PSK_NANCLAMP; k->depthClampMask = 1; k->removeTex = 1; k->flags7 = SCM_PSK_TEXSWIZZLE; },
         (1u << 16) | (1u << 20) | (1u << 19) | (1u << 23) | (1u << 15), 0},
    };
    // A new Patching per row keeps one row's key and masks out of the next.
    for (const Case& c : cases) {
        Patching p(c.version);
        p.fake.ci.hwVariant = c.variant;
        p.fake.ci.apiVersion = c.client;
        p.sh->resourceMask = c.resources;
        p.sh->rtWriteMask = c.colorOutputs;
        // The key is filled last but before the call, which derives the mask from the variant,
        // client, resource mask and key together. The alpha test shows it: the same key 0x5 gives
        // bit 7 on variant 17 and not on variant 5.
        c.key(&p.psIn);
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u) << c.what;
        // Bit 0 is expected in each row, even for the zero key, so a pixel shader is patched
        // whatever its state. For the aa line the whole mask is 1 | 1<<14 | 1<<15 = 0xC001.
        EXPECT_EQ(p.sh->patchInfo.patchMask, 1u | c.bits) << c.what;
        // The base is 3 + 2216 = 2219 words whatever bits are set. Only two rows add to it: the aa
        // line gives 2219 + 102 = 2321 and the video formats give 2219 + 12 = 2231.
        EXPECT_EQ(p.sh->patchInfo.wordEstimate, 3u + 2216u + c.extraWords) << c.what;
        // The kept key gets the full target mask, not the shader's own rtWriteMask of 1 or 3.
        EXPECT_EQ(p.psOut.rtWriteMask, 0xFFu) << c.what;
    }
}

// The output key is what the caller keeps for the patched shader, so it must hold only state that
// had an effect. Each field here is set wider than the shader can use and must come back reduced.
TEST(ScmNeedRecompile, PixelOutputKeyIsAdjusted) {
    Patching p(0xFFFF0300u);
    p.fake.ci.hwVariant = 5;
    // Binary 101: the shader samples resources 0 and 2, and the per-texture masks below are cut
    // down to these.
    p.sh->resourceMask = 0x5;
    p.psIn.alphaFog = 0x0F;                       // test on, function 7
    p.psIn.word0 = 0x3u << SCM_PSK_COLORKEY_SHIFT; // a key mask without the switch
    p.psIn.fetch4Enable = 0x7;
    p.psIn.fetch4Mask = 0x6;
    p.psIn.fetch4Gather = 0xF;
    p.psIn.yuy2Mask = 0xA;
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    EXPECT_EQ(p.psOut.alphaFog, 0x01u);           // function cleared (no test on this variant)
    EXPECT_EQ(p.psOut.word0, 0u);
    // 0x7 & 0x6 leaves textures 1 and 2, and & 0x5 leaves texture 2 alone, hence 0x4. The gather
    // mask 0xF ends at the same value.
    EXPECT_EQ(p.psOut.fetch4Mask, 0x4u);          // enabled, supported and sampled
    EXPECT_EQ(p.psOut.fetch4Gather, 0x4u);
    EXPECT_EQ(p.psOut.fetch4Enable, 0u);
    // 0xA names textures 1 and 3, and 0xA & 0x5 is 0.
    EXPECT_EQ(p.psOut.yuy2Mask, 0u);              // not sampled
    // Tests this bit alone, since the one surviving fetch4 texture is what should switch it on;
    // the other bits of the mask are covered by the table above.
    EXPECT_TRUE(p.sh->patchInfo.patchMask & (1u << 11));
}

TEST(ScmNeedRecompile, VertexShaderRows) {
    // An all-zero key of model 3 without a next stage needs nothing and writes nothing.
    {
        Patching p(0xFFFE0300u);
        // A marker value: if the call stored a mask before finding that nothing is needed, the
        // marker would be lost.
        p.sh->patchInfo.patchMask = 0xABCD;
        EXPECT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 0u);
        EXPECT_EQ(p.sh->patchInfo.patchMask, 0xABCDu);
    }
    // Direct3D 9: clip planes and the edge flag.
    {
        Patching p(0xFFFE0300u);
        p.vsIn.clip = 0x7 | SCM_VSK_CLIPENABLE;
        p.vsIn.flags1 = SCM_VSK_EDGEFLAG;
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
        EXPECT_EQ(p.sh->patchInfo.patchMask, (1u << 7) | (1u << 8));
        // 3 + 36 + 2 + 129 = 170 words for the two rows together.
        EXPECT_EQ(p.sh->patchInfo.wordEstimate, 3u + 36u + 2u + 129u);
    }
    // OpenGL: clipping needs a written clip source and no clipOff; the other rows.
    {
        // The same clip enable and edge flag as in the block before, now with the OpenGL client
        // value, choose other rows: the edge flag no longer gives bit 8.
        Patching p(0xFFFE0300u);
        p.fake.ci.apiVersion = 0x40000u;
        p.vsIn.clip = 0x1 | SCM_VSK_CLIPENABLE;
        p.vsIn.flags1 = SCM_VSK_EDGEFLAG | SCM_VSK_VIDCORRECT;
        p.vsIn.inputFormat[9] = 3;
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
        EXPECT_EQ(p.sh->patchInfo.patchMask, (1u << 3) | (1u << 6) | (1u << 9));
        EXPECT_EQ(p.vsOut.clip, 0u);   // clipping dropped from the kept key
        // The second call works on the same objects with the input key untouched. Only this flag
        // differs, so bit 7 appearing shows that the written clip source is the deciding condition
        // and that the mask is computed anew per call.
        p.sh->patchInfo.clipSourceWritten = 1;
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
        EXPECT_TRUE(p.sh->patchInfo.patchMask & (1u << 7));
    }
    // Model 4 with a geometry shader: the link check.
    {
        Patching p(0xFFFE0400u);
        std::unique_ptr<SCM_SHADER_INFO_KRV, void (*)(void*)> gs(
            static_cast<SCM_SHADER_INFO_KRV*>(calloc(1, sizeof(SCM_SHADER_INFO_KRV))), free);
        // The geometry shader reads groups 1, 2 and 4 while the vertex shader writes 0, 1 and 2.
        // What is written and not read has to go, what is read and not written has to be added,
        // and the gaps in the read mask call for packing.
        gs->inputMap.directReadMask = 0b10110;          // groups 1, 2, 4: not a run from 0
        p.compiled->outputMap.directReadMask = 0b00111; // groups 0, 1, 2
        p.args.gsInfo = gs.get();
        p.fake.ci.chipGeneration = 11;
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
        // Written but not read: 00111 & ~10110 = 00001, so group 0 is dropped.
        EXPECT_EQ(p.sh->patchInfo.linkRemoveMask, 0b00001u);
        // Read but not written: 10110 & ~00111 = 10000, so group 4 is added.
        EXPECT_EQ(p.sh->patchInfo.linkAddMask, 0b10000u);
        // Bit 1 is the row that drops outputs and bit 4 the one that packs emits, as the emit
        // tests further down run them one at a time.
        EXPECT_EQ(p.sh->patchInfo.patchMask, (1u << 1) | (1u << 2) | (1u << 4));
        EXPECT_EQ(p.sh->patchInfo.wordEstimate, 3u + 4u + 129u);
        EXPECT_EQ(p.vsOut.nextStageInputs, 0b10110u);
        // Suppressing the link turns the same mismatch into no recompile, and the next stage's
        // inputs must also leave the kept key. Otherwise the key would describe a link that was
        // not made.
        p.args.linkSuppress = 1;
        EXPECT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 0u);
        EXPECT_EQ(p.vsOut.nextStageInputs, 0u);
    }
}

TEST(ScmNeedRecompile, GeometryHullAndOtherShaders) {
    {
        Patching p(0xFFFD0400u);
        // Bit 6 alone asks for the vertex output layout, as the next block shows. With bit 3 set
        // as well, that row is not chosen and bit 6 is cleared from the shader itself.
        p.sh->stageFlags = (1u << 6) | (1u << 3);
        p.gsIn.gsWord1 = 77;
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
        EXPECT_EQ(p.sh->patchInfo.patchMask, 1u << 1);   // no GBC row
        EXPECT_EQ(p.sh->stageFlags & (1u << 6), 0u);
        EXPECT_EQ(p.sh->patchInfo.wordEstimate, 839u);
        // The key word is kept here because its row applies. In the third block, where stageFlags
        // is not set, a nonzero gsWord1 asks for nothing and is stored as 0.
        EXPECT_EQ(p.gsOut.gsWord1, 77u);
    }
    {
        Patching p(0xFFFD0400u);
        p.sh->stageFlags = 1u << 6;
        p.sh->resourceMask = 1;
        p.gsIn.depthClampMask = 1;
        ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
        EXPECT_EQ(p.sh->patchInfo.patchMask, (1u << 4) | (1u << 5));
        // 3 + 128 = 131 words for these two rows, against 839 for the row of bit 1 above.
        EXPECT_EQ(p.sh->patchInfo.wordEstimate, 3u + 128u);
    }
    {
        Patching p(0xFFFD0400u);
        p.gsIn.gsWord1 = 5;
        EXPECT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 0u);
        EXPECT_EQ(p.gsOut.gsWord1, 0u);
    }
    {
        Patching p(0xFFFC0500u);
        u32 in = 0x1234, out = 0;
        p.args.hsKeyIn = &in;
        p.args.hsKeyOut = &out;
        EXPECT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 0u);
        // The hull key is copied to the output although the answer is 0, so a caller may read the
        // kept key without a recompile.
        EXPECT_EQ(out, 0x1234u);
    }
    Patching cs(0xFFFA0500u);
    EXPECT_EQ(scmNeedRecompile_krv(&cs.args, cs.sh.get()), 0u);
    EXPECT_EQ(scmNeedRecompile_krv(nullptr, cs.sh.get()), 0u);
    cs.args.psKeyIn = nullptr;
    // The object was built as a compute shader. Changing only its type sends the call down the
    // pixel path, which needs psKeyIn, and that was just cleared.
    cs.sh->shaderType = SCM_TYPE_PS;
    EXPECT_EQ(scmNeedRecompile_krv(&cs.args, cs.sh.get()), 0u);   // keys missing: refused, logged
}

// ---------------------------------------------------------------------------
// The patched copy.
// ---------------------------------------------------------------------------
TEST(ScmRecompile, OneRoutineDropsTheEndWordAndGetsOneBack) {
    Patching p(0xFFFF0300u);
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    // The estimate from scmNeedRecompile_krv stays while the mask is narrowed to bit 0, so no
    // other row changes the code. Work space is still reserved as for the full mask.
    p.sh->patchInfo.patchMask = 1;   // the input fix-up only
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    // On success the shader switches to the new instance. A second recompile from the compiled
    // code therefore has to set instance back first, as later tests do.
    EXPECT_EQ(p.sh->instance, p.fresh.get());
    EXPECT_EQ(p.result(), (std::vector<u64>{fadd(1, 2, 3), fadd(4, 5, 6), SCM_EU_END_WORD}));
    EXPECT_EQ(p.fresh->regGroups, 2u);
    EXPECT_EQ(p.sh->patchInfo.workBuffer, nullptr);
    // One live block means the work buffer and other temporary memory have been returned.
    EXPECT_EQ(p.fake.liveBlocks(), 1u);   // the new code only
    EXPECT_EQ(p.code[0], fadd(1, 2, 3)); // the compiled code is never changed
    p.freeResult();
}

TEST(ScmRecompile, SeveralRoutinesKeepEveryWordAndTheMainRoutineJumpsToTheEnd) {
    // main: FADD, end jump (word 1); a subroutine: FADD, BLR.
    Patching p(0xFFFF0300u, {fadd(1, 2, 3), euOp(0x1F08), fadd(4, 5, 6), euOp(0xCA5)});
    // With more than one routine the last word of the code belongs to a subroutine and cannot be
    // dropped as an end word. All four words stay, an end word is added at index 4, and word 1 is
    // made to jump there.
    p.sh->routineCount = 2;
    p.sh->mainEndIndex = 1;
    // The fields start with position and target: the record sits at word 1 and aims at 4, one past
    // the last compiled word. The final 1 marks a JUMP, whose offset takes the whole low word.
    PATCH_BRANCH_KRV kept[1] = {{1, 4, 1, 1, 0, 0, 0, 1}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    p.sh->patchInfo.patchMask = 1;
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[4], SCM_EU_END_WORD);
    std::string listing = listCode(out.data(), (u32)out.size(), 0xFFFF0300u);
    EXPECT_NE(listing.find("   1             B                        P0            Loc=4"), std::string::npos)
        << listing;
    // kept is declared after p and so is destroyed before it. The shader's pointer is cleared here
    // so that it does not refer to a dead array when p is torn down.
    p.sh->branchList = nullptr;
    p.sh->branchCount = 0;
    p.freeResult();
    EXPECT_EQ(p.fake.liveBlocks(), 0u);
}

TEST(ScmRecompile, RefusalsLeaveTheShaderAsItWas) {
    // A row that cannot patch refuses the recompile: round points with every
    // input group in use have no group for the point coordinate.
    {
        Patching p(0xFFFF0300u);
        // One used channel is enough to occupy a group, so marking channel 0 of all 32 leaves none
        // free.
        for (u32 g = 0; g < 32; ++g)
            p.compiled->inputMap.entry[g][0].flags = SCM_IOF_USED;
        // The mask and estimate are set by hand because scmNeedRecompile_krv is not called. Bit 5
        // is the round-point row, which runs after bit 0 has been asked for as well.
        p.sh->patchInfo.patchMask = 1u | (1u << 5);
        p.sh->patchInfo.wordEstimate = 10;
        EXPECT_EQ(scmRecompile_krv(&p.args, p.sh.get()), (u32)SCM_E_PATCH);
        // A refusal must be invisible to the caller: the compiled instance is still current, the
        // new instance has no code, and neither a work buffer nor any other block is left.
        EXPECT_EQ(p.sh->instance, p.compiled.get());
        EXPECT_EQ(p.fresh->code, nullptr);
        EXPECT_EQ(p.sh->patchInfo.workBuffer, nullptr);
        EXPECT_EQ(p.fake.liveBlocks(), 0u);
    }
    // No code, code smaller than its count, a main end outside the code, no instance.
    {
        Patching p(0xFFFF0300u);
        // The same object goes through all the refusals. Each step puts right the value that the
        // previous one broke, so that a single condition is at fault in each call.
        p.sh->euWordCount = 0;
        EXPECT_EQ(scmRecompile_krv(&p.args, p.sh.get()), (u32)SCM_E_PATCH);
        // The compiled code has three words, so a count of 4 would read past its end.
        p.sh->euWordCount = 4;
        EXPECT_EQ(scmRecompile_krv(&p.args, p.sh.get()), (u32)SCM_E_PATCH);
        p.sh->euWordCount = 3;
        p.sh->routineCount = 2;
        // With three words the valid indices are 0 to 2, so 3 is the first value outside. It is
        // looked at because routineCount is 2.
        p.sh->mainEndIndex = 3;
        EXPECT_EQ(scmRecompile_krv(&p.args, p.sh.get()), (u32)SCM_E_PATCH);
        // Going back to one routine takes the bad main end out of play, leaving the missing
        // instance as the cause of the refusal.
        p.sh->routineCount = 1;
        p.args.newInstance = nullptr;
        EXPECT_EQ(scmRecompile_krv(&p.args, p.sh.get()), (u32)SCM_E_PATCH);
        EXPECT_EQ(scmRecompile_krv(nullptr, p.sh.get()), (u32)SCM_E_PATCH);
        EXPECT_EQ(p.sh->instance, p.compiled.get());
        EXPECT_EQ(p.fake.liveBlocks(), 0u);
    }
}

TEST(ScmRecompile, OutOfMemorySweep) {
    PATCH_BRANCH_KRV kept[1] = {{0, 1, 0, 0, 0, 0, 0, 0}};
    // Trial n makes the n-th allocation fail on a fresh object. The sweep goes on until a trial
    // succeeds, which means that n is past the last allocation and that each earlier one has been
    // refused once.
    for (u64 n = 1;; ++n) {
        Patching p(0xFFFF0300u, {euOp(0x1900), fadd(1, 2, 3), SCM_EU_END_WORD});
        p.sh->branchList = kept;
        p.sh->branchCount = 1;
        p.sh->patchInfo.patchMask = 1;
        // Set by hand, like the mask, since scmNeedRecompile_krv is not part of the sweep and its
        // own work would not belong to the count.
        p.sh->patchInfo.wordEstimate = 8;
        p.fake.failAt(n);
        u32 r = scmRecompile_krv(&p.args, p.sh.get());
        // The array outlives the trial and serves the next one, so it is detached from the shader
        // before p is destroyed, on the failing and the successful path alike.
        p.sh->branchList = nullptr;
        p.sh->branchCount = 0;
        if (r == 0) {
            EXPECT_GT(n, 3u);   // branch list, work buffer and code were each refused once
            p.freeResult();
            EXPECT_EQ(p.fake.liveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(r, (u32)SCM_E_OUTOFMEMORY) << n;
        EXPECT_EQ(p.sh->instance, p.compiled.get()) << n;
        EXPECT_EQ(p.fresh->code, nullptr) << n;
        // Zero blocks after each failure shows that whatever was allocated before the refused
        // request was given back.
        EXPECT_EQ(p.fake.liveBlocks(), 0u) << n;
        // Stops the loop if the recompile never succeeds; without it an unending failure would
        // hang the test.
        ASSERT_LT(n, 10u);
    }
}

// ---------------------------------------------------------------------------
// Branch bookkeeping and room.
// ---------------------------------------------------------------------------
TEST(ScmPatchBranches, EachValueMovesOncePerPatchAndOffsetsAreWrittenBack) {
    // The first two fields are position and target, the fourth is delayEnd and the last marks a
    // JUMP. The three records cover a branch across two stretches, one going backwards, and one to
    // the end of the code.
    PATCH_BRANCH_KRV b[3] = {
        {2, 10, 2, 4, 0, 0, 0, 0},   // position in the first stretch, target in the second
        {12, 3, 12, 12, 0, 0, 0, 1}, // a JUMP back
        {5, 20, 5, 5, 0, 0, 0, 0},   // a target at the end of the code
    };
    PATCH_INFO_KRV pi{};
    pi.branches = b;
    pi.branchCount = 3;
    pi.wordCount = 20;
    // Clears the moved marks before a patch. Marks left from an earlier patch would make the
    // updates below skip values that still have to move.
    scmInitUpdatedFlagForBranch(&pi);
    // The arguments are a half-open stretch and the distance it moves. Position, target and delay
    // end are marked one by one, because the ends of one branch can lie in different stretches.
    scmUpdateBranchInfo_krv(&pi, 0, 8, 1);     // [0, 8) one later
    scmUpdateBranchInfo_krv(&pi, 0, 20, 5);    // everything again: what moved stays
    scmUpdateBranchInfo_krv(&pi, 8, 20, 3);
    EXPECT_EQ(b[0].position, 3u);
    EXPECT_EQ(b[0].delayEnd, 5u);
    // The target 10 lies outside [0, 8), moves by 5 in the second call to 15, and is then ignored
    // by the third although 10 is in [8, 20).
    EXPECT_EQ(b[0].target, 15u);   // moved by the second call only
    // 12 + 5 = 17 from the second call, while its target 3 moved in the first call to 4.
    EXPECT_EQ(b[1].position, 17u);
    EXPECT_EQ(b[1].target, 4u);
    // 20 is outside the half-open stretch [0, 20) but equals wordCount, so it is moved with it: 20
    // + 5 = 25. A branch to the end would otherwise point into the middle of the longer code.
    EXPECT_EQ(b[2].target, 25u);   // the end follows the stretch that runs to it
    pi.wordCount = 30;
    std::vector<u64> code(30, 0);
    // Sets bits around the two offset fields so that a write which is too wide shows up. The word
    // is placed at index 3, the new position of the first branch.
    code[3] = euOp(0x1900) | 0xFFFull | (3ull << 30) | (0x7ull << 45);
    code[17] = euOp(0x1F08);
    scmUpdateBranchOffsetToEuCode(code.data(), &pi);
    // Target less position, 15 - 3 = 12, in the 18 bits from bit 12 up.
    EXPECT_EQ((code[3] >> 12) & 0x3FFFFu, 12u);
    // The delay end is relative too: 5 - 3 = 2, in the five bits from bit 40.
    EXPECT_EQ((code[3] >> 40) & 31u, 2u);
    EXPECT_EQ(code[3] & 0xFFFu, 0xFFFu);        // bits 0-11 kept
    EXPECT_EQ((code[3] >> 30) & 3u, 3u);        // bits 30-31 kept
    EXPECT_EQ((code[3] >> 45) & 7u, 7u);        // bits 45-47 kept
    // 4 - 17 = -13, which as an unsigned low word is 0xFFFFFFF3. A backward jump thus relies on
    // two's complement.
    EXPECT_EQ((u32)code[17], (u32)(4 - 17));    // the whole low word of a JUMP
    std::string l = listCode(&code[3], 1, 0xFFFF0300u);
    EXPECT_NE(l.find("Loc=12"), std::string::npos) << l;   // relative to its own index 0 here
}

TEST(ScmPatchBranches, ReserveGrowsTheCodeBuffer) {
    FakeCompilerInfo fake;
    ShaderObject sh(&fake.ci);
    sh->compilerInfo = &fake.ci;
    std::unique_ptr<STM_SHADER_INSTANCE_KRV> inst = newInstance();
    sh->instance = inst.get();
    PATCH_INFO_KRV& pi = sh->patchInfo;
    pi.wordCount = 0;
    ASSERT_EQ(scmPatchReserve_krv(sh.get(), &pi, 10), 0u);
    // Capacity counts 32-bit halves of the 64-bit code words: 10 words asked for and one to spare
    // make 11 words, or 22 halves.
    EXPECT_EQ(pi.workCapacity, 22u);
    u64* code = scmPatchCode_krv(&pi);
    // The instance's code pointer must follow the work buffer, here and after the growth below. A
    // pointer left behind would refer to the old buffer.
    EXPECT_EQ(inst->code, code);
    for (u32 i = 0; i < 10; ++i)
        code[i] = 100 + i;
    pi.wordCount = 10;
    EXPECT_EQ(scmPatchReserve_krv(sh.get(), &pi, 0), 0u);   // room enough
    // A request that fits must not move the buffer, so pointers into it stay valid across such a
    // call. They do not survive one that grows it.
    EXPECT_EQ(scmPatchCode_krv(&pi), code);
    ASSERT_EQ(scmPatchReserve_krv(sh.get(), &pi, 960), 0u); // a big patch
    code = scmPatchCode_krv(&pi);
    EXPECT_EQ(inst->code, code);
    // 10 words in use, 960 more and one to spare make 971. The test allows more, since the growth
    // may round up.
    EXPECT_GE(pi.workCapacity / 2, 971u);
    // The first wordCount words are carried over when the buffer grows.
    for (u32 i = 0; i < 10; ++i)
        EXPECT_EQ(code[i], 100u + i);
    fake.failAt(1);
    EXPECT_EQ(scmPatchReserve_krv(sh.get(), &pi, 5000), (u32)SCM_E_OUTOFMEMORY);
    EXPECT_EQ(scmPatchCode_krv(&pi), code);   // the buffer stays as it was
    fake.failAt(0);
    // scmDeleteShader_KRV frees the work buffer.
}

// ---------------------------------------------------------------------------
// The input fix-up.
// ---------------------------------------------------------------------------
TEST(ScmPatchRows, InputFixUpTakesThePlainFormWhereThePreviousStageNeedsIt) {
    // Both colour words end in a multiply that the plain form leaves out: the fmad has R3 as its
    // factor and the second word, a multiply of R8, has R9. The modifier bits on that source are
    // set to see whether they survive.
    Patching p(0xFFFF0200u, {fmad(1, 2, 3, 4), euOp(0x801) | (7ull << 40) | 8 | (9ull << 12) | (2ull << 22),
                             fadd(5, 6, 7), SCM_EU_END_WORD});
    // Input group 1: a colour read flat (plain form), fixed up by words 0 and 1;
    // group 2: a texture coordinate, fixed up by word 2, written by the vertex shader.
    SCM_IO_ACCESS_KRV a0{0, {}, nullptr}, a1{1, {}, &a0}, a2{2, {}, nullptr};
    // Each access holds a word index and a link to the next one. The colour's list starts at word
    // 1 and goes on to word 0, so the order in the list is not the order in the code.
    SCM_IO_CHANNEL_KRV& color = p.compiled->inputMap.entry[1][0];
    color.value = 1;
    color.usage = SCM_USAGE_COLOR;
    color.listA = &a1;
    SCM_IO_CHANNEL_KRV& tex = p.compiled->inputMap.entry[2][3];
    tex.value = 1;
    tex.usage = SCM_USAGE_TEXCOORD;
    tex.usageIndex = 1;
    tex.listA = &a2;
    std::unique_ptr<SCM_SHADER_INFO_KRV, void (*)(void*)> vsInfo(
        static_cast<SCM_SHADER_INFO_KRV*>(calloc(1, sizeof(SCM_SHADER_INFO_KRV))), free);
    std::unique_ptr<STM_SHADER_INSTANCE_KRV> vsInst = newInstance();
    vsInfo->instance = vsInst.get();
    // One vertex output group carries both values: channels 0 and 1 the colour with index 0,
    // channels 2 and 3 the texture coordinate with index 1. They are matched to the pixel inputs
    // by usage and index, since the group number 3 agrees with neither input group.
    for (u32 c = 0; c < 4; ++c) {
        vsInst->outputMap.entry[3][c].flags = SCM_IOF_USED;
        vsInst->outputMap.entry[3][c].usage = c < 2 ? SCM_USAGE_COLOR : SCM_USAGE_TEXCOORD;
        vsInst->outputMap.entry[3][c].usageIndex = c < 2 ? 0 : 1;
    }
    vsInst->outputMap.directReadMask = 1u << 3;
    p.args.vsInfo = vsInfo.get();
    // The colour takes the plain form because of flat shading; the texture coordinate is not
    // affected by it and keeps its multiply.
    p.psIn.word0 = 1u << SCM_PSK_SHADEMODE_SHIFT;   // flat shading
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    p.sh->patchInfo.patchMask = 1;
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    std::string listing = listCode(out.data(), (u32)out.size(), 0xFFFF0200u);
    // fmad(1, 2, 3, 4) is R2 * R3 + R4, and without the factor R3 it is R2 + R4. A multiply alone
    // becomes a move in the same way.
    EXPECT_NE(listing.find("   0             FADD                     R1,           R2,           R4"), std::string::npos)
        << listing;
    EXPECT_NE(listing.find("   1             FMOV                     R7,           R8"), std::string::npos) << listing;
    EXPECT_EQ(scmEuOpcodeOf(out[1]), 0xC04u);
    // The source that the move no longer needs is set to VOID, so the word does not go on reading
    // R9.
    EXPECT_EQ((out[1] >> 12) & 0xFFu, 0xF0u);   // source 1 VOID
    EXPECT_EQ((out[1] >> 22) & 3u, 2u);         // its modifier bits stay
    EXPECT_EQ(out[2], fadd(5, 6, 7));           // the divided form stays
    EXPECT_EQ(p.fresh->inputMap.entry[1][0].value, 1u);
    // The new instance's map records the outcome: the texture coordinate's value goes from 1 to 5
    // while the colour's stays 1. The compiled map keeps its own values, which is why the check
    // below answers differently for the two instances.
    EXPECT_EQ(p.fresh->inputMap.entry[2][3].value, 5u);
    // The decision without patching: the patched forms fit this stage, the compiled ones do not.
    EXPECT_EQ(scmNeedRedoIUCDivToPS_krv(&p.args, p.sh.get()), 0u);
    p.sh->instance = p.compiled.get();
    EXPECT_EQ(scmNeedRedoIUCDivToPS_krv(&p.args, p.sh.get()), 1u);
    p.freeResult();
}

// ---------------------------------------------------------------------------
// Register renaming.
// ---------------------------------------------------------------------------
TEST(ScmPatchEdit, RegisterRenameRules) {
    // One word, an inclusive register range and a signed distance. A register field is eight bits
    // wide, so 250 + 10 = 260 wraps to 4. For SETA of a group the distance is in registers but the
    // field counts groups of four: a shift of -8 turns group 20 into 18.
    struct Case {
        const char* what;
        u64 word;
        u32 lo, hi;
        i32 shift;
        u64 expect;
    } cases[] = {
        {"all operands", fmad(4, 5, 6, 7), 4, 7, 8, fmad(12, 13, 14, 15)},
        {"outside the range", fadd(1, 2, 3), 4, 7, 8, fadd(1, 2, 3)},
        {"lo above hi", fadd(5, 5, 5), 7, 4, 8, fadd(5, 5, 5)},
        {"wraps past 255", fadd(250, 251, 1), 250, 255, 10, fadd(4, 5, 1)},
        {"interpolation keeps source 0", euOp(0x1401) | (5ull << 40) | 5, 0, 10, 1, euOp(0x1401) | (6ull << 40) | 5},
        {"I/O emit keeps its opcode byte", euOp(0x180C) | 3 | (6ull << 12), 0, 20, 1,
         euOp(0x180C) | 4 | (6ull << 12)},   // no source 1 either
        {"SETA moves outside the range", euOp(0xCA3) | (1ull << 40) | ((u64)(20u << 2 | 1u) << 12), 100, 200, 8,
         euOp(0xCA3) | (1ull << 40) | ((u64)(28u << 2 | 1u) << 12)},
        {"SETA of a group", euOp(0xCA3) | ((u64)(0x8000u | 20u << 2) << 12), 100, 200, -8,
         euOp(0xCA3) | ((u64)(0x8000u | 18u << 2) << 12)},
        {"predicate kinds stay", fadd(4, 5, 6) | (2ull << 8), 0, 10, 1, fadd(5, 5, 7) | (2ull << 8)},
    };
    for (const Case& c : cases) {
        u64 w = c.word;
        // The words are edited in place between a start and an exclusive end pointer, so the row's
        // word is copied first.
        scmEuRegRename_krv(&w, &w + 1, c.lo, c.hi, c.shift);
        EXPECT_EQ(w, c.expect) << c.what;
    }
    // The list form: the first range that holds a register decides.
    u64 w = fmad(1, 5, 9, 200);
    // The ranges overlap at 4 and 5. Register 5 takes the first distance and becomes 15, not 25.
    // Then 1 becomes 11, 9 becomes 29 by the second range, and 200 is in neither and stays.
    const u32 lo[2] = {0, 4}, hi[2] = {5, 9};
    const i32 sh[2] = {10, 20};
    scmMultiRangeEuRegRename_krv(&w, &w + 1, lo, hi, sh, 2);
    EXPECT_EQ(w, fmad(11, 15, 29, 200));
    // Recompile constants and the emit-mask slot.
    u64 repl[2] = {euOp(0xCA4) | (6ull << 40) | 3 | (2ull << 12), euOp(0xCA4) | 3 | (1ull << 12)};
    // A word is replaced only if both its constant number, 3, and the field from bit 12, 2, agree.
    // The first matches and becomes an immediate move that keeps its destination R6; the second
    // has 1 in that field and stays a constant load.
    scmSetEuRecompileConstant_krv(repl, repl + 2, 3, 2, 0x3F800000u);
    EXPECT_EQ(repl[0], SCM_EU_MOVIMM_WORD | (6ull << 40) | 0x3F800000u);
    EXPECT_EQ(scmEuOpcodeOf(repl[1]), 0xCA4u);
    u64 emits[3] = {fadd(1, 1, 1), euOp(0x1805), fadd(2, 2, 2)}, slot = 0;
    // With 0 as the last argument the emit stays and the slot receives the plain move. With 2,
    // below, the emit itself is overwritten by that move.
    scmRelinkEmitMaskEucode(emits, &slot, 3, 0);
    EXPECT_EQ(slot, SCM_EU_FMOV_WORD);
    EXPECT_EQ(scmEuOpcodeOf(emits[1]), 0x1805u);
    scmRelinkEmitMaskEucode(emits, &slot, 3, 2);
    EXPECT_EQ(emits[1], SCM_EU_FMOV_WORD);
    // The only emit has just become a move, so the search reaches the end and returns null.
    // Writing another emit opcode into the last word makes it findable again.
    EXPECT_EQ(scmGetNextEmit_krv(emits, emits + 3), nullptr);
    emits[2] = euOp(0x1808);
    EXPECT_EQ(scmGetNextEmit_krv(emits, emits + 3), &emits[2]);
}

// ---------------------------------------------------------------------------
// Vertex id and the GBC layout.
// ---------------------------------------------------------------------------
TEST(ScmPatchRows, VertexIdLoadsTakeTheDrawBaseAndBranchesFollow) {
    // The field from bit 12 is the system value number. It is 0 here and 1 in the second load of
    // the program, and only value 0 is corrected.
    const u64 sgv = euOp(0x1104) | (5ull << 40);
    // B over the load to the FADD; a second load of system value 1 is left alone.
    Patching p(0xFFFE0300u, {euOp(0x1900) | (2ull << 12), sgv, fadd(1, 2, 3), euOp(0x1104) | (6ull << 40) | (1ull << 12),
                             SCM_EU_END_WORD});
    PATCH_BRANCH_KRV kept[1] = {{0, 2, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    // The correction depends on this flag together with the OpenGL client set below; they give bit
    // 9 as in the vertex key test.
    p.vsIn.flags1 = SCM_VSK_VIDCORRECT;
    p.fake.ci.apiVersion = 0x40000u;
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    EXPECT_EQ(p.sh->patchInfo.patchMask, 1u << 9);
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    // Five words and two new ones after the first load. The FADD moves from index 2 to 4, and the
    // branch to it is retargeted from 2 to 4.
    ASSERT_EQ(out.size(), 7u);
    std::string l = listCode(out.data(), (u32)out.size(), 0xFFFE0300u);
    EXPECT_NE(l.find("   0             B                        R0            Loc=4"), std::string::npos) << l;
    EXPECT_NE(l.find("   2             CLD"), std::string::npos) << l;
    EXPECT_EQ(out[2] & 0xFFFFu, 0x300Du);                  // recompile constant 13
    EXPECT_EQ(scmEuOpcodeOf(out[3]), 0x884u);              // IADD
    EXPECT_EQ((out[3] >> 40) & 0xFFu, 5u);                 // of the load's register onto itself
    EXPECT_EQ(out[3] & 0xFFu, 5u);
    // The load of system value 1 has moved from index 3 to 5 without changing and has no addition
    // after it.
    EXPECT_EQ(out[5], euOp(0x1104) | (6ull << 40) | (1ull << 12));
    EXPECT_EQ(out[6], SCM_EU_END_WORD);
    p.sh->branchList = nullptr;
    p.sh->branchCount = 0;
    p.freeResult();
}

TEST(ScmPatchRows, GeometryInstanceTakesTheVertexOutputLayout) {
    Patching p(0xFFFD0400u);
    std::unique_ptr<SCM_SHADER_INFO_KRV, void (*)(void*)> vsInfo(
        static_cast<SCM_SHADER_INFO_KRV*>(calloc(1, sizeof(SCM_SHADER_INFO_KRV))), free);
    std::unique_ptr<STM_SHADER_INSTANCE_KRV> vsInst = newInstance();
    vsInfo->instance = vsInst.get();
    // Groups 0 and 2 are used with a gap between them, and the usage differs per group so that a
    // copied entry can be recognised. Register 99 is a value the layout must not take over.
    for (u32 g : {0u, 2u}) {
        vsInst->outputMap.entry[g][1].flags = SCM_IOF_USED;
        vsInst->outputMap.entry[g][1].usage = 5 + g;
        vsInst->outputMap.entry[g][1].reg = 99;
    }
    vsInst->outputMap.directReadMask = 0b101;
    vsInst->outputMap.maxSlot = 2;
    p.args.vsInfo = vsInfo.get();
    p.sh->stageFlags = 1u << 6;
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    ASSERT_EQ(p.sh->patchInfo.patchMask, 1u << 4);
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    const INPUT_MAPPING_KRV& m = p.fresh->outputMap;
    EXPECT_EQ(m.entry[2][1].usage, 7u);
    // Registers are numbered anew as group * 4 + channel: 2 * 4 + 1 = 9 in place of the 99. The
    // next check, 0 * 4 + 3 = 3, shows that unused channels are numbered as well.
    EXPECT_EQ(m.entry[2][1].reg, 9);
    EXPECT_EQ(m.entry[0][3].reg, 3);
    EXPECT_EQ(m.usedSlots, 3u);
    EXPECT_EQ(m.usedChannels, 4u);
    EXPECT_EQ(m.directReadMask, 0b101u);
    EXPECT_EQ(p.fresh->inputSize, 1u);
    EXPECT_EQ(p.fresh->outputSize, 1u);
    EXPECT_EQ(p.fresh->lastOutputGroup, 2u);
    EXPECT_EQ(p.result(), p.code);   // no code change
    p.freeResult();
    // Without a vertex-shader instance the row refuses.
    p.args.vsInfo = nullptr;
    // The first run left the new instance current and its code has just been freed, so the
    // compiled one is put back before another recompile.
    p.sh->instance = p.compiled.get();
    EXPECT_EQ(scmRecompile_krv(&p.args, p.sh.get()), (u32)SCM_E_PATCH);
}

// ---------------------------------------------------------------------------
// Emits of the stages before the rasteriser.
// ---------------------------------------------------------------------------
namespace {
// Builds one emit word: source register in the low byte with its kind from bit 8, end mark in bit
// 17, output group from bit 22, repeat count from bit 60. Source kind 2 stands for a predicate or
// forwarded source in the tests below.
u64 emit(u32 group, u32 src, u32 srcKind = 0, bool last = false, u32 repeat = 0) {
    return euOp(0x1800) | (1ull << 16) | (last ? 1ull << 17 : 0) | (u64)group << 22 | src | (u64)srcKind << 8 |
           (1ull << 12) | (u64)repeat << 60;
}
// Sets the channel's flag and the group's bit together, because the patch rows and the checks look
// at both and the two have to agree.
void useChannel(INPUT_MAPPING_KRV& m, u32 g, u32 c) {
    m.entry[g][c].flags |= SCM_IOF_USED;
    m.directReadMask |= 1u << g;
}
}  // namespace

TEST(ScmPatchRows, DomainShaderDropsOutputsAndBranchesFollow) {
    Patching p(0xFFFB0500u, {euOp(0x1900) | (5ull << 12), emit(0, 1), emit(1, 2), emit(1, 3, 2), emit(2, 4, 0, true),
                             fadd(1, 2, 3), SCM_EU_END_WORD});
    INPUT_MAPPING_KRV& m = p.compiled->outputMap;
    useChannel(m, 0, 0);
    useChannel(m, 1, 0);
    useChannel(m, 1, 1);
    useChannel(m, 2, 0);
    PATCH_BRANCH_KRV kept[1] = {{0, 5, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    // Mask and removal set are written directly, so the test does not depend on how the link check
    // arrives at them.
    p.sh->patchInfo.patchMask = 1;
    p.sh->patchInfo.dsRemoveMask = 1u << 1;
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    // Of the two emits of group 1, the one with a predicate source is deleted and the one with a
    // register source is turned into a move. Seven words less one leave six, and the branch target
    // goes from 5 to 4.
    ASSERT_EQ(out.size(), 6u);
    std::string l = listCode(out.data(), (u32)out.size(), 0xFFFB0500u);
    EXPECT_NE(l.find("   0             B                        R0            Loc=4"), std::string::npos) << l;
    EXPECT_EQ(out[1], emit(0, 1));
    EXPECT_EQ(out[2], (0x003000A6ull << 32) | (2ull << 40) | 0x002F0000ull | 2);   // MOV R2 onto itself
    EXPECT_NE(l.find("   2             MOV                      R2,           R2"), std::string::npos) << l;
    EXPECT_EQ(out[3], emit(1, 4, 0, true));   // group 2 closes up to 1
    EXPECT_EQ(out[4], fadd(1, 2, 3));
    // Only the removed bit is cleared: 111 becomes 101. The map keeps the old group numbers even
    // though the emit of group 2 now writes number 1.
    EXPECT_EQ(p.fresh->outputMap.directReadMask, 0b101u);
    EXPECT_EQ(p.fresh->outputMap.entry[1][1].flags & SCM_IOF_USED, 0u);
    p.sh->branchList = nullptr;
    p.sh->branchCount = 0;
    p.freeResult();

    // Dropping the group of the last emit moves the end mark to the last kept emit.
    Patching q(0xFFFB0500u, {emit(0, 1), emit(1, 2, 0, true), SCM_EU_END_WORD});
    useChannel(q.compiled->outputMap, 0, 0);
    useChannel(q.compiled->outputMap, 1, 0);
    q.sh->patchInfo.patchMask = 1;
    q.sh->patchInfo.dsRemoveMask = 1u << 1;
    ASSERT_EQ(scmRecompile_krv(&q.args, q.sh.get()), 0u);
    // The end mark was on the emit of group 1. Without moving it to the emit of group 0, no emit
    // would carry the mark.
    EXPECT_EQ(q.result()[0], emit(0, 1, 0, true));
    q.freeResult();
}

TEST(ScmPatchRows, EmitPackingFollowsTheNextStage) {
    Patching p(0xFFFE0400u, {emit(1, 1), emit(3, 2, 0, false, 1), SCM_EU_END_WORD});
    useChannel(p.compiled->outputMap, 1, 0);
    useChannel(p.compiled->outputMap, 3, 0);
    useChannel(p.compiled->outputMap, 3, 1);
    std::unique_ptr<SCM_SHADER_INFO_KRV, void (*)(void*)> gs(
        static_cast<SCM_SHADER_INFO_KRV*>(calloc(1, sizeof(SCM_SHADER_INFO_KRV))), free);
    gs->inputMap.directReadMask = 0b1010;
    p.sh->patchInfo.patchMask = 1u << 4;
    // No next stage bound: the emits stay.
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    EXPECT_EQ(p.result()[1], emit(3, 2, 0, false, 1));
    p.freeResult();
    // Second run from the compiled code, now with a next stage. The new instance is used again,
    // which is why its first result was freed before.
    p.sh->instance = p.compiled.get();
    p.args.gsInfo = gs.get();
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    // The next stage reads groups 1 and 3, and these are numbered in order: 1 becomes 0 and 3
    // becomes 1. Register, channel and repeat count stay as they were.
    EXPECT_EQ(p.result()[0], emit(0, 1));
    EXPECT_EQ(p.result()[1], emit(1, 2, 0, false, 1));
    p.freeResult();
}

TEST(ScmPatchRows, VertexShaderDropsTheOutputsTheNextStageDoesNotRead) {
    // An addition that writes destination 37 of kind 2, which the emit of group 4 takes directly
    // as its source. When that emit is dropped, the writer needs a new destination, or it would
    // feed an emit that is gone.
    const u64 opbWriter = fadd(0, 5, 6) | (37ull << 40) | (2ull << 48) | (1ull << 63);
    Patching p(0xFFFE0400u, {emit(0, 1), emit(1, 2), emit(2, 3, 2), opbWriter, emit(4, 37, 2), emit(3, 4, 0, true),
                             SCM_EU_END_WORD});
    for (u32 g = 0; g < 5; ++g)
        useChannel(p.compiled->outputMap, g, 0);
    // Set beforehand so that the last check can see it cleared: a shader whose outputs were
    // changed no longer counts as passing them through.
    p.sh->infoFlags = SCM_INF_PASS_THROUGH;
    p.sh->patchInfo.patchMask = 1u << 1;
    p.sh->patchInfo.linkRemoveMask = (1u << 1) | (1u << 2) | (1u << 4);
    // Another variant takes the group apart: the OPB writer writes the free register.
    p.fake.ci.hwVariant = 5;
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> other = p.result();
    ASSERT_EQ(other.size(), 6u);
    // R8 is the first register above the two groups in use. The destination kind goes back to 0, a
    // plain register, and the emit after it becomes a move of R8 onto itself.
    EXPECT_EQ((other[2] >> 40) & 0xFFu, 8u);
    EXPECT_EQ((other[2] >> 48) & 3u, 0u);
    EXPECT_EQ(other[3], SCM_EU_FMOV_WORD | 8 | (8ull << 40));
    p.freeResult();
    p.sh->instance = p.compiled.get();
    p.fake.ci.hwVariant = SCM_HW_VARIANT_PLAIN;
    p.compiled->outputMap.directReadMask = 0x1F;
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    ASSERT_EQ(out.size(), 6u);   // the predicate emit is gone
    EXPECT_EQ(out[0], emit(0, 1));
    EXPECT_EQ(out[1], SCM_EU_FMOV_WORD | 2 | (2ull << 40));            // R2 onto itself
    // On this variant the writer stays paired with the word after it. Its destination becomes 32
    // of the forwarding kind, and the next word reads it from there and stores it in R8.
    EXPECT_EQ((out[2] >> 40) & 0xFFu, 32u);                           // the writer now forwards through IFWD
    EXPECT_EQ(out[3], (SCM_EU_FMOV_WORD & ~0x3FFull) | 32 | (2ull << 8) | (8ull << 40));   // kept in the free register
    EXPECT_EQ(out[4], emit(1, 4, 0, true));                           // group 3 is now 1
    // 11111 without groups 1, 2 and 4 is 01001. The surviving groups 0 and 3 are emitted as 0 and
    // 1.
    EXPECT_EQ(p.fresh->outputMap.directReadMask, 0b01001u);
    EXPECT_EQ(p.fresh->regGroups, 3u);   // a scratch group above the 8 registers used
    EXPECT_EQ(p.sh->infoFlags & SCM_INF_PASS_THROUGH, 0u);
    p.freeResult();
}

// ---------------------------------------------------------------------------
// sRGB conversion: the snippet lists as its mnemonic column, on the colour's
// registers and a free scratch group, and branches past it follow.
// ---------------------------------------------------------------------------
TEST(ScmPatchRows, GammaCorrectionGoesBeforeTheFirstColourEmit) {
    const u64 emitclr = euOp(0x1808) | (1ull << 16) | (0xFull << 12) | 8;   // output 0 from R8
    Patching p(0xFFFF0300u, {euOp(0x1900) | (2ull << 12), fadd(8, 1, 2), emitclr, SCM_EU_END_WORD});
    // R0 to R11 count as taken, so the first free group of four is R12 to R15 and the snippet's
    // scratch registers must land there.
    p.sh->tempRegCount = 12;
    PATCH_BRANCH_KRV kept[1] = {{0, 2, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    p.psIn.alphaFog = SCM_PSK_GAMMA;
    ASSERT_EQ(scmNeedRecompile_krv(&p.args, p.sh.get()), 1u);
    // Bit 15 and the others that the key gives are taken out, so the 26 inserted words can only
    // come from the conversion.
    p.sh->patchInfo.patchMask = 1u | (1u << 8);
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    // Four words and the 26 of the snippet, which occupy indices 2 to 27 with the emit behind them
    // at 28.
    ASSERT_EQ(out.size(), 30u);
    std::string l = listCode(out.data(), (u32)out.size(), 0xFFFF0300u);
    // The mnemonic column of the snippet.
    const char* want[26] = {"MOVIMM", "FCMP_GT", "FCMP_GT", "FCMP_GT", "MOVIMM", "FMUL", "MOVIMM", "FMUL", "FMUL",
                            "MOVIMM", "LOG", "FMUL", "EXP", "FMUL", "LOG", "FMUL", "EXP", "FMUL", "LOG", "FMUL",
                            "EXP", "FMUL", "MOVIMM", "FADD", "FADD", "FADD"};
    char line[SCM_LISTING_LINE_SIZE];
    for (u32 i = 0; i < 26; ++i) {
        // The printer takes a pointer, so it gets a copy of the word. Printing one word at a time
        // with its real index gives the same text as the full listing, from which the name is cut
        // at the first space.
        LIR_INST_KRV w = out[2 + i];
        scmPrintEUinst_n_krv(nullptr, &w, line, sizeof line, (i32)(2 + i), 0xFFFF0300u);
        std::string name = std::string(line).substr(13);
        name = name.substr(0, name.find(' '));
        EXPECT_EQ(name, want[i]) << i << ": " << line;
    }
    // Both parts of the curve are computed and the predicate picks one for each channel: below the
    // threshold a plain scale under !P1, above it the power, built from LOG, FMUL and EXP, with
    // the final FADD under P1.
    EXPECT_NE(l.find("   7   (!P1)     FMUL"), std::string::npos) << l;
    EXPECT_NE(l.find("  25   (P1)      FADD"), std::string::npos) << l;
    EXPECT_NE(l.find("   3             FCMP_GT                  P1,           R8,           SFWD"), std::string::npos)
        << l;
    // The branch to the emit lands on the conversion before it.
    EXPECT_NE(l.find("   0             B                        R0            Loc=2"), std::string::npos) << l;
    EXPECT_EQ(out[28], emitclr);
    // Colour registers 0-2 became 8-10, scratch 4-7 became 12-15.
    EXPECT_EQ((out[2] >> 40) & 0xFFu, 12u);                 // MOVIMM of the threshold into scratch 4
    EXPECT_EQ(out[3] & 0xFFu, 8u);                          // FCMP of r
    EXPECT_EQ(out[27] & 0xFFu, 10u);                        // the last FADD of b
    // Twelve registers are three groups, and the scratch group makes four. A count left at three
    // would not cover R12 to R15.
    EXPECT_EQ(p.fresh->regGroups, 4u);
    p.sh->branchList = nullptr;
    p.sh->branchCount = 0;
    p.freeResult();
}

namespace {
// Clears the destination byte and its two kind bits before setting 37 with kind 2. Merely or-ing
// them in would mix with the old destination.
u64 writes37(u64 w) { return (w & ~((0xFFull << 40) | (3ull << 48))) | (37ull << 40) | (2ull << 48); }
}  // namespace

TEST(ScmPatchRows, NanClampSaturatesTheLastColourUnderPredicate15) {
    const u64 emitclr = euOp(0x1808) | (3ull << 16) | (0xFull << 12) | 9;   // last colour from R9
    Patching p(0xFFFF0400u, {euOp(0x1900) | (2ull << 12), fadd(8, 1, 2) | (1ull << 63), emitclr, SCM_EU_END_WORD});
    PATCH_BRANCH_KRV kept[1] = {{0, 2, 0, 0, 0, 0, 0, 0}};
    p.sh->branchList = kept;
    p.sh->branchCount = 1;
    p.sh->patchInfo.patchMask = 1u | (1u << 16);
    ASSERT_EQ(scmRecompile_krv(&p.args, p.sh.get()), 0u);
    std::vector<u64> out = p.result();
    // Two words for each of the four registers R8 to R11 make eight, added to the four compiled
    // ones. The whole group is clamped although the emit names R9.
    ASSERT_EQ(out.size(), 12u);
    std::string l = listCode(out.data(), (u32)out.size(), 0xFFFF0400u);
    EXPECT_NE(l.find("   2             FMOV_svcc                R8,           R8"), std::string::npos) << l;
    // The saturating move depends on the move just before it, which sets the condition it is
    // predicated on. The two words of a pair must therefore stay together and in this order.
    EXPECT_NE(l.find("   3   (P15)     FMOV_sat                 R8,           R8"), std::string::npos) << l;
    EXPECT_NE(l.find("   9   (P15)     FMOV_sat                 R11,          R11"), std::string::npos) << l;
    // The branch to the emit lands on the clamp before it.
    EXPECT_NE(l.find("   0             B                        R0            Loc=2"), std::string::npos) << l;
    EXPECT_EQ(out[1] >> 62, 0u);   // the group before the moves ends
    EXPECT_EQ(out[10], emitclr);
    p.sh->branchList = nullptr;
    p.sh->branchCount = 0;
    p.freeResult();
    // A forwarded source is taken into a free group first (the break's move on another variant).
    Patching q(0xFFFF0400u, {fadd(8, 1, 2) | (1ull << 63) | (1ull << 62), writes37(fadd(0, 1, 2)) | (1ull << 63),
                             (emitclr & ~0x3FFull) | 37 | (2ull << 8), SCM_EU_END_WORD});
    // On this variant the forwarded value needs a move of its own before the clamp, so the code
    // grows by nine words and not by eight.
    q.fake.ci.hwVariant = 1;
    q.sh->tempRegCount = 12;
    q.sh->patchInfo.patchMask = 1u | (1u << 16);
    ASSERT_EQ(scmRecompile_krv(&q.args, q.sh.get()), 0u);
    out = q.result();
    l = listCode(out.data(), (u32)out.size(), 0xFFFF0400u);
    ASSERT_EQ(out.size(), 2u + 1u + 8u + 1u + 1u) << l;
    EXPECT_EQ(out[2], SCM_EU_FMOV_WORD | 0x220u | (16ull << 40)) << l;   // IFWD into the free group
    EXPECT_NE(l.find("FMOV_svcc                R16,          R16"), std::string::npos) << l;
    // Source register and kind in one comparison: 16 with kind 0. The emit now reads the clamped
    // register and no longer the forwarded value.
    EXPECT_EQ(out[11] & 0x3FFu, 16u) << l;
    // R16 to R19 are the fifth group of four, so the count has to reach five.
    EXPECT_EQ(q.fresh->regGroups, 5u);
}
