// Tests at the boundary: the built plug-in loaded as a host loads it, with
// every request checked for balanced locks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/handle_table.h"
#include "host/host_services.h"
#include "host/plugin_instance.h"
#include "host/plugin_library.h"

class BoundaryTest : public ::testing::Test {
  protected:
    static host::PluginLibrary &Library() {
        static std::unique_ptr<host::PluginLibrary> lib = [] {
            std::string error;
            auto opened = host::PluginLibrary::Open(host::DefaultPluginPath(), &error);
            if (!opened) ADD_FAILURE() << error;
            return opened;
        }();
        return *lib;
    }

    void SetUp() override {
        host::HostServices &services = host::HostServices::Instance();
        services.ClearRecords();
        services.ClearQuantities();
        services.SetQuantity("TEMP", 27.0);
        Library().udm_init(&host::HostServices::Sink, &host::HostServices::Service, init_record_);
        host::HandleTable::Instance().ResetCounts();
    }

    void TearDown() override {
        EXPECT_TRUE(host::HandleTable::Instance().Balanced())
            << "locks left unbalanced: " << host::HandleTable::Instance().Unbalanced();
    }

    // A new instance of one family, named as the host names it.
    std::unique_ptr<host::PluginInstance> MakeInstance(host::Family family,
                                                       const std::string &name = "N1") {
        return std::make_unique<host::PluginInstance>(Library(), family, name);
    }

    host::HostServices &Services() { return host::HostServices::Instance(); }
    host::HandleTable &Handles() { return host::HandleTable::Instance(); }

    unsigned char init_record_[8] = {};
};
