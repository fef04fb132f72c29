// The matrix pattern of the transient and DC families as setup declares it,
// and what a DC evaluate leaves alone.
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

#include "tests/model_fixture.h"

namespace {

constexpr uint8_t N = 0x80; // Newton-only
constexpr uint8_t D = 0x01; // time derivative

// One row of the reference table. With constant set, setup itself must write value. Otherwise
// setup leaves the number alone and value is only a filler.
struct ExpectedEntry {
    int row, column;
    uint8_t flags;
    bool constant;
    double value;
};

// Entry k of the layout at index k, transcribed from the layout table.
const ExpectedEntry kExpected[85] = {
    {3, 7, 0, false, 0},   {5, 7, 0, false, 0},   {1, 7, 0, false, 0},   {7, 3, N, false, 0},
    {7, 5, N, false, 0},   {7, 7, N, false, 0},   {7, 7, 0, false, 0},   {3, 6, 0, false, 0},
    {1, 6, 0, false, 0},   {5, 6, 0, false, 0},   {6, 3, N, false, 0},   {6, 1, N, false, 0},
    {6, 6, N, false, 0},   {6, 6, 0, false, 0},   {1, 8, 0, false, 0},   {5, 8, 0, false, 0},
    {8, 1, N, false, 0},   {8, 5, N, false, 0},   {8, 8, N, false, 0},   {8, 8, 0, false, 0},
    {9, 9, 0, true, 1},    {0, 10, 0, true, 1},   {4, 10, 0, true, -1},  {10, 0, 0, true, 1},
    {10, 4, 0, true, -1},  {2, 11, 0, true, 1},   {5, 11, 0, true, -1},  {11, 2, 0, true, 1},
    {11, 5, 0, true, -1},  {4, 4, 0, false, 0},   {4, 3, 0, false, 0},   {3, 4, 0, false, 0},
    {3, 3, 0, false, 0},   {4, 4, 0, false, 0},   {4, 1, 0, false, 0},   {1, 4, 0, false, 0},
    {1, 1, 0, false, 0},   {5, 5, 0, false, 0},   {5, 1, 0, false, 0},   {1, 5, 0, false, 0},
    {1, 1, 0, false, 0},   {13, 13, 0, false, 0}, {13, 14, 0, false, 0}, {14, 13, 0, false, 0},
    {14, 14, 0, false, 0}, {14, 14, 0, false, 0}, {14, 15, 0, false, 0}, {15, 14, 0, false, 0},
    {15, 15, 0, false, 0}, {15, 15, 0, false, 0}, {15, 12, 0, false, 0}, {12, 15, N, false, 0},
    {12, 12, N, false, 0}, {13, 16, D, false, 0}, {16, 13, 0, false, 0}, {16, 16, 0, false, 0},
    {14, 17, D, false, 0}, {17, 14, 0, false, 0}, {17, 17, 0, false, 0}, {15, 18, D, false, 0},
    {18, 15, 0, false, 0}, {18, 18, 0, false, 0}, {3, 19, D, false, 0},  {1, 19, D, false, 0},
    {19, 3, N, false, 0},  {19, 1, N, false, 0},  {19, 19, N, false, 0}, {3, 20, D, false, 0},
    {5, 20, D, false, 0},  {20, 3, N, false, 0},  {20, 5, N, false, 0},  {20, 20, N, false, 0},
    {1, 21, D, false, 0},  {5, 21, D, false, 0},  {21, 1, N, false, 0},  {21, 5, N, false, 0},
    {21, 21, N, false, 0}, {3, 22, 0, false, 0},  {1, 22, 0, false, 0},  {22, 6, 0, false, 0},
    {22, 22, 0, false, 0}, {3, 23, 0, false, 0},  {5, 23, 0, false, 0},  {23, 7, 0, false, 0},
    {23, 23, 0, false, 0},
};

// Counts positions among the first entries rows of the table. Entries may share a position and
// then add up, as entries 5 and 6 do at (7, 7), one Newton-only and one plain; the set counts such
// a pair once.
int DistinctPositions(int entries) {
    std::set<std::pair<int, int>> positions;
    for (int k = 0; k < entries; ++k) positions.insert({kExpected[k].row, kExpected[k].column});
    return static_cast<int>(positions.size());
}

} // namespace

// Checks the table alone, without a plug-in instance, so a slip in the transcription shows up
// apart from an error in the model.
TEST(ModelPatternTable, TranscriptionHasTheDocumentedShape) {
    // Seven diagonal positions occur twice, all within the first 53 entries, so 85 - 7 = 78 and 53
    // - 7 = 46.
    EXPECT_EQ(78, DistinctPositions(85));
    EXPECT_EQ(46, DistinctPositions(53));
}

class ModelPatternTest : public ModelTest {};

TEST_F(ModelPatternTest, SetupDeclaresEveryEntryAndKeepsTheHostsFlagBits) {
    struct Case {
        host::Family family;
        int entries;
    };
    // The DC layout is the first 53 entries of the transient one, so one table serves both
    // families.
    for (const Case c : {Case{host::Family::Transient, 85}, Case{host::Family::Dc, 53}}) {
        // Initialise and setup are called separately here because the arrays must exist before
        // they are filled, and must be filled before setup runs.
        auto inst = MakeInstance(c.family);
        ASSERT_EQ(0, inst->InitialiseWithoutList());
        ASSERT_EQ(c.entries, inst->EntryCount());
        // A bit of the host's own must survive, and values must be left alone.
        for (int k = 0; k < c.entries; ++k) {
            inst->Flags()[k] = 0x40;
            inst->Values()[k] = 7.5;
        }
        ASSERT_EQ(0, inst->Setup());
        for (int k = 0; k < c.entries; ++k) {
            SCOPED_TRACE(testing::Message() << "entry " << k << " of " << c.entries);
            const ExpectedEntry &e = kExpected[k];
            EXPECT_EQ(e.row, inst->Rows()[k]);
            EXPECT_EQ(e.column, inst->Columns()[k]);
            // Setup has to OR its bits in: a Newton-only entry ends as 0xC0, a time derivative as
            // 0x41 and a plain entry as 0x40.
            EXPECT_EQ(0x40 | e.flags, inst->Flags()[k]);
            // 7.5 matches none of the constants, which are 1 or -1, so a written value and an
            // untouched one cannot be confused.
            EXPECT_EQ(e.constant ? e.value : 7.5, inst->Values()[k]);
        }
        inst->Release();
    }
}

namespace {

// DC blocks with room for the whole transient layout, so that anything the
// DC family touches beyond its own layout shows up.
class OversizedBlocks {
  public:
    static constexpr int kUnknowns = 24, kEntries = 85;
    // Byte offset of the residuals: 24 unknowns of 8 bytes come first, so they start at 192 in a
    // block of 384 bytes.
    static constexpr std::size_t kResiduals = 8 * kUnknowns;
    // The matrix block holds four arrays in a row: 4-byte rows at 0, 4-byte columns at 340, 8-byte
    // values at 680 and 1-byte flags at 1360. That makes 17 bytes per entry, 1445 in all.
    static constexpr std::size_t kColumns = 4 * kEntries, kValues = 8 * kEntries,
                                 kFlags = 16 * kEntries;

    // Points the instance's record at the larger blocks, with offsets in bytes. It has to come
    // before the setup and evaluate calls that are meant to work on them.
    explicit OversizedBlocks(host::PluginInstance &inst) : inst_(inst) {
        solution_ = host::HandleTable::Instance().Allocate(16 * kUnknowns);
        matrix_ = host::HandleTable::Instance().Allocate(17 * kEntries);
        InterfaceRecord *rec = inst.Record();
        rec->solution = solution_;
        rec->value_offset = 0;
        rec->residual_offset = kResiduals;
        rec->matrix = matrix_;
        rec->row_offset = 0;
        rec->column_offset = kColumns;
        rec->entry_value_offset = kValues;
        rec->entry_flag_offset = kFlags;
    }
    // The record still names the freed handles afterwards, so no evaluate may follow. The test
    // releases the instance while this object is alive.
    ~OversizedBlocks() {
        host::HandleTable::Instance().Free(solution_);
        host::HandleTable::Instance().Free(matrix_);
    }
    unsigned char *Solution() { return Address(solution_); }
    unsigned char *Matrix() { return Address(matrix_); }
    double *X() { return reinterpret_cast<double *>(Solution()); }
    double *R() { return reinterpret_cast<double *>(Solution() + kResiduals); }
    double *Values() { return reinterpret_cast<double *>(Matrix() + kValues); }

  private:
    static unsigned char *Address(void *h) {
        return static_cast<unsigned char *>(host::HandleTable::Instance().Address(h));
    }
    host::PluginInstance &inst_;
    void *solution_;
    void *matrix_;
};

} // namespace

TEST_F(ModelPatternTest, DcStaysInsideItsLayout) {
    auto inst = MakeInstance(host::Family::Dc);
    ASSERT_EQ(0, inst->InitialiseWithoutList());
    bjt::InstanceBlock &b = Block(*inst);
    // Every model part switched on, so every step runs.
    b.param[bjt::slot::TYPE_FWD].value = 1;
    // Above 1.5, so the thermal network is dynamic and not just static.
    b.param[bjt::slot::TYPE_THERM].value = 2;
    b.param[bjt::slot::TYPE_DYN].value = 1;
    OversizedBlocks blocks(*inst);
    const unsigned char kSentinel = 0xA5;
    std::memset(blocks.Solution(), kSentinel, 16 * OversizedBlocks::kUnknowns);
    std::memset(blocks.Matrix(), kSentinel, 17 * OversizedBlocks::kEntries);
    // The unknowns the DC family must never read are no numbers.
    for (int k = 16; k < 24; ++k) blocks.X()[k] = std::nan("");
    const double x[16] = {0.8, 0.0, 5.0, 0.7, 0.75, 4.9, 1e-3, -1e-6, 2e-3,
                          0.7, 1e-3, 0.2, 0.0, 1.0, 0.5, 0.2};
    std::memcpy(blocks.X(), x, sizeof x);

    // Setup runs after the filling because it writes rows, columns, flags and constant values,
    // which the memset would otherwise wipe out.
    ASSERT_EQ(0, inst->Setup());
    // Increasing times cover the first evaluate as well as later ones that have a time step behind
    // them.
    for (double t : {0.0, 1e-6, 2e-6}) ASSERT_EQ(0, inst->Evaluate(t));

    const unsigned char *solution = blocks.Solution();
    const unsigned char *matrix = blocks.Matrix();
    auto untouched = [&](const unsigned char *p, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            if (p[i] != kSentinel) return false;
        return true;
    };
    EXPECT_TRUE(untouched(solution + OversizedBlocks::kResiduals + 8 * 16, 8 * 8)) << "residuals 16..23";
    // Each array is spaced for 85 entries, so the tail from entry 53 holds 85 - 53 = 32 unused
    // places. For the rows that is bytes 212 to 339, just short of the columns.
    EXPECT_TRUE(untouched(matrix + 4 * 53, 4 * 32)) << "rows of entries 53..84";
    EXPECT_TRUE(untouched(matrix + OversizedBlocks::kColumns + 4 * 53, 4 * 32)) << "columns";
    EXPECT_TRUE(untouched(matrix + OversizedBlocks::kValues + 8 * 53, 8 * 32)) << "values";
    EXPECT_TRUE(untouched(matrix + OversizedBlocks::kFlags + 53, 32)) << "flags";
    for (int k = 0; k < 16; ++k) EXPECT_TRUE(std::isfinite(blocks.R()[k])) << "residual " << k;
    for (int k = 0; k < 53; ++k) EXPECT_TRUE(std::isfinite(blocks.Values()[k])) << "entry " << k;
    // These capacitances are kept in the instance block and not in the residuals or entries, so
    // they need a check of their own.
    EXPECT_TRUE(std::isfinite(b.CBE) && std::isfinite(b.CBC) && std::isfinite(b.CCE));
    inst->Release();
}

TEST_F(ModelPatternTest, RowsWithoutResidualAreClearedAtEveryEvaluate) {
    struct Case {
        host::Family family;
        std::vector<int> zero_rows;
    };
    // The DC list is the transient one without the rows from 16 up. Row 13 is in neither, as it
    // carries PEL.
    const Case cases[] = {
        {host::Family::Transient, {0, 2, 3, 4, 10, 11, 14, 15, 16, 17, 18, 22, 23}},
        {host::Family::Dc, {0, 2, 3, 4, 10, 11, 14, 15}},
    };
    for (const Case &c : cases) {
        host::PluginInstance &inst = Start(c.family, {{bjt::slot::TYPE_FWD, 1}, {bjt::slot::TYPE_THERM, 2}});
        std::vector<double> x = Zeros(inst);
        // Gives every unknown a different non-zero value, so a zero residual cannot come merely
        // from zero input.
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = 0.1 * static_cast<double>(k + 1);
        // Stands for what an earlier evaluate left behind. A row that is skipped keeps 99, and one
        // that is added to without clearing ends near 99.
        for (int k = 0; k < inst.UnknownCount(); ++k) inst.Residuals()[k] = 99.0;
        EvaluateAt(inst, x, 0.0, 1e3);
        for (int row : c.zero_rows) EXPECT_EQ(0.0, inst.Residuals()[row]) << "row " << row;
        // The rows the model writes by adding start from zero too.
        EXPECT_LT(std::fabs(inst.Residuals()[1]), 1.0);
        // Rows 1 and 5 have contributions of their own and need not be zero. The bound of 1 only
        // has to tell them from a leftover 99.
        EXPECT_LT(std::fabs(inst.Residuals()[5]), 1.0);
    }
}
