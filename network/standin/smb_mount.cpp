// "mount" of the stand-in helper: this kernel has no SMB client, so the
// share is served by a small FUSE file system of our own over libsmbclient,
// which runs in the background until the folder is unmounted. The password
// stays in this process's memory; nothing of it goes on a command line.
#define FUSE_USE_VERSION 31

#include "network/standin/smb_mount.h"

#include <fcntl.h>
#include <fuse.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

std::string base_url;
std::string user_name;
std::string password;

void Auth(const char*, const char*, char* workgroup, int wglen, char* username, int unlen,
          char* pass, int pwlen) {
    (void)workgroup;
    (void)wglen;
    std::snprintf(username, size_t(unlen), "%s", user_name.empty() ? "guest" : user_name.c_str());
    std::snprintf(pass, size_t(pwlen), "%s", password.c_str());
}

std::string Url(const char* path) {
    return base_url + path;
}

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
    std::memset(st, 0, sizeof(*st));
    if (smbc_stat(Url(path).c_str(), st) < 0) return -errno;
    st->st_uid = 0;
    st->st_gid = 0;
    return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
            fuse_readdir_flags) {
    const int dir = smbc_opendir(Url(path).c_str());
    if (dir < 0) return -errno;
    while (smbc_dirent* entry = smbc_readdir(unsigned(dir))) {
        if (entry->smbc_type != SMBC_DIR && entry->smbc_type != SMBC_FILE) continue;
        fill(buffer, entry->name, nullptr, 0, fuse_fill_dir_flags(0));
    }
    smbc_closedir(dir);
    return 0;
}

int Open(const char* path, fuse_file_info* fi) {
    const int fd = smbc_open(Url(path).c_str(), fi->flags & ~(O_CREAT | O_EXCL), 0);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
    const int fd = smbc_open(Url(path).c_str(), O_CREAT | O_RDWR | O_TRUNC, mode);
    if (fd < 0) return -errno;
    fi->fh = uint64_t(fd);
    return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (smbc_lseek(int(fi->fh), offset, SEEK_SET) < 0) return -errno;
    const ssize_t n = smbc_read(int(fi->fh), buffer, size);
    return n < 0 ? -errno : int(n);
}

int Write(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
    if (smbc_lseek(int(fi->fh), offset, SEEK_SET) < 0) return -errno;
    const ssize_t n = smbc_write(int(fi->fh), buffer, size);
    return n < 0 ? -errno : int(n);
}

int Release(const char*, fuse_file_info* fi) {
    return smbc_close(int(fi->fh)) < 0 ? -errno : 0;
}
int Unlink(const char* path) {
    return smbc_unlink(Url(path).c_str()) < 0 ? -errno : 0;
}
int MkDir(const char* path, mode_t mode) {
    return smbc_mkdir(Url(path).c_str(), mode) < 0 ? -errno : 0;
}
int RmDir(const char* path) {
    return smbc_rmdir(Url(path).c_str()) < 0 ? -errno : 0;
}
int Rename(const char* from, const char* to, unsigned int) {
    return smbc_rename(Url(from).c_str(), Url(to).c_str()) < 0 ? -errno : 0;
}
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
    if (fi) return smbc_ftruncate(int(fi->fh), size) < 0 ? -errno : 0;
    const int fd = smbc_open(Url(path).c_str(), O_WRONLY, 0);
    if (fd < 0) return -errno;
    const int r = smbc_ftruncate(fd, size) < 0 ? -errno : 0;
    smbc_close(fd);
    return r;
}

}  // namespace

int MountSmbShare(const std::string& address, const std::string& share, const std::string& dir,
                  const std::string& user, const std::string& secret) {
    base_url = "smb://" + address + "/" + share;
    user_name = user;
    password = secret;
    if (smbc_init(&Auth, 0) < 0) return 1;
    // Refused access is told apart from other failures before anything is
    // mounted.
    const int probe = smbc_opendir((base_url + "/").c_str());
    if (probe < 0) return errno == EACCES || errno == EPERM ? 5 : 1;
    smbc_closedir(probe);

    static fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    ops.open = Open;
    ops.create = Create;
    ops.read = Read;
    ops.write = Write;
    ops.release = Release;
    ops.unlink = Unlink;
    ops.mkdir = MkDir;
    ops.rmdir = RmDir;
    ops.rename = Rename;
    ops.truncate = Truncate;
    // One thread: the client library's context is not shared between
    // threads. In the background once mounted.
    std::string program = "qsamba-mount";
    std::string single = "-s";
    std::string options = "-o";
    std::string fsname = "fsname=" + base_url + ",default_permissions";
    std::string mount_dir = dir;
    char* argv[] = {program.data(), single.data(),    options.data(),
                    fsname.data(),  mount_dir.data(), nullptr};
    return fuse_main(5, argv, &ops, nullptr) == 0 ? 0 : 1;
}
