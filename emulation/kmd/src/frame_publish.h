// Allocation descriptors for the GLX stand-in. When QV_EMU_DRAWABLE_DIR names
// a folder (the private 0700 folder the stand-in already publishes window
// rectangles in), every allocation gets a file "alloc-<handle>" there, so the
// stand-in can map the allocation a present-buffer request names and show it.
// The file holds one line:
//   "<pid> <heap fd> <heap offset> <size> <format> <width> <height> <pitch> <bpe> <tiled>"
// with the values of the allocation's description; the stand-in opens the
// heap through /proc/<pid>/fd/<heap fd>, which only the user's own processes
// may do. The file goes when the allocation goes.
#pragma once

#include <cstdint>

namespace qvemu {

struct Allocation;

void PublishAllocation(int heapFd, const Allocation& a);
void UnpublishAllocation(uint32_t handle);

}  // namespace qvemu
