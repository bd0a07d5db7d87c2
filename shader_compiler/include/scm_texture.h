// Shader compiler: the texture-unit machinery every sample, gather, load and
// resource-query translator shares: address-component and operand counts,
// the signed 5.8 fixed-point LOD, the slots of the resource-information
// buffer, and scmTextureRead_krv, which prepares the address, packs the extra
// operands and emits the sample instruction with its companions.
#pragma once

#include "scm_internal.h"

// instFlags bits of a sample's working copy: the resource (bit 19, the same
// bit the decoder sets when an extended token gives the dimension) or the
// sampler operand is relatively indexed.
#define SCM_HIRF_INDEXED_RESOURCE SCM_HIRF_RESOURCE_DIM
#define SCM_HIRF_INDEXED_SAMPLER  (1u << 20)

// Resource dimension codes (1-10 as Direct3D 10 numbers them, 11-13 ours).
enum SCM_RESDIM : u32 {
    SCM_RESDIM_BUFFER = 1, SCM_RESDIM_1D = 2, SCM_RESDIM_2D = 3, SCM_RESDIM_2DMS = 4, SCM_RESDIM_3D = 5,
    SCM_RESDIM_CUBE = 6, SCM_RESDIM_1DARRAY = 7, SCM_RESDIM_2DARRAY = 8, SCM_RESDIM_2DMSARRAY = 9,
    SCM_RESDIM_CUBEARRAY = 10, SCM_RESDIM_RECT = 11, SCM_RESDIM_RAW = 12, SCM_RESDIM_STRUCTURED = 13,
};

// Opcode words of the texture unit that have no name in the opcode list.
#define SCM_SAMP_FOUR_TAP_PO   0x80230F50u   // four-tap sample with per-tap offsets
#define SCM_SAMP_GATHER_2C     0x80230FE0u   // two-coordinate gather

// The driver constant buffer of resource information.
#define SCM_RESINFO_CB         17u
// Predicate register every sample and memory access outside pixel shaders carries.
#define SCM_PRED_ALWAYS        6144u

// Address components of a sample or load (the resource's dimension or the
// DX9 sampler type), of a UAV or shared-memory access, and the operand count
// of a sample word for n address components.
u32 scmGetTexCoordSize_krv(SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* hir);
u32 scmGetResourceDimension_krv(const INSTR_DESCRIPTOR* hir, u32 kind, u32 index);
u32 scmGetSampleComponents_krv(SCM_SHADER_INFO_KRV* shader, const INSTR_DESCRIPTOR* hir, u32 sm4, u32 n);
// The declared dimension code of the instruction's T# in source `n`
// (resourceDim when the indexed-resource flag is set); 0 for none.
u32 scmResourceDimOfSource_krv(const INSTR_DESCRIPTOR* hir, u32 n);
// The DX9 sampler type of sampler s (0 when out of range).
u32 scmDx9SamplerType_krv(const SCM_SHADER_INFO_KRV* shader, u32 s);

// Signed 5.8 fixed point (13 bits as a two's-complement u32).
u32 scmTexture2CfloatTo5Dot8_krv(float value);

// Slots of the resource-information buffer: with `resource` the resource
// element of a T# (kind 3) or UAV; with `samplePos` the rasterizer's
// multisample slot 0; otherwise the T#'s multisample slot, given out on
// first use. The first call lays the buffer out.
u32 GetCBIndexOfMSTSharp(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, u32 kind, u32 index, u32 resource,
                         u32 samplePos);
// Resource slots, UAV slots and multisample resources the declarations gave out
// (Nr and Nm the declarations' counters, Nu counted from the UAV table).
void scmResourceCounts_krv(const SCM_SHADER_INFO_KRV* shader, u32* nr, u32* nu, u32* nm);

// A work descriptor of one auxiliary step of `base`: a copy with the operand
// mask of `sources` sources, no relative registers, the predicate kept.
INSTR_DESCRIPTOR scmStepDescriptor_krv(const INSTR_DESCRIPTOR* base, u32 sources);

// One move (through the move worker, predicated like `base`) of `src` into
// temporary t (SCM_NONE: a new one) under `mask`; the temporary, or SCM_NONE
// when the move could not be emitted.
u32 scmMovToTemp_krv(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* base, const VSSOURCE_tag& src,
                     MIR_INST_KRV** cursor, u32 mask, u32 t);

// The instruction's destination (its relative register kept) := temporary t
// through the swizzle swz, the last move of a result built in t; 1 done, 0
// the move could not be emitted.
u32 scmMoveToDestination_krv(SCM_COMPILERINFO_KRV* ci, const INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor, u32 t,
                             const u32 swz[4]);

// Emits the texture operation the working copy W describes (its opcode a
// SAMP word, source 0 the address, 1 the resource, 2 the sampler, 3 and 4
// the extra operands, source 2's swizzle the result swizzle); O is the HIR
// instruction as the translator got it; n the address components or 0 (from
// the resource). 1 done, 0 a step could not be emitted.
u32 scmTextureRead_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* W, const INSTR_DESCRIPTOR* O,
                       MIR_INST_KRV** cursor, u32 n);

// The SAMP_EX companion of the sample before the cursor: destination channel
// 0 and sources 0 and 1 of `desc`. Fields set on the record under the cursor
// beforehand are kept. 1 emitted, 0 not.
u32 scmSampleExWorker_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* desc, MIR_INST_KRV** cursor);

// The check texbem and texbeml share (shader model 1.0-1.3 register forms).
u32 scmTexbemShared_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir);

// Moves the thread-group ID out of shared memory into a temporary (once the
// declared regions need its 24 bytes); 1 done, 0 an instruction could not
// be emitted.
u32 scmLoadThreadGrpIDToCRF_krv(SCM_COMPILERINFO_KRV* ci, INSTR_DESCRIPTOR* hir, MIR_INST_KRV** cursor);
