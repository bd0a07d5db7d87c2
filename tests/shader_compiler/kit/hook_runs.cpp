// The compile through the stage hook (see hook_runs.h).
#include "kit/hook_runs.h"

#include "kit/scm_test_kit.h"

namespace scmkit {

// An empty list counts as not finished, so a pass that was never reached gives false instead of
// true for want of a failed record.
bool HookedPassRun::ran() const {
    if (at.empty())
        return false;
    for (const MirRunRecord& r : at)
        if (!r.ok)
            return false;
    return true;
}

HookedPassRun runPassThroughHook(const std::vector<uint32_t>& tokens, uint64_t extraBits, const std::string& stage,
                                 const MirCompareOptions& o,
                                 const std::function<void(SCM_SHADER_INFO_KRV*, bool)>& inspect, bool outputRecord) {
    HookedPassRun run;
    FakeCompilerInfo fake;
    {
        ShaderObject sh(&fake.ci);
        StageLog log;
        log.beforeStage = [&](const std::string& s, SCM_SHADER_INFO_KRV* info) {
            // Read in the first compile at the entrance of this stage and handed to the second
            // with extraBits added; it stays 0 if the stage is not entered.
            if (s == "scmCodeGenMirFromHir_krv")
                run.ordinaryWord = info->optionFlags;
        };
        compile(&fake.ci, tokens, sh.get());
    }
    {
        ShaderObject sh(&fake.ci, outputRecord);
        StageLog log;
        log.setOptions = true;
        log.optionFlags = run.ordinaryWord | extraBits;
        bool inPass = false;
        log.beforeStage = [&](const std::string& s, SCM_SHADER_INFO_KRV* info) {
            // Only the first entrance is recorded. The next stage entered, whichever it is, clears
            // inPass, so later stages leave next and after alone.
            if (s == stage && !run.reached) {
                run.reached = inPass = true;
                run.at = mirRecordRuns(info, o);
                if (inspect)
                    inspect(info, false);
            } else if (inPass) {
                inPass = false;
                run.next = s;
                run.after = mirRecordRuns(info, o);
                if (inspect)
                    inspect(info, true);
            }
        };
        run.result = compile(&fake.ci, tokens, sh.get());
    }
    // Counted after both inner scopes have closed, so the blocks of the two shader objects are
    // included only if they outlived them.
    run.liveBlocks = fake.liveBlocks();
    return run;
}

}  // namespace scmkit
