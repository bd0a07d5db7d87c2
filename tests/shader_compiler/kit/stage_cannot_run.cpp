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
