// The request frame and the entry points, as a host meets them.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/boundary_fixture.h"

namespace {

// Drives the plug-in's entry points the way a host does and checks return codes, lock counts and
// the memory each call leaves behind. FrameTest cases share one transient instance, initialised in
// SetUp with the lock counters cleared afterwards, so the counts belong to the test's own
// requests. Call sends a request, HandleOf names the block whose next lock should fail, and
// CountsOf reads back which blocks were locked. The BoundaryTest cases make their own instances or
// call the library directly, filling memory with a pattern first so that stray writes show.
enum Block { kInstance, kInterface, kSolution, kMatrix, kNone };

struct Locks {
    long instance, interface, solution, matrix;
};

// The counts add up over requests until ResetCounts, so a test that wants the figures of a single
// request must reset just before it.
Locks CountsOf(host::PluginInstance &inst) {
    auto &h = host::HandleTable::Instance();
    return {h.Counts(inst.instance_handle()).locks, h.Counts(inst.interface_handle()).locks,
            h.Counts(inst.solution_handle()).locks, h.Counts(inst.matrix_handle()).locks};
}

} // namespace

class FrameTest : public BoundaryTest {
  protected:
    // The counters are cleared last; otherwise any locks taken during initialisation would be
    // added to the first request's counts.
    void SetUp() override {
        BoundaryTest::SetUp();
        inst = MakeInstance(host::Family::Transient);
        ASSERT_EQ(0, inst->InitialiseWithoutList());
        Handles().ResetCounts();
    }
    void TearDown() override {
        inst->Release();
        BoundaryTest::TearDown();
    }
    // kNone gives a null pointer, so callers test for it before arming a lock failure.
    void *HandleOf(Block b) {
        switch (b) {
        case kInstance: return inst->instance_handle();
        case kInterface: return inst->interface_handle();
        case kSolution: return inst->solution_handle();
        case kMatrix: return inst->matrix_handle();
        default: return nullptr;
        }
    }
    // The text is copied with its terminator into a writable buffer, so "IC" takes three bytes. A
    // null text stays a null pointer and does not become an empty string. The buffer lives only
    // for the duration of the request.
    int Call(int32_t code, const char *text = nullptr, double *out = nullptr) {
        std::vector<char> buffer;
        if (text) buffer.assign(text, text + std::strlen(text) + 1);
        double ctx[4] = {1.0, 0.0, 0.0, 0.0};
        return inst->RequestCode(code, text ? buffer.data() : nullptr, ctx, out);
    }
    std::unique_ptr<host::PluginInstance> inst;
};

TEST_F(FrameTest, NullInstanceOrInterfaceHandleLocksNothing) {
    // The list mixes handled and unhandled codes on purpose. Code 4711 returns 0 when both handles
    // are present but 28195 here, so the handle check has to come before the code is looked at.
    for (int32_t code : {0, 1, 3, 12, 21, 2056, 4711, -5}) {
        EXPECT_EQ(28195, Library().udm_main(code, nullptr, nullptr, nullptr, inst->instance_handle(), nullptr));
        EXPECT_EQ(28195, Library().udm_main(code, nullptr, nullptr, nullptr, nullptr, inst->interface_handle()));
    }
    const Locks locks = CountsOf(*inst);
    EXPECT_EQ(0, locks.instance + locks.interface + locks.solution + locks.matrix);
}

TEST_F(FrameTest, CodesWithoutHandlerLockTheTwoBlocksAndChangeNothing) {
    // Both snapshots are taken once, before the loop, and compared after it, so a change made by
    // any of the codes is caught.
    std::vector<uint8_t> before(inst->InstanceBytes(), inst->InstanceBytes() + 3760);
    const InterfaceRecord record_before = *inst->Record();
    for (int32_t code : {0, -1, 4, 8, 9, 13, 17, 18, 22, 26, 27, 2055, 2057, 4711}) {
        Handles().ResetCounts();
        double out = -7.0;
        EXPECT_EQ(0, Call(code, nullptr, &out)) << code;
        const Locks locks = CountsOf(*inst);
        EXPECT_EQ(1, locks.instance) << code;
        EXPECT_EQ(1, locks.interface) << code;
        EXPECT_EQ(0, locks.solution + locks.matrix) << code;
        EXPECT_EQ(-7.0, out) << code;
    }
    EXPECT_EQ(0, std::memcmp(before.data(), inst->InstanceBytes(), before.size()));
    EXPECT_EQ(0, std::memcmp(&record_before, inst->Record(), sizeof record_before));
}

// Which sub-blocks each request locks, and what a failed lock of each does.
TEST_F(FrameTest, LockFailuresReturnLockFailedAndUnlockEverything) {
    struct Case {
        int32_t code;
        Block failing;
        int result;
        Locks locks; // successful locks of each block
    };
    const std::string path = ::testing::TempDir() + "frame_op.txt";
    // Blocks are locked in the order instance, interface, solution, matrix, and a failed lock is
    // not counted: code 3 with a failing matrix gives 1, 1, 1, 0. Where the request never asks for
    // the armed block, the result stays 0, as for code 2 with the solution block armed.
    const Case cases[] = {
        {3, kInstance, 28003, {0, 0, 0, 0}},
        {3, kInterface, 28003, {1, 0, 0, 0}},
        {3, kSolution, 28003, {1, 1, 0, 0}},
        {3, kMatrix, 28003, {1, 1, 1, 0}},
        {3, kNone, 0, {1, 1, 1, 1}},
        {2, kMatrix, 28003, {1, 1, 0, 0}},
        {2, kSolution, 0, {1, 1, 0, 1}},
        {6, kSolution, 28003, {1, 1, 0, 0}},
        {6, kMatrix, 0, {1, 1, 1, 0}},
        {5, kSolution, 0, {1, 1, 0, 0}},
        {7, kSolution, 0, {1, 1, 0, 0}},
        // The operating-point writer locks both sub-blocks before testing either.
        {2056, kSolution, 28003, {1, 1, 0, 1}},
        {2056, kMatrix, 28003, {1, 1, 1, 0}},
        {2056, kNone, 0, {1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        Handles().ResetCounts();
        if (c.failing != kNone) Handles().FailNextLock(HandleOf(c.failing));
        double out = 0.0;
        const char *text = (c.code == 2056 || c.code == 5) ? (c.code == 5 ? "IC" : path.c_str()) : nullptr;
        EXPECT_EQ(c.result, Call(c.code, text, &out)) << "code " << c.code << " failing " << c.failing;
        const Locks l = CountsOf(*inst);
        EXPECT_EQ(c.locks.instance, l.instance) << c.code;
        EXPECT_EQ(c.locks.interface, l.interface) << c.code;
        EXPECT_EQ(c.locks.solution, l.solution) << c.code;
        EXPECT_EQ(c.locks.matrix, l.matrix) << c.code;
        // Counts of successful locks alone would not show a leak; this requires every early return
        // to release what it had already locked.
        EXPECT_TRUE(Handles().Balanced()) << c.code << ": " << Handles().Unbalanced();
    }
    std::remove(path.c_str());
}

TEST_F(FrameTest, MissingSubBlockHandles) {
    const std::string path = ::testing::TempDir() + "frame_null_matrix.txt";
    // A file left by an earlier run would make the later fopen succeed, so it is removed first.
    std::remove(path.c_str());
    InterfaceRecord *rec = inst->Record();
    void *solution = rec->solution;
    void *matrix = rec->matrix;

    rec->matrix = nullptr;
    EXPECT_EQ(28195, Call(3)); // evaluate needs both
    // The solution handle is still valid here, yet it is not locked: both handles are tested for
    // null before either lock is taken.
    EXPECT_EQ(0, Handles().Counts(solution).locks);
    EXPECT_EQ(28195, Call(2056, path.c_str()));
    EXPECT_EQ(nullptr, std::fopen(path.c_str(), "r")) << "no file is written";
    EXPECT_EQ(28195, Call(2)); // setup needs the matrix
    EXPECT_EQ(0, Call(6 - 0, nullptr)) << "output read needs only the solution block";

    rec->matrix = matrix;
    rec->solution = nullptr;
    EXPECT_EQ(0, Call(2)) << "setup does not need the solution block";
    double out = -1.0;
    EXPECT_EQ(28195, Call(6, nullptr, &out));
    EXPECT_EQ(-1.0, out) << "a failed frame leaves the output double alone";
    EXPECT_EQ(0, Call(5, "IC", &out)) << "output lookup locks no sub-block";
    // The sentinel has been replaced, so the lookup delivered a value even with the solution
    // handle null.
    EXPECT_NE(-1.0, out);
    EXPECT_EQ(0, Call(1));
    // The handle is put back before TearDown releases the instance.
    rec->solution = solution;
}

TEST_F(BoundaryTest, GetPlugInStoresTheLowHalfOfUDMInitsAddress) {
    // The buffer is twice the size of the slot, so the upper four bytes reveal a write of a full
    // 64-bit pointer.
    uint8_t bytes[8];
    std::memset(bytes, 0xA5, sizeof bytes);
    int32_t *slot = reinterpret_cast<int32_t *>(bytes);
    EXPECT_EQ(2, Library().get_plug_in(slot));
    const auto address = reinterpret_cast<uintptr_t>(Library().udm_init);
    uint32_t stored;
    std::memcpy(&stored, bytes, 4);
    EXPECT_EQ(static_cast<uint32_t>(address), stored);
    for (int i = 4; i < 8; ++i) EXPECT_EQ(0xA5, bytes[i]);
    EXPECT_EQ(2, Library().get_version_number());
}

TEST_F(BoundaryTest, UDMInitFillsSixBytesOfTheInitRecord) {
    uint8_t record[12];
    std::memset(record, 0xCC, sizeof record);
    EXPECT_EQ(0, Library().udm_init(&host::HostServices::Sink, &host::HostServices::Service, record));
    const uint8_t expected[6] = {0x11, 0x00, 0xB0, 0x0E, 0x00, 0x00};
    EXPECT_EQ(0, std::memcmp(expected, record, 6));
    for (int i = 6; i < 12; ++i) EXPECT_EQ(0xCC, record[i]);
}

TEST_F(BoundaryTest, InitialiseWritesTheCountsOfEachFamily) {
    struct Case {
        host::Family family;
        uint16_t internal_count, entry_count;
    };
    for (const Case &c : {Case{host::Family::Transient, 21, 85}, Case{host::Family::Dc, 13, 53},
                          Case{host::Family::Ac, 1, 13}}) {
        auto inst = MakeInstance(c.family);
        InterfaceRecord *rec = inst->Record();
        // The fill also destroys the sub-block handles, so request 1 must succeed without them. A
        // field that must become 0, such as unused_6, cannot pass by already being 0.
        std::memset(rec, 0xEE, sizeof *rec);
        ASSERT_EQ(0, inst->Request(1, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.internal_count, rec->internal_count);
        EXPECT_EQ(c.entry_count, rec->entry_count);
        EXPECT_EQ(0, rec->unused_6);
        // The host's own bytes are left alone.
        EXPECT_EQ(0xEEEE, rec->host_0);
        EXPECT_EQ(0xEEEE, rec->host_16);
        for (uint16_t word : rec->host_20) EXPECT_EQ(0xEEEE, word);
    }
}
