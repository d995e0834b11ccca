// File names and the file system: path texts taken apart and put together,
// queries about a path, and changes (create, copy, move, link, remove).
// Paths are FXString with "/" as separator; each system call gets an 8-bit
// copy in the default code page.
//
// Two paths name the same file when device and inode agree, whatever the
// texts say: copy, move, link and concatenation refuse such a pair, so a
// link or "./a" can never make an overwrite destroy the source. Nothing here
// builds or runs a shell line: fxrunprogram takes an argument vector.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <dirent.h>

#include "toolkit/fx_string.h"

// Path texts.
FXString fxdirectorypart(const FXString& path);
FXString fxnamepart(const FXString& path);
FXString fxtitlepart(const FXString& path);
FXString fxextensionpart(const FXString& path);
FXString fxstripextension(const FXString& path);
FXString fxdrivepart(const FXString& path);
int32_t fxcomparetail(const FXString& suffix, const FXString& path);
// "~", "~user" and "$NAME" expanded: only for text a person typed.
FXString fxexpandpath(const FXString& path);
FXString fxsimplifypath(const FXString& path);
// Made absolute and simplified; "~" and "$" are ordinary characters here,
// so a name read from a disk stays the name it is.
FXString fxabsolutepath(const FXString& path);
FXString fxabsolutepath(const FXString& base, const FXString& path);
FXString fxrelativepath(const FXString& base, const FXString& path);
FXString fxrelativepath(const FXString& path);
FXString fxuplevel(const FXString& path);
bool fxisabsolute(const FXString& path);
bool fxistopdir(const FXString& path);
// The path quoted for showing to a person as a shell would read it; never
// handed to a shell.
FXString fxenquote(const FXString& path, bool force = false);
FXString fxdequote(const FXString& text);
FXString fxuniquename(const FXString& path);
FXString fxbackupname(const FXString& path);

// Environment and places.
FXString fxgetenv(const FXString& name);
FXString fxcurrentdir();
FXString fxgetcurrentdir();
FXString fxdirectoryof(const FXString& path);
bool fxsetcurrentdir(const FXString& path);
FXString fxcurrentdrive();
bool fxsetcurrentdrive(const FXString& drive);
FXString fxexecpath();
int32_t fxprocessid();
FXString fxhomedirectory(const FXString& user);
FXString fxhomedirectory();
FXString fxsearchpath(const FXString& list, const FXString& file);

// Queries: false, 0 or empty on failure.
bool fxfileexists(const FXString& path);
bool fxisfile(const FXString& path);
bool fxisdirectory(const FXString& path);
bool fxislink(const FXString& path);
bool fxisreadable(const FXString& path);
bool fxiswritable(const FXString& path);
bool fxisexecutable(const FXString& path);
bool fxisownerreadwriteexecute(const FXString& path);
bool fxisgroupreadwriteexecute(const FXString& path);
bool fxisotherreadwriteexecute(const FXString& path);
bool fxisownerreadable(const FXString& path);
bool fxisownerwritable(const FXString& path);
bool fxisownerexecutable(const FXString& path);
bool fxisgroupreadable(const FXString& path);
bool fxisgroupwritable(const FXString& path);
bool fxisgroupexecutable(const FXString& path);
bool fxisotherreadable(const FXString& path);
bool fxisotherwritable(const FXString& path);
bool fxisotherexecutable(const FXString& path);
bool fxissetuid(const FXString& path);
bool fxissetgid(const FXString& path);
bool fxissticky(const FXString& path);
int64_t fxfilemodified(const FXString& path);
int64_t fxfileaccessed(const FXString& path);
int64_t fxfilechanged(const FXString& path);
int64_t fxfiletouched(const FXString& path);
uint64_t fxfilesize(const FXString& path);
uint32_t fxfilemode(const FXString& path);
bool fxfileinfo(const FXString& path, struct stat& info);
FXString fxfileowner(const FXString& path);
FXString fxfilegroup(const FXString& path);
// Same device and inode (links not followed), or the same text.
bool fxidentical(const FXString& a, const FXString& b);
FXString fxmodetext(uint32_t mode);
FXString fxusername(uint32_t uid);
FXString fxgroupname(uint32_t gid);

// Changes: true on success.
bool fxsetmode(const FXString& path, uint32_t mode);
bool fxmakedir(const FXString& path, uint32_t mode);
bool fxmakefile(const FXString& path, uint32_t mode);
bool fxconcatfiles(const FXString& first, const FXString& second, const FXString& target,
                   bool overwrite);
bool fxremovefiles(const FXString& path);
bool fxcopyfiles(const FXString& source, const FXString& target, bool overwrite);
bool fxmovefiles(const FXString& source, const FXString& target, bool overwrite);
bool fxlinkfiles(const FXString& source, const FXString& target, bool overwrite);
bool fxsymlinkfiles(const FXString& source, const FXString& target, bool overwrite);
FXString fxreadlinktext(const FXString& path);
int32_t fxlistfiles(std::vector<FXString>& list, const FXString& directory, const FXString& pattern,
                    uint32_t flags);

enum FXMatchFlags : uint32_t {
    FILEMATCH_FILE_NAME = 1,
    FILEMATCH_NOESCAPE = 2,
    FILEMATCH_PERIOD = 4,
    FILEMATCH_LEADING_DIR = 8,
    FILEMATCH_CASEFOLD = 16,
};
bool fxmatchfile(const FXString& pattern, const FXString& name, uint32_t flags);

// Times, 64-bit seconds since 1970.
FXString fxformattime(const FXString& format, int64_t time);
FXString fxformattime(int64_t time);
int64_t fxnow();

// System-call layer.
int fxstat(const FXString& path, struct stat* info);
int fxlstat(const FXString& path, struct stat* info);
int fxchmod(const FXString& path, uint32_t mode);
int fxaccess(const FXString& path, int mode);
int fxrename(const FXString& from, const FXString& to);
int fxremove(const FXString& path);
int fxchdir(const FXString& path);
int fxmkdir(const FXString& path, uint32_t mode);
int fxrmdir(const FXString& path);
DIR* fxopendir(const FXString& path);
int fxmkfifo(const FXString& path, uint32_t mode);
int fxmknod(const FXString& path, uint32_t mode, dev_t dev);
int fxlink(const FXString& from, const FXString& to);
int fxsymlink(const FXString& target, const FXString& path);
FXString fxreadlink(const FXString& path);
int fxopen(const FXString& path, int flags);
int fxopen(const FXString& path, int flags, uint32_t mode);
// Opened close-on-exec.
FILE* fxfopen(const FXString& path, const char16_t* mode);

// Runs a program with an argument vector (no shell) and waits for it; the
// exit status, or -1 when it could not be started. Output goes to *out.
int fxrunprogram(const std::vector<FXString>& argv, std::string* out = nullptr);
