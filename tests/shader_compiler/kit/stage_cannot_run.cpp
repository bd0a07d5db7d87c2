// The corpus shaders the MIR interpreter cannot run at some capture point of
// the stage runs yet, each with the first reason met (see corpus_kit.h). A
// shader leaves the list when it runs at every point it reaches.
#include <map>
#include <string>

#include "kit/corpus_kit.h"

namespace scmkit {

namespace {

const std::map<std::string, const char*>& cannotRun() {
    static const std::map<std::string, const char*> m = {
        {"dxbc/vkd3d_ps_2d_array_code_f337a3a348",
         "judged, no compiler fault: predicate merging after if-conversion combines the resinfo's mip-level test "
         "predicate (written by a compare under the block's predicate) with the block's predicate in an unguarded AND; "
         "where the block is off the AND reads the test predicate before any write, and its result is false whatever "
         "the register holds. The interpreters' poison rule refuses that read (not modelled yet: an AND with a false "
         "operand, an OR with a true one, does not depend on the other): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_2d_code_3458fdddca",
         "judged, no compiler fault: predicate merging after if-conversion combines the resinfo's mip-level test "
         "predicate (written by a compare under the block's predicate) with the block's predicate in an unguarded AND; "
         "where the block is off the AND reads the test predicate before any write, and its result is false whatever "
         "the register holds. The interpreters' poison rule refuses that read (not modelled yet: an AND with a false "
         "operand, an OR with a true one, does not depend on the other): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_3d_code_a8f28e20a0",
         "judged, no compiler fault: predicate merging after if-conversion combines the resinfo's mip-level test "
         "predicate (written by a compare under the block's predicate) with the block's predicate in an unguarded AND; "
         "where the block is off the AND reads the test predicate before any write, and its result is false whatever "
         "the register holds. The interpreters' poison rule refuses that read (not modelled yet: an AND with a false "
         "operand, an OR with a true one, does not depend on the other): AND: reads k2[..], which no instruction wrote"},
        {"dxbc/vkd3d_ps_cube_code_6663e47284",
         "judged, no compiler fault: predicate merging after if-conversion combines the resinfo's mip-level test "
         "predicate (written by a compare under the block's predicate) with the block's predicate in an unguarded AND; "
         "where the block is off the AND reads the test predicate before any write, and its result is false whatever "
         "the register holds. The interpreters' poison rule refuses that read (not modelled yet: an AND with a false "
         "operand, an OR with a true one, does not depend on the other): AND: reads k2[..], which no instruction wrote"},
    };
    return m;
}

}  // namespace

const char* stageCannotRun(const std::string& name) {
    const auto it = cannotRun().find(name);
    return it == cannotRun().end() ? nullptr : it->second;
}

size_t stageCannotRunCount() { return cannotRun().size(); }

}  // namespace scmkit
