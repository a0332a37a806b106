#include "support.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace install_test {

std::string program() {
    return harness::bin_dir() + "/install";
}

std::string usage(const std::string &name) {
    return "usage: " + name +
           " [-cs] [-g group] [-m mode] [-o owner] file ...  destination\n"
           "       " +
           name + "  -d   [-g group] [-m mode] [-o owner] dir\n";
}

std::string error_text(int err) {
    return std::strerror(err);
}

harness::Spawn command(const std::string &cwd, const std::vector<std::string> &args) {
    harness::Spawn spawn;
    spawn.program = program();
    spawn.argv.push_back("install");
    spawn.argv.insert(spawn.argv.end(), args.begin(), args.end());
    spawn.env = harness::base_env();
    spawn.cwd = cwd;
    spawn.umask = 022;
    return spawn;
}

void set_env(harness::Spawn &spawn, const std::string &name, const std::string &value) {
    const std::string prefix = name + "=";
    for (std::string &entry : spawn.env) {
        if (entry.compare(0, prefix.size(), prefix) == 0) {
            entry = prefix + value;
            return;
        }
    }
    spawn.env.push_back(prefix + value);
}

namespace {

// Adds `library` to the spawn's preloaded libraries, after any already there.
void preload_library(harness::Spawn &spawn, const std::string &library,
                     const std::vector<std::pair<std::string, std::string>> &settings) {
    std::string preload = library;
    for (const std::string &entry : spawn.env) {
        if (entry.rfind("LD_PRELOAD=", 0) == 0) {
            preload = entry.substr(std::strlen("LD_PRELOAD=")) + ":" + library;
        }
    }
    set_env(spawn, "LD_PRELOAD", preload);
    // A sanitized program insists on its runtime coming first among the
    // loaded libraries; the preloaded one comes before it here.
    std::string asan = "verify_asan_link_order=0";
    for (const std::string &entry : spawn.env) {
        if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
            const std::string old = entry.substr(std::strlen("ASAN_OPTIONS="));
            asan = old.find(asan) == std::string::npos ? old + ":" + asan : old;
        }
    }
    set_env(spawn, "ASAN_OPTIONS", asan);
    for (const auto &[name, value] : settings) {
        set_env(spawn, name, value);
    }
}

} // namespace

void preload_faults(harness::Spawn &spawn,
                    const std::vector<std::pair<std::string, std::string>> &settings) {
    preload_library(spawn, FAULT_LIBRARY, settings);
}

void preload_hostile(harness::Spawn &spawn,
                     const std::vector<std::pair<std::string, std::string>> &settings) {
    preload_library(spawn, HOSTILE_LIBRARY, settings);
}

void expect_run(const harness::Result &r, int status, const std::string &err) {
    EXPECT_TRUE(r.exited(status)) << "status " << r.status << ", signal " << r.signal
                                  << (r.timed_out ? ", timed out" : "") << ", expected exit "
                                  << status << "\nstderr: " << r.err;
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, "");
}

struct stat lstat_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    return st;
}

unsigned mode_bits(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
        return 0;
    }
    return st.st_mode & 07777;
}

namespace {

bool has_type(const std::string &path, mode_t type) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

void walk(const std::string &root, const std::string &rel,
          std::map<std::string, std::string> &out) {
    const std::string path = rel.empty() ? root : root + "/" + rel;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    for (const std::string &name : names) {
        const std::string child_rel = rel.empty() ? name : rel + "/" + name;
        const std::string child = root + "/" + child_rel;
        struct stat st {};
        if (lstat(child.c_str(), &st) != 0) {
            continue;
        }
        std::ostringstream line;
        line << std::oct << st.st_mode << std::dec << " " << st.st_uid << ":" << st.st_gid
             << " inode " << st.st_ino << " links " << st.st_nlink;
        if (S_ISREG(st.st_mode)) {
            line << " [" << harness::read_file(child) << "]";
        } else if (S_ISLNK(st.st_mode)) {
            line << " -> " << link_target(child);
        }
        out[child_rel] = line.str();
        if (S_ISDIR(st.st_mode)) {
            walk(root, child_rel, out);
        }
    }
}

} // namespace

bool is_regular(const std::string &path) {
    return has_type(path, S_IFREG);
}

bool is_directory(const std::string &path) {
    return has_type(path, S_IFDIR);
}

bool is_symlink(const std::string &path) {
    return has_type(path, S_IFLNK);
}

std::string link_target(const std::string &path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

std::string pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    unsigned value = seed * 2654435761U;
    for (size_t i = 0; i < size; ++i) {
        value = value * 1103515245U + 12345U;
        data[i] = static_cast<char>(value >> 16);
    }
    return data;
}

std::map<std::string, std::string> snapshot(const std::string &dir) {
    std::map<std::string, std::string> out;
    walk(dir, "", out);
    return out;
}

void give_away(const std::string &path) {
    if (lchown(path.c_str(), unprivileged_id, unprivileged_id) != 0) {
        throw std::runtime_error("cannot chown " + path);
    }
}

void make_dir(const std::string &path, unsigned mode) {
    if (mkdir(path.c_str(), 0700) != 0 || chmod(path.c_str(), mode) != 0) {
        throw std::runtime_error("cannot make directory " + path);
    }
}

void make_symlink(const std::string &target, const std::string &path) {
    if (symlink(target.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot make link " + path);
    }
}

size_t block_size(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        throw std::runtime_error("cannot stat " + path);
    }
    return static_cast<size_t>(st.st_blksize);
}

namespace {

// Every directory above `path` (absolute), made below `root`.
void make_parents(const std::string &root, const std::string &path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string dir = root + path.substr(0, slash);
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            throw std::runtime_error("cannot make directory " + dir);
        }
    }
}

} // namespace

void make_bare_root(const std::string &root, const std::string &program, const std::string &name) {
    harness::Spawn ldd;
    ldd.program = "/usr/bin/ldd";
    ldd.argv = {"ldd", program};
    ldd.env = harness::base_env();
    const harness::Result listed = harness::run(ldd);
    if (!listed.exited(0)) {
        throw std::runtime_error("ldd " + program + " failed: " + listed.err);
    }
    // Each library shows up as an absolute path: after "=>", or alone for
    // the loader. Load addresses are in parentheses.
    std::istringstream words(listed.out);
    std::string word;
    bool sanitized = false;
    while (words >> word) {
        if (word[0] != '/') {
            continue;
        }
        make_parents(root, word);
        harness::write_file(root + word, harness::read_file(word), 0755);
        sanitized = sanitized || word.find("/libasan.") != std::string::npos;
    }
    harness::write_file(root + "/" + name, harness::read_file(program), 0755);
    if (!sanitized) {
        return;
    }
    // The leak checker needs the real /proc, so it is turned off here.
    std::string environ;
    for (const std::string variable : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char *value = std::getenv(variable.c_str());
        std::string setting = value != nullptr ? value : "";
        if (variable == "ASAN_OPTIONS") {
            setting += setting.empty() ? "detect_leaks=0" : ":detect_leaks=0";
        }
        environ += variable + "=" + setting;
        environ += '\0';
    }
    make_parents(root, "/proc/self/environ");
    harness::write_file(root + "/proc/self/environ", environ);
    make_symlink("/" + name, root + "/proc/self/exe");
}

} // namespace install_test
