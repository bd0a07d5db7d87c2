// Test programs of the lower layers read the platform's prints on the
// process's standard streams, as their own tools do: the driver's load
// routed them into the front end's log, and this puts them back. A test
// environment's set-up runs once every constructor has (the driver's among
// them, whether the driver is linked in or loaded as a library), before the
// first test.
#include <gtest/gtest.h>

#include "os_mem.h"

namespace {

class PrintsOnStandardStreams : public ::testing::Environment {
public:
    void SetUp() override { osSetPrintSink(nullptr); }
};

::testing::Environment* const kPrintsOnStandardStreams =
    ::testing::AddGlobalTestEnvironment(new PrintsOnStandardStreams);

}  // namespace
