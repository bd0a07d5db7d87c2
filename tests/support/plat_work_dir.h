// A test's own working directory, for the files the library writes into the
// working directory (the debug log "Q7Driver.out", traces, cycle counts):
// a temporary directory made the working directory for the helper's life,
// the old one restored and the directory removed afterwards.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "os_mem.h"
#include "plat_temp_dir.h"

namespace plat_test {

class WorkDir {
public:
    WorkDir() {
        char buf[4096];
        if (!dir_.ok() || getcwd(buf, sizeof buf) == nullptr) return;
        old_ = buf;
        entered_ = chdir(dir_.path().c_str()) == 0;
    }
    ~WorkDir() {
        // Leave before the directory is removed.
        if (entered_ && chdir(old_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << old_;
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    bool ok() const { return entered_; }
    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string old_;
    bool entered_ = false;
};

// The debug log switched on (level 1, to stderr and to "Q7Driver.out" in a
// working directory of the test's own), with the log's process-wide switches
// restored afterwards. The file starts afresh with the first message.
class FileLog {
public:
    FileLog() : print_(bPrintToFile), first_(bFirstLog), filter_(osm_filter) {
        if (!cwd_.ok()) return;
        bPrintToFile = 1;
        bFirstLog = 1;
        osm_filter = 1;
    }
    ~FileLog() {
        bPrintToFile = print_;
        bFirstLog = first_;
        osm_filter = filter_;
    }
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

    bool ok() const { return cwd_.ok(); }
    // What the log file holds so far ("" before the first message).
    std::string text() const {
        std::ifstream in(cwd_.dir().file("Q7Driver.out"));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    WorkDir cwd_;
    const uint32_t print_, first_, filter_;
};

}  // namespace plat_test
