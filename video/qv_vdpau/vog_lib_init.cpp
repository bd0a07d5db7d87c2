// Library constructor and destructor: the video service bootstrap runs when
// the library is loaded and is released when it is unloaded.
#include "video_helper.h"

namespace {

__attribute__((constructor)) void vog_lib_init(void)
{
    __videoHelperInitialization();
}

__attribute__((destructor)) void vog_lib_fini(void)
{
    __videoHelperDeInitialization();
}

}  // namespace
