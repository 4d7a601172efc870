// What the host itself keeps open when it fails a call in a particular way,
// so that a test can tell those leftovers apart from anything the plug-in
// left behind.
//
// The host model counts these as open after an injected fault, although the
// plug-in acted by the shared header's rules:
//   disposeEffect refused (error)          the effect object stays alive
//   checkinParam refused (error)           the parameter checkout stays open
//   checkinLayerPixels refused (error)     the pixel checkout stays open
//   checkoutParam error delivering a value the checkout is open, yet the
//                                          plug-in was told it failed
//   getNewEffectForEffect error delivering the object is alive, likewise
//   checkoutLayerPixels error delivering   the pixel checkout is open, likewise
//   checkoutParam success without a value  no checkout was recorded, so the
//                                          plug-in's check-in is refused
//   "AEGP Effect Suite" 2 refused          the effect object it was taken to
//                                          dispose of stays alive
// The host matches check-ins by the record's address, so a check-in it would
// refuse may instead close a checkout left open earlier at the same address;
// the comparison therefore holds open checkouts less refused check-ins.
// Gtest-free: the fuzz target uses it too.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hostmodel/host.h"

namespace pelvor::robust {

// The host's refusal of a check-in it has no checkout for.
inline constexpr const char *kUnmatchedCheckin = "checkinParam: record was not checked out";

struct HostKept {
  std::size_t effectObjects = 0;
  std::size_t paramCheckouts = 0;
  std::size_t pixelCheckouts = 0;
  std::size_t handles = 0;              // added by the caller where a scenario needs it
  std::vector<std::string> violations;  // exact texts, in any order

  // Counts one ledger entry whose outcome a fault of this kind decided.
  void Add(const hostmodel::LedgerEntry &entry, hostmodel::Fault::Kind kind);
  // Every injected entry of the slice, all decided by faults of one kind.
  void AddInjected(const std::vector<hostmodel::LedgerEntry> &entries, std::size_t from,
                   hostmodel::Fault::Kind kind);
};

// Empty when the balance holds exactly what the host kept and nothing else:
// every suite released, and each other kind of leftover matching in number.
std::string CompareLeftovers(const hostmodel::LedgerBalance &balance, const HostKept &kept);

// Sum of the open counts of "checkout id N open K" lines.
std::size_t OpenPixelCheckouts(const hostmodel::LedgerBalance &balance);

}  // namespace pelvor::robust
