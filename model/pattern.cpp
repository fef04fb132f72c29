// Setup of the transient and DC pattern, and the residual clearing that
// starts every evaluate.
#include "model/layout.h"
#include "model/steps.h"

namespace bjt {

namespace {
int EntryCount(Family family) { return family == Family::Transient ? kTransientEntries : kDcEntries; }
int UnknownCount(Family family) {
    return family == Family::Transient ? kTransientUnknowns : kDcUnknowns;
}
} // namespace

void DeclarePattern(const Stamp &st, Family family) {
    const int count = EntryCount(family);
    for (int k = 0; k < count; ++k) {
        const PatternEntry &e = kPattern[k];
        st.SetPosition(e.entry, e.row, e.column);
        // Only set bits: the host's other bits stay as they are.
        st.OrFlag(e.entry, e.flags);
        if (e.constant) st.SetEntry(e.entry, e.value);
    }
}

void ClearResiduals(const Stamp &st, Family family) { st.ClearResiduals(UnknownCount(family)); }

} // namespace bjt
