// The host model's function tables, one per table of the shared header.
//
// Every function in them resolves the active Host (see host.h), records its
// call in that host's ledger, consults its fault plan and works on its state.
// A Host wires these into InData and its suite registry by itself; a test
// reaches for them to wrap or partly replace a table:
//   HandleSuite1 mine = *handleSuiteTable();
//   mine.newHandle = &MyNewHandle;
//   host.suites().set(SuiteNameHandle, SuiteVersionHandle, &mine);
// Entries that the plug-in must never call are filled with functions that
// record a violation ("utilReserved5", "ansiReserved3", ...).
#pragma once

#include "host/pelvor_host.h"

namespace pelvor::hostmodel {

const BasicSuite *basicSuiteTable();
const UtilCallbacks *utilCallbacksTable();
InteractCallbacks interactCallbacksTable();
const AnsiSuite1 *ansiSuiteTable();
const HandleSuite1 *handleSuiteTable();
const UtilitySuite7 *utilitySuiteTable();
const PfInterfaceSuite1 *pfInterfaceSuiteTable();
const ParamUtilsSuite1 *paramUtilsSuiteTable();
const EffectSuite2 *effectSuiteTable();
const WorldSuite2 *worldSuiteTable();
const Iterate8Suite1 *iterate8SuiteTable();
const Iterate16Suite1 *iterate16SuiteTable();
const IterateFloatSuite1 *iterateFloatSuiteTable();
const PreRenderCallbacks *preRenderCallbacksTable();
const SmartRenderCallbacks *smartRenderCallbacksTable();

}  // namespace pelvor::hostmodel
