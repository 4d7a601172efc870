// SuiteRegistry: the suites the host's basic suite hands out, and the
// bookkeeping of every acquisition and release.
//
// Suites are found by exact (name, version). A Host starts with the host
// model's ten suites installed (installDefaults()); a test edits the registry
// to play a different host:
//   host.suites().remove(SuiteNameIterateFloat, SuiteVersionIterateFloat);  // host without it
//   host.suites().set(SuiteNameHandle, SuiteVersionHandle, &myHandleTable); // replaced table
//
// Bookkeeping per (name, version): acquisitions, releases and how many are
// still open. A release under a (name, version) with nothing open is not
// counted; the basic suite records it as a violation. An acquisition that
// returned an error code together with a real table (a fault the plug-in may
// read either way) opens an "optional" acquisition: a release may close it,
// and it is not reported when left open.
//   EXPECT_TRUE(host.suites().outstanding().empty());   // all released
//   for (auto &u : host.suites().uses()) EXPECT_EQ(u.acquired, u.released);
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace pelvor::hostmodel {

struct SuiteUse {
  std::string name;
  std::int32_t version = 0;
  int acquired = 0;      // successful acquisitions, optional ones included
  int released = 0;      // releases that matched an open acquisition
  int open = 0;          // acquisitions not yet released
  int optionalOpen = 0;  // open acquisitions that may stay open
};

class SuiteRegistry {
 public:
  void set(const std::string &name, std::int32_t version, const void *table);
  void remove(const std::string &name, std::int32_t version);
  void removeAll();
  const void *find(const std::string &name, std::int32_t version) const;
  // The host model's own suites: ANSI, Handle, Utility, PF Interface, Param
  // Utils, Effect, World and the three iteration suites.
  void installDefaults();

  void noteAcquired(const std::string &name, std::int32_t version, bool optional);
  // False when nothing was open under that name and version.
  bool noteReleased(const std::string &name, std::int32_t version);
  std::vector<SuiteUse> uses() const;
  std::vector<SuiteUse> outstanding() const;  // open > 0, optional ones left out
  void clearBookkeeping();

 private:
  using Key = std::pair<std::string, std::int32_t>;
  mutable std::mutex mutex_;
  std::map<Key, const void *> tables_;
  std::map<Key, SuiteUse> uses_;
};

}  // namespace pelvor::hostmodel
