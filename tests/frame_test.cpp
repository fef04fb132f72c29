#include "tests/boundary_fixture.h"

TEST_F(BoundaryTest, NullInterfaceRecordReturnsNullHandleForAnyCode) {
    auto inst = MakeInstance(host::Family::Dc);
    for (int code : {0, 1, 12, 2056, 4711}) {
        EXPECT_EQ(28195, Library().udm_main(code, nullptr, nullptr, nullptr, inst->instance_handle(), nullptr));
        EXPECT_EQ(0, Handles().Counts(inst->instance_handle()).locks);
    }
}
