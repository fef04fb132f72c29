// Fault injection: an example simulation is run once per chosen request, with
// the lock of one block that request locks made to fail. Every such run must
// stop with the request frame's result 28003 in a message naming the
// instance and the request, every lock balanced, every initialised instance
// released and every host block freed.
#include <cstdio>
#include <map>
#include <set>

#include "host/handle_table.h"
#include "host/plugin_instance.h"
#include "host/sim/plugin/plugin_device.h"
#include "sim_fixture.h"

namespace {

using simtest::SimTest;

enum class Block { Instance, Interface, Solution, Matrix };
const char *BlockName(Block b) {
    switch (b) {
    case Block::Instance: return "instance block";
    case Block::Interface: return "interface record";
    case Block::Solution: return "solution block";
    case Block::Matrix: return "matrix block";
    }
    return "";
}

int OperationOf(int32_t code) { return code >= 1 && code <= 27 ? (code - 1) % 9 + 1 : 0; }

// The blocks a request locks, in the request frame's order: the instance
// block and the interface record always, then the sub-blocks it needs.
std::vector<Block> LockedBlocks(int32_t code) {
    std::vector<Block> blocks = {Block::Instance, Block::Interface};
    if (code == 2056) return {Block::Instance, Block::Interface, Block::Solution, Block::Matrix};
    switch (OperationOf(code)) {
    case 2: blocks.push_back(Block::Matrix); break;
    case 3: blocks.push_back(Block::Solution), blocks.push_back(Block::Matrix); break;
    case 6: blocks.push_back(Block::Solution); break;
    default: break;
    }
    return blocks;
}

void *HandleOf(host::PluginInstance &inst, Block b) {
    switch (b) {
    case Block::Instance: return inst.instance_handle();
    case Block::Interface: return inst.interface_handle();
    case Block::Solution: return inst.solution_handle();
    case Block::Matrix: return inst.matrix_handle();
    }
    return nullptr;
}

struct Request {
    std::string instance;
    int32_t code = 0;
};

// Counts the requests of a run; at request number `target` makes the next
// lock of one block fail. Checks every request for balanced locks and keeps
// which instances are initialised and not yet released.
class Injector : public host::RequestObserver {
  public:
    long target = -1;
    Block block = Block::Instance;

    std::vector<Request> requests;
    long injected_failures = 0; // locks of the chosen block that failed
    int injected_result = 0;
    std::set<void *> unreleased;
    std::string unbalanced;

    void Before(host::PluginInstance &inst, int32_t code) override {
        const long number = static_cast<long>(requests.size());
        requests.push_back({inst.name(), code});
        if (number != target) return;
        target_handle_ = HandleOf(inst, block);
        failed_before_ = host::HandleTable::Instance().Counts(target_handle_).failed;
        host::HandleTable::Instance().FailNextLock(target_handle_);
    }

    void After(host::PluginInstance &inst, int32_t code, int result) override {
        host::HandleTable &handles = host::HandleTable::Instance();
        if (static_cast<long>(requests.size()) - 1 == target) {
            injected_result = result;
            injected_failures = handles.Counts(target_handle_).failed - failed_before_;
        }
        for (Block b : {Block::Instance, Block::Interface, Block::Solution, Block::Matrix}) {
            const host::LockCounts c = handles.Counts(HandleOf(inst, b));
            if (c.locks != c.unlocks && unbalanced.empty())
                unbalanced = inst.name() + " " + BlockName(b) + " after " + sim::RequestName(code);
        }
        const int operation = OperationOf(code);
        if (operation == 1 && result == 0) unreleased.insert(inst.instance_handle());
        if (operation == 7 && result == 0) unreleased.erase(inst.instance_handle());
    }

  private:
    void *target_handle_ = nullptr;
    long failed_before_ = 0;
};

class FaultInjectionTest : public SimTest {
  protected:
    void TearDown() override {
        host::PluginInstance::Observe(nullptr);
        SimTest::TearDown();
    }

    // Runs the example once per chosen request and locked block. The chosen
    // requests: the first of every (instance, request code) pair and every
    // k-th request besides. Returns the request codes that got a fault.
    std::set<int32_t> InjectEveryBlock(const std::string &example, long every_kth) {
        const std::string path = std::string(SIM_SOURCE_DIR) + "/examples/" + example;
        Injector count;
        host::PluginInstance::Observe(&count);
        RunFile(path);
        const std::vector<Request> all = count.requests;
        EXPECT_TRUE(count.unbalanced.empty()) << count.unbalanced;
        EXPECT_TRUE(count.unreleased.empty()) << example << ": an instance not released";

        std::vector<long> chosen;
        std::set<std::pair<std::string, int32_t>> seen;
        for (std::size_t i = 0; i < all.size(); ++i)
            if (seen.insert({all[i].instance, all[i].code}).second || i % static_cast<std::size_t>(every_kth) == 0)
                chosen.push_back(static_cast<long>(i));

        int runs = 0;
        std::set<int32_t> codes;
        for (long number : chosen) {
            const Request &request = all[static_cast<std::size_t>(number)];
            for (Block b : LockedBlocks(request.code)) {
                SCOPED_TRACE(example + ": request " + std::to_string(number) + ", " +
                             sim::RequestName(request.code) + " of " + request.instance + ", " + BlockName(b));
                Injector injector;
                injector.target = number;
                injector.block = b;
                host::PluginInstance::Observe(&injector);
                const std::size_t live_before = host::HandleTable::Instance().LiveBlocks();
                std::string message;
                try {
                    RunFile(path);
                } catch (const sim::InputError &e) {
                    message = e.message;
                }
                ++runs;
                codes.insert(request.code);
                EXPECT_EQ(injector.injected_failures, 1) << "the chosen lock was not made";
                EXPECT_EQ(injector.injected_result, 28003);
                EXPECT_FALSE(message.empty()) << "the run went on after the failed request";
                EXPECT_NE(message.find("plug-in instance " + request.instance + ": " +
                                       sim::RequestName(request.code) + " failed with result 28003"),
                          std::string::npos)
                    << message;
                EXPECT_TRUE(injector.unbalanced.empty()) << injector.unbalanced;
                EXPECT_TRUE(injector.unreleased.empty()) << "an initialised instance was not released";
                EXPECT_EQ(host::HandleTable::Instance().LiveBlocks(), live_before) << "host blocks left allocated";
                if (HasFailure()) return codes;
            }
        }
        std::printf("%s: %zu requests, %zu chosen (every %ld-th and the first of each kind), %d runs, "
                    "%zu request codes\n",
                    example.c_str(), all.size(), chosen.size(), every_kth, runs, codes.size());
        return codes;
    }
};

// The DC family (operating point), the operating-point write and the AC
// family: every request kind but the transient ones.
TEST_F(FaultInjectionTest, AmplifierStopsAtEveryFailedLock) {
    const std::set<int32_t> every_request = {10, 11, 12, 14, 15, 16, 2056, 19, 20, 21, 23, 24, 25};
    EXPECT_EQ(InjectEveryBlock("ce_amplifier.cir", 29), every_request);
}

// The transient family through a latched fault.
TEST_F(FaultInjectionTest, OvercurrentFaultStopsAtEveryFailedLock) {
    const std::set<int32_t> every_request = {1, 2, 3, 5, 6, 7};
    EXPECT_EQ(InjectEveryBlock("overcurrent_fault.cir", 41), every_request);
}

} // namespace
