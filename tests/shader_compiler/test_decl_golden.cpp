// Golden data of the declaration translators: for one corpus shader of each
// stage the I/O maps, resource, sampler and constant-buffer tables and the
// stage parameters a compile leaves. The listings live in
// tests/shader_compiler/golden/NAME.decl; QV_UPDATE_GOLDEN=1 writes them anew
// (read the difference before committing it: a change means the declarations
// record something else).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "kit/scm_test_kit.h"

using namespace scmkit;

namespace {

// Lower case, without prefix or leading zeros. A 32-bit value needs at most eight digits and the
// terminator, so 16 bytes are enough.
std::string hex(u32 v) {
    char b[16];
    std::snprintf(b, sizeof(b), "%x", v);
    return b;
}

// Writes one map as text, listing only the entries that are set. A declaration that appears or
// vanishes then shows up as one line in the golden file's difference.
void dumpMap(std::ostringstream& o, const char* name, const INPUT_MAPPING_KRV& m) {
    o << name << " maxSlot " << m.maxSlot << " range " << m.rangeMin << ".." << m.rangeMax << "\n";
    for (u32 s = 0; s < SCM_IO_SLOTS; ++s)
        for (u32 c = 0; c < 4; ++c) {
            const SCM_IO_CHANNEL_KRV& e = m.entry[s][c];
            // Either flag is enough, so a channel that is declared but never used is listed, and
            // so is one used without a declaration.
            if (!(e.flags & (SCM_IOF_DECLARED | SCM_IOF_USED)))
                continue;
            // The channel is picked from the string by its number, so channel 1 of slot 2 prints
            // as 2.y. Flags are in hex, usages and indices in decimal.
            o << "  " << s << "." << "xyzw"[c] << " flags " << hex(e.flags) << "/" << hex(e.flags2) << " usage "
              << e.usage << " index " << e.usageIndex << "\n";
        }
    for (u32 u = 0; u < SCM_SYSVALUE_RECORDS; ++u)
        if (m.sysValue[u].present)
            o << "  sysvalue " << u << " slot " << m.sysValue[u].slot << " channel " << m.sysValue[u].channel
              << " mask " << hex(m.sysValue[u].mask) << "\n";
    // The table holds references into the map, so nothing is copied. Its order is the order of the
    // output lines; moving an entry changes every golden file that has both.
    const struct {
        const char* name;
        const SCM_SYSVALUE_KRV& r;
    } specials[] = {{"primitiveId", m.primitiveId}, {"domainPoint", m.domainPoint},  {"threadId", m.threadId},
                    {"threadGroupId", m.threadGroupId}, {"threadIdInGroup", m.threadIdInGroup},
                    {"gsInstanceId", m.gsInstanceId}, {"sampleIndex", m.sampleIndex}};
    for (const auto& sp : specials)
        if (sp.r.present)
            o << "  " << sp.name << " slot " << sp.r.slot << "\n";
    for (u32 i = 0; i < SCM_TC_RECORDS; ++i)
        if (m.tcRecords[i].present)
            o << "  texcoord " << i << " slot " << m.tcRecords[i].slot << " mask " << hex(m.tcRecords[i].channelMask)
              << " count " << m.tcRecords[i].channelCount << "\n";
    if (m.clipRecord.present)
        o << "  clip " << hex(m.clipRecord.regs) << " mask " << hex(m.clipRecord.mask) << "\n";
    if (m.cullRecord.present)
        o << "  cull " << hex(m.cullRecord.regs) << " mask " << hex(m.cullRecord.mask) << "\n";
}

// The text is compared as a whole, so the order of the sections, the spacing and the number bases
// are all part of the golden format. Changing one means writing the files anew.
std::string dump(const SCM_SHADER_INFO_KRV& s) {
    std::ostringstream o;
    o << "version " << hex(s.versionToken) << " shaderFlags " << hex(s.shaderFlags) << "/" << hex(s.shaderFlagsHi)
      << " hsInfo " << hex(s.hsInfo) << " regsPerInstance " << s.hsRegsPerInstance << "\n";
    // Copies the bits instead of converting the number, so the listing is exact and free of
    // rounding: a float of 64.0 prints as 42800000.
    u32 tess = 0;
    std::memcpy(&tess, &s.maxTessFactor, sizeof(tess));
    // The casts make these fields print as numbers; a field of a character type would otherwise go
    // out as a character.
    o << "gs topology " << u32(s.gsOutputTopology) << " class " << u32(s.gsOutputPrimClass) << " input "
      << u32(s.gsInputPrimitive) << " vertices " << s.gsInputVertices << " maxOut " << s.gsMaxVertices << " stream "
      << s.gsDeclaredStream << " maxTess " << hex(tess) << "\n";
    dumpMap(o, "input", s.inputMap);
    dumpMap(o, "output", s.outputMap);
    dumpMap(o, "patch", s.patchConstMap);
    for (u32 t = 0; t < SCM_RESOURCE_DECLS; ++t) {
        const SCM_RESOURCE_DECL_KRV& r = s.resourceDecl[t];
        // A record is left out only if its dimension is 0 and its first binding is SCM_NONE. A
        // binding of 0 is a real value and is listed.
        if (r.dimension != 0 || r.binding[0] != SCM_NONE)
            o << "resource " << t << " dim " << u32(r.dimension) << " return " << hex(r.returnType) << " binding "
              << r.binding[0] << "\n";
    }
    o << "resources max " << s.maxResourceIndex << " multisampled " << s.msResourceCount << "\n";
    for (u32 i = 0; i < 16; ++i)
        if (s.samplerModes[i] != 0 || s.dx9SamplerTypes[i] != 0)
            o << "sampler " << i << " mode " << s.samplerModes[i] << " type " << s.dx9SamplerTypes[i] << "\n";
    // A record counts when bit 1 or bit 2 of its flags is set; one whose flags are just 1 is
    // skipped.
    for (u32 i = 0; i < SCM_CB_RECORDS; ++i)
        if (s.cbRecords[i].flags & 6u)
            o << "cb " << i << " flags " << hex(s.cbRecords[i].flags) << " size " << s.cbRecords[i].vec4Count << "\n";
    for (u32 g = 0; g < SCM_CONST_GROUPS; ++g) {
        const SCM_CONST_GROUP_KRV& c = s.constGroups[g];
        // Joins both mask words, so a group with constants only in the second word is listed too.
        if (c.definedMask[0] | c.definedMask[1])
            o << "constants " << g << " defined " << hex(c.definedMask[0]) << " " << hex(c.definedMask[1]) << "\n";
    }
    return o.str();
}

}  // namespace

TEST(ScmDeclGolden, CorpusShaderOfEachStage) {
    const char* shaders[] = {
        "dxbc/vkd3d_vs_code_8340eabab1.dxbc",               // vertex shader
        "dxbc/vkd3d_ps_breakc_z_code_8824004119.dxbc",      // pixel shader
        "dxbc/vkd3d_gs_5_0_code_4601242851.dxbc",           // geometry shader
        "dxbc/vkd3d_hs_code_5058694b31.dxbc",               // hull shader (declarations up to the fork phase)
        "dxbc/vkd3d_ds_code_fd3b6c5275.dxbc",               // domain shader
        "dxbc/vkd3d_raw_tgsm_code_e4cbd45169.dxbc",         // compute shader
        "d3d9/d3d9_visual_120_115215de.d3d9",               // vs 3.0
        "d3d9/d3d9_visual_084_25ae71db.d3d9",               // ps 3.0
    };
    // Only the presence of the variable counts, so QV_UPDATE_GOLDEN=0 writes the files as well.
    const bool update = std::getenv("QV_UPDATE_GOLDEN") != nullptr;
    const std::string dir = sourceDir() + "/tests/shader_compiler/golden/";
    for (const char* s : shaders) {
        const std::string path = corpusDir() + "/" + s;
        // The folder decides how the file is read: words as they are for d3d9/, otherwise the
        // program taken out of its container.
        const bool dx9 = std::strncmp(s, "d3d9/", 5) == 0;
        std::vector<uint32_t> t = dx9 ? readWords(path) : dxbcProgram(readBytes(path));
        ASSERT_FALSE(t.empty()) << "not in the corpus: " << path;
        FakeCompilerInfo fake;
        // Lives outside the inner block, so the text is still there after the shader object is
        // gone.
        std::string listing;
        {
            // The declarations as MIR generation leaves them: taken at the
            // stage after it when the compile gets there (the back end adds
            // its own records), else at the end of the compile.
            ShaderObject sh(&fake.ci);
            StageLog log;
            // Captures the listing by reference and fills it in the middle of the compile, while
            // the shader still holds only what the stages up to this point recorded.
            log.beforeStage = [&](const std::string& stage, SCM_SHADER_INFO_KRV* shader) {
                if (stage == "scmLoopUnrollingAndSimplificationOpt_krv")
                    listing = dump(*shader);
            };
            (void)compile(&fake.ci, t, sh.get());
            // Empty means the compile never got to that stage, since a dump always begins with the
            // version line. The compile's result is ignored, as one that stops early still leaves
            // its declarations.
            if (listing.empty())
                listing = dump(*sh.get());
        }
        std::string name = s;
        // Drops the folder, then the extension at the last dot: dxbc/vkd3d_vs_code_8340eabab1.dxbc
        // becomes vkd3d_vs_code_8340eabab1, and .decl is added to that.
        name = name.substr(name.find('/') + 1);
        name = name.substr(0, name.rfind('.'));
        const std::string golden = dir + name + ".decl";
        // In this mode nothing is compared, so a pass says only that the files could be written.
        if (update) {
            // Binary for writing and reading, so line ends aren't translated and the comparison is
            // byte for byte on every platform.
            std::ofstream out(golden, std::ios::binary | std::ios::trunc);
            out << listing;
            EXPECT_TRUE(out.good()) << golden;
            continue;
        }
        std::ifstream in(golden, std::ios::binary);
        // A missing file ends the test at once, while a listing that differs is reported and the
        // remaining shaders are still compared.
        ASSERT_TRUE(in.good()) << "missing golden listing " << golden << " (QV_UPDATE_GOLDEN=1 writes it)";
        std::stringstream want;
        want << in.rdbuf();
        EXPECT_EQ(listing, want.str()) << s;
    }
}
