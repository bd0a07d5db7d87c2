// The kernel driver's smaller services beside the GPU engines: the Lumet
// vision escapes of the private escape and the IPC device "/dev/qv_ipc_dev".
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qv_kmd_emul.h"

namespace qvemu {

struct State;
struct FileObject;

// Per card: the answer of a query and what the card was asked.
struct LumetCardState {
    LumetAnswer answer;
    LumetCounts counts;
};

struct IpcState {
    IpcAnswer answer;
    std::deque<IpcRequest> requests;
};

// The compact sub-codes of Lumet vision.
bool IsLumetSubCode(uint32_t subCode);
// Carries out one on the 32-byte payload; the status.
uint32_t HandleLumet(State& s, int card, const uint8_t* payload);

// The components of a path after lexical clean-up ("." and empty ones
// dropped, ".." removing the one before).
std::vector<std::string> PathParts(const std::string& full);
// "/dev/qv_ipc_dev" after lexical clean-up of an absolute path.
bool IsIpcPath(const char* path);
// A descriptor of the IPC device, or -1 with errno (ENOENT when absent).
int OpenIpc(int flags);
// A request on an IPC descriptor; 0 or -errno.
int IpcRequestOn(State& s, FileObject& f, uint32_t code, void* arg);

}  // namespace qvemu
