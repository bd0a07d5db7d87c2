// Test programs of the lower layers read the platform's prints on the
// process's standard streams, as their own tools do: the driver library's
// load routed them into the front end's log, and this puts them back (an
// initialiser of the executable runs after the library's constructor).
#include "os_mem.h"

namespace {

const bool kPrintsOnStandardStreams = [] {
    osSetPrintSink(nullptr);
    return true;
}();

}  // namespace
