#pragma once

#include "support/IsolatedRun.h"
#include "support/TestPaths.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <stdlib.h>

// A throw-away root for receiver programs that work on absolute paths (the
// settings merger ends with "rm -f /bin/SC_*"): they run only chrooted into
// it, inside nsrun's namespaces. Its /bin is its own, with busybox's sh, cp
// and rm as on a receiver; /usr comes in read-only, for qemu-ppc and the host
// build's C library, and the namespace's /proc, where busybox's shell finds
// itself to run a script without an interpreter line.
class TempRoot
{
public:
    TempRoot()
    {
        std::string tmpl = std::string(BUILD_DIR) + "/tests/root-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("can't make a folder for a root");
        m_work = tmpl;
        m_root = m_work + "/root";
        namespace fs = std::filesystem;
        fs::create_directories(m_root + "/bin");
        fs::create_directories(m_root + "/usr");
        fs::create_directories(m_root + "/proc");
        fs::create_directory_symlink("usr/lib", m_root + "/lib");
        fs::create_directory_symlink("usr/lib64", m_root + "/lib64");
        fs::copy_file("/bin/busybox", m_root + "/bin/busybox");
        for (const char* applet : kApplets)
            fs::create_symlink("busybox", m_root + "/bin/" + applet);
    }
    ~TempRoot() { std::filesystem::remove_all(m_work); }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    std::string host(const std::string& inside) const { return m_root + inside; }

    void put(const std::string& inside, const std::string& bytes) const
    {
        std::filesystem::create_directories(std::filesystem::path(host(inside)).parent_path());
        std::ofstream(host(inside), std::ios::binary) << bytes;
    }
    void mkdir(const std::string& inside) const { std::filesystem::create_directories(host(inside)); }

    std::string get(const std::string& inside) const
    {
        std::ifstream in(host(inside), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // A file's bytes as tree() shows them: programs and big files as their size and a digest, so that a failing
    // comparison stays readable.
    static std::string shown(const std::string& bytes)
    {
        if (bytes.size() <= 8192 && bytes.rfind("\x7f"
                                                "ELF",
                                                0) != 0)
            return bytes;
        return "<" + std::to_string(bytes.size()) + " bytes, digest " +
               std::to_string(std::hash<std::string>{}(bytes)) + ">";
    }

    // What the root holds apart from its scaffolding: each path with the
    // file's bytes as shown(), "<folder>" or "-> " and a link's target.
    std::map<std::string, std::string> tree() const
    {
        namespace fs = std::filesystem;
        std::map<std::string, std::string> entries;
        for (auto it = fs::recursive_directory_iterator(m_root); it != fs::recursive_directory_iterator(); ++it) {
            const std::string inside = it->path().string().substr(m_root.size());
            if (scaffolding(inside)) {
                it.disable_recursion_pending();
                continue;
            }
            if (it->is_symlink())
                entries[inside] = "-> " + fs::read_symlink(it->path()).string();
            else if (it->is_directory())
                entries[inside] = "<folder>";
            else
                entries[inside] = shown(get(inside));
        }
        return entries;
    }

    // Copies the program's build to inside, executable; the command that runs it there.
    std::vector<std::string> install(Build build, const std::string& program, const std::string& inside,
                                     bool strace = false) const
    {
        namespace fs = std::filesystem;
        fs::copy_file(receiverPath(build, program), host(inside), fs::copy_options::overwrite_existing);
        fs::permissions(host(inside), fs::perms(0755));
        if (build == Build::Host)
            return {inside};
        std::vector<std::string> command{QEMU_PPC_PATH, "-cpu", "405"};
        if (strace)
            command.push_back("-strace");
        command.push_back(inside);
        return command;
    }

    // Runs command, as the root sees it, chrooted into the root with PATH=/bin.
    // fullDisk: a folder of the root put on a small file system that is full
    // for the run; what is in it afterwards comes back into the root.
    RunResult run(const std::vector<std::string>& command, const std::string& fullDisk = "") const
    {
        // Only ever a root of our own: never the machine's.
        if (m_root.rfind(std::string(BUILD_DIR) + "/tests/root-", 0) != 0 || std::filesystem::equivalent(m_root, "/"))
            throw std::logic_error("refusing to run in " + m_root);
        std::string script =
            "set -e; R=" + shellQuote(m_root) + "; W=" + shellQuote(m_work) +
            "\nmount --bind /usr \"$R/usr\"; mount -o remount,bind,ro \"$R/usr\"; mount --bind /proc \"$R/proc\"\n";
        if (!fullDisk.empty()) {
            script += "D=\"$R\"" + shellQuote(fullDisk) +
                      "; mkdir \"$W/disk\"; cp -a \"$D/.\" \"$W/disk/\"\n"
                      "mount -t tmpfs -o size=4m tmpfs \"$D\"; cp -a \"$W/disk/.\" \"$D/\"\n"
                      "dd if=/dev/zero of=\"$D/.fill\" bs=4096 2>/dev/null || true\n";
        }
        script += "set +e; PATH=/bin /usr/sbin/chroot \"$R\" \"$@\"; s=$?; set -e\n";
        if (!fullDisk.empty()) {
            script +=
                "rm \"$D/.fill\"; rm -rf \"$W/disk\"; mkdir \"$W/disk\"; cp -a \"$D/.\" \"$W/disk/\"\n"
                "umount \"$D\"; find \"$D\" -mindepth 1 -delete; cp -a \"$W/disk/.\" \"$D/\"; rm -rf \"$W/disk\"\n";
        }
        script += "exit $s\n";
        std::vector<std::string> full{"/bin/sh", "-c", script, "sh"};
        full.insert(full.end(), command.begin(), command.end());
        return runIsolated(full);
    }

private:
    static constexpr const char* kApplets[] = {"sh", "cp", "rm"};

    static bool scaffolding(const std::string& inside)
    {
        if (inside == "/usr" || inside == "/proc" || inside == "/lib" || inside == "/lib64" || inside == "/bin/busybox")
            return true;
        for (const char* applet : kApplets)
            if (inside == std::string("/bin/") + applet)
                return true;
        return false;
    }

    std::string m_work, m_root;
};
