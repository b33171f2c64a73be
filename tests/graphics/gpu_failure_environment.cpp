// Every device of the graphics test program runs on the failure-injecting device, so that any
// test can make a Direct3D call fail; once all tests are done, nothing made through a device may
// still be alive.

#include "support/faulty_d3d11_device.h"

#include <gtest/gtest.h>

namespace {

class faulty_device_environment_t : public ::testing::Environment {
public:
    void SetUp() override { faulty_d3d11::install(); }
    void TearDown() override {
        EXPECT_EQ(faulty_d3d11::live_objects(), 0)
            << "Direct3D objects outlived every graphics service of the program: "
            << faulty_d3d11::live_objects_by_kind();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new faulty_device_environment_t);

}  // namespace
