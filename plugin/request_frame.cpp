/*
 * Takes one host request from raw handles to a result code. RunRequest locks the instance and
 * interface blocks, Dispatch splits the code into a family and an operation, and the handlers that
 * need the solution or matrix block lock it for the length of their own call. Setup and Evaluate
 * pass the model code a Stamp of pointers into those blocks, which must not be kept after the
 * handler returns. What lasts between requests sits in the instance block, so initialise must come
 * first to give the parameters their values.
 */
#include "plugin/request_frame.h"

#include "plugin/handlers.h"
#include "plugin/platform.h"

namespace bjt {
namespace {

// Sub-blocks locked by one handler; unlocked in reverse order on every path.
class SubBlocks {
  public:
    SubBlocks() = default;
    // A copy would unlock the same handles a second time in its own destructor.
    SubBlocks(const SubBlocks &) = delete;
    SubBlocks &operator=(const SubBlocks &) = delete;
    ~SubBlocks() {
        while (count_ > 0) {
            --count_;
            UnlockHandle(handles_[count_]);
        }
    }
    // Locks one handle; null when the lock failed (nothing is then kept).
    unsigned char *Lock(void *handle) {
        void *address = LockHandle(handle);
        // Only a successful lock is counted, so the destructor never unlocks a handle that failed.
        // There is room for two and no bounds check: a handler that needs a third block must
        // enlarge handles_ first.
        if (address) handles_[count_++] = handle;
        return static_cast<unsigned char *>(address);
    }

  private:
    void *handles_[2] = {nullptr, nullptr};
    int count_ = 0;
};

void PointAtSolution(Stamp &st, unsigned char *solution, const InterfaceRecord &rec) {
    st.x = solution + rec.value_offset;
    st.r = solution + rec.residual_offset;
}

void PointAtMatrix(Stamp &st, unsigned char *matrix, const InterfaceRecord &rec) {
    st.value = matrix + rec.entry_value_offset;
    st.flag = matrix + rec.entry_flag_offset;
    st.row = matrix + rec.row_offset;
    st.column = matrix + rec.column_offset;
}

void Initialise(InstanceBlock &b, InterfaceRecord &rec, Family family, void *instance_handle,
                char *list) {
    // The reset must precede the list: it writes the initial value of every parameter and nulls
    // the name pointers, so run afterwards it would wipe what the list had set.
    ResetInstance(b);
    TakeParameterList(b, instance_handle, list);
    const FamilyCounts counts =
        family == Family::Transient ? kTransientCounts : family == Family::Dc ? kDcCounts : kAcCounts;
    rec.internal_count = counts.internal_count;
    rec.entry_count = counts.entry_count;
    rec.unused_6 = 0;
}

int Setup(InstanceBlock &b, const InterfaceRecord &rec, Family family, void *instance_handle,
          const char *path) {
    // Setup touches only the matrix block, so a null solution handle is accepted here and x, r and
    // ctx of the Stamp stay null.
    if (!rec.matrix) return kNullHandle;
    SubBlocks locked;
    unsigned char *matrix = locked.Lock(rec.matrix);
    if (!matrix) return kLockFailed;
    Stamp st;
    PointAtMatrix(st, matrix, rec);
    BindParameters(b, instance_handle);
    if (family == Family::Ac) {
        // Only the AC family uses the request's text, as the path of the operating-point file.
        ReadOperatingPoint(b, path);
        DeclareSmallSignalPattern(st);
    } else {
        DeclarePattern(st, family);
    }
    return kOk;
}

int Evaluate(InstanceBlock &b, const InterfaceRecord &rec, Family family, void *instance_handle,
             const double *ctx) {
    if (!rec.solution || !rec.matrix) return kNullHandle;
    SubBlocks locked;
    unsigned char *solution = locked.Lock(rec.solution);
    if (!solution) return kLockFailed;
    unsigned char *matrix = locked.Lock(rec.matrix);
    if (!matrix) return kLockFailed;

    // Four zeros, so that the highest context index, kCtxIntegrationCoefficient = 3, can still be
    // read when the host passes no context.
    static const double kNoContext[4] = {0.0, 0.0, 0.0, 0.0};
    Stamp st;
    PointAtSolution(st, solution, rec);
    PointAtMatrix(st, matrix, rec);
    st.ctx = ctx ? ctx : kNoContext;

    // Steps common to every family, then the family's own.
    RefreshParameters(b);
    // A second check of the same values would send nothing: each value out
    // of range has its warned flag set, and only initialise clears that.
    if (!(b.slot_facts & fact::kValuesChecked)) {
        ValidateParameters(b, instance_handle);
        b.slot_facts |= fact::kValuesChecked;
    }
    DeriveSwitches(b);
    if (family == Family::Ac)
        EvaluateSmallSignal(b, st);
    else
        EvaluateLargeSignal(b, st, family);
    return kOk;
}

int ReadOutputRequest(const InstanceBlock &b, const InterfaceRecord &rec, const double *ctx,
                      double *out) {
    if (!rec.solution) return kNullHandle;
    SubBlocks locked;
    // The address is dropped because ReadOutput works from the instance block alone; the lock only
    // decides whether the request fails.
    if (!locked.Lock(rec.solution)) return kLockFailed;
    double ignored = 0.0;
    // A missing context is a selector that is no number: out of range.
    const double selector = ctx ? ctx[kCtxOutputIndex] : __builtin_nan("");
    return ReadOutput(b, selector, out ? out : &ignored);
}

int WriteOperatingPointRequest(const InstanceBlock &b, const InterfaceRecord &rec,
                               const char *path) {
    if (!rec.solution || !rec.matrix) return kNullHandle;
    SubBlocks locked;
    // Both are locked before either lock is tested.
    const bool solution_locked = locked.Lock(rec.solution) != nullptr;
    const bool matrix_locked = locked.Lock(rec.matrix) != nullptr;
    // When just one lock succeeded, the destructor of locked still releases it.
    if (!solution_locked || !matrix_locked) return kLockFailed;
    WriteOperatingPoint(b, path);
    return kOk;
}

int Dispatch(int32_t code, char *text, double *ctx, double *out, InstanceBlock &b,
             InterfaceRecord &rec, void *instance_handle) {
    // Tested first, since 2056 would fail the range test below.
    if (code == kWriteOperatingPoint) return WriteOperatingPointRequest(b, rec, text);
    if (code < 1 || code > 25) return kOk;
    // Code 12 gives (12 - 1) / 9 = 1, the DC family, and 12 - 9 = 3, evaluate. Subtracting 1 first
    // keeps code 9 in the transient family, as operation 9.
    const int family_index = (code - 1) / 9;
    const Family family = family_index == 0 ? Family::Transient
                          : family_index == 1 ? Family::Dc
                                              : Family::Ac;
    switch (code - 9 * family_index) {
    case kInitialise:
        Initialise(b, rec, family, instance_handle, text);
        return kOk;
    case kSetup:
        return Setup(b, rec, family, instance_handle, text);
    case kEvaluate:
        return Evaluate(b, rec, family, instance_handle, ctx);
    case kOutputIndex:
        if (out) *out = OutputIndexOf(text);
        return kOk;
    case kOutputRead:
        return ReadOutputRequest(b, rec, ctx, out);
    case kRelease:
        ReleaseParameterNames(b);
        return kOk;
    default:
        return kOk; // operations 4, 8 and 9 have no handler
    }
}

} // namespace

int RunRequest(int32_t code, char *text, double *ctx, double *out, void *instance_handle,
               void *interface_handle) {
    if (!instance_handle || !interface_handle) return kNullHandle;
    void *instance = LockHandle(instance_handle);
    if (!instance) return kLockFailed;
    void *record = LockHandle(interface_handle);
    if (!record) {
        UnlockHandle(instance_handle);
        return kLockFailed;
    }
    const int result = Dispatch(code, text, ctx, out, *static_cast<InstanceBlock *>(instance),
                                *static_cast<InterfaceRecord *>(record), instance_handle);
    // Dispatch has returned, so the handler's sub-blocks are already unlocked; the two outer
    // blocks follow in reverse order of locking.
    UnlockHandle(interface_handle);
    UnlockHandle(instance_handle);
    return result;
}

} // namespace bjt
