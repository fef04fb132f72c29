// A scratch folder for netlists that include other files; removed after a
// test that passed, kept for a look after one that failed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace simtest {

class ScratchFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/sim_deck.XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
    }
    void TearDown() override {
        if (!HasFailure()) std::system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Writes the file, making its folders; returns its full path.
    std::string Write(const std::string &relative, const std::string &text) {
        for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1))
            mkdir((dir_ + "/" + relative.substr(0, slash)).c_str(), 0755);
        const std::string path = Path(relative);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Path(const std::string &relative) const { return dir_ + "/" + relative; }

    std::string dir_;
};

} // namespace simtest
