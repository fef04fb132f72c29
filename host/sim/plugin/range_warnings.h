// The plug-in's range warnings ("N1:  <alias> out of range 0, 100", in its
// own aliases of the parameters) told as hostsim tells a netlist's
// warnings: at the line the value comes from, in the parameter's name, with
// its value and range, once per instance and parameter:
//
//   rng.cir:6: warning: N1: NAME = 200 lies outside 0 to 100; the plug-in
//   warns and takes it all the same
//
// The plug-in sends them while it evaluates, from any thread; they are
// kept in the order of the instances and of the catalogue.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sim {

class RangeWarnings {
  public:
    // Where each of an instance's parameters comes from, in catalogue order:
    // the text passed to the plug-in, and the file and line it is written on
    // (line 0: the catalogue's default, told at the instance's own line).
    struct Origin {
        std::string text, file;
        int line = 0;
    };
    void Instance(const std::string &name, const std::string &file, int line, std::vector<Origin> parameters);

    // A message of the plug-in: true when it is the range warning of a
    // known instance, which is then kept (not to be echoed).
    bool Take(const std::string &message);
    // The warnings kept so far.
    std::vector<std::string> Warnings() const;

  private:
    struct Known {
        std::string file;
        int line = 0;
        std::vector<Origin> parameters;
    };
    // The instance a message names: the name whole, or as the plug-in
    // shortens a long one ("Nvery_lo...ame"); null for none.
    const std::string *Named(const std::string &shown) const;
    mutable std::mutex mutex_;
    std::vector<std::string> order_; // instances, as first made
    std::map<std::string, Known> known_;
    std::map<std::pair<std::size_t, int>, std::string> warnings_; // by (instance, slot)
};

} // namespace sim
