// Internal: fillers for table entries the plug-in must never call. Each slot
// gets its own function, so the ledger and the violation name the table and
// the entry ("utilReserved5", "worldReserved2").
#pragma once

#include "host/pelvor_host.h"

#include <cstddef>
#include <utility>

namespace pelvor::hostmodel {

enum class ReservedTable { Util, Ansi, Utility, PfInterface, ParamUtils, Effect, World, PreRender };

void reservedEntryCalled(ReservedTable table, int entry);

template <ReservedTable T, int Entry>
void PELVOR_CALL ReservedEntry() {
  reservedEntryCalled(T, Entry);
}

// Fills out[0..] with the fillers of entries First, First+1, ...
template <ReservedTable T, int First, std::size_t... I>
void fillReserved(PfReservedFn *out, std::index_sequence<I...>) {
  ((out[I] = &ReservedEntry<T, First + static_cast<int>(I)>), ...);
}

}  // namespace pelvor::hostmodel
