// Text dump files of the diagnostic writers, below the server's private
// dump directory.
#pragma once

#include <string>

#include "tiv2_server.h"

// The path of `name` in the private dump directory; with `inDumpFolder` the
// name starts with "DUMP/" and that folder is made (0700) when missing and
// refused when it is a link or not a directory. 0, or 0x80000001 (logged).
QVRESULT hwmiDumpPath_krv(const TIV2Server_krv* server, const char* name, uint32_t inDumpFolder,
                          std::string* path);

// Writes text to the file. `atStart`: the text begins the file, which is
// truncated on the process's first write of that path only; afterwards, and
// for every other text, it is appended (the file is made when missing).
void hwmiDumpText_krv(const char* path, const std::string& text, uint32_t atStart);
