#pragma once

#include "support/TestPaths.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

// A folder in the build tree that goes with the test: the isolated runs see
// it at the same path.
class Scratch
{
public:
    explicit Scratch(const std::string& prefix = "receiver-test")
    {
        std::string name = std::string(BUILD_DIR) + "/" + prefix + "-XXXXXX";
        if (!mkdtemp(name.data()))
            throw std::runtime_error("can't make a scratch folder: " + std::string(strerror(errno)));
        m_path = name;
    }
    ~Scratch() { std::filesystem::remove_all(m_path); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};
