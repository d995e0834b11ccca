#include "toolkit/fx_files.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include <unicode/uchar.h>

#include "processor/platform.h"
#include "toolkit/fx_utils.h"

namespace {

using U16 = std::u16string;

U16 u16(const FXString& s) {
    return U16(s.text(), size_t(s.length()));
}
FXString fx(const U16& s) {
    return FXString::fromUtf16(s.data(), int32_t(s.size()));
}
std::string narrow(const FXString& s) {
    return FXCharBuffer(s).c_str();
}
FXString widen(const char* s) {
    return FXString(s, -1, static_cast<UConverter*>(nullptr));
}

// Name part: after the last "/".
size_t nameStart(const U16& p) {
    size_t slash = p.rfind(u'/');
    return slash == U16::npos ? 0 : slash + 1;
}

// Position of the extension's "." in the name, or npos.
size_t extensionDot(const U16& p) {
    size_t start = nameStart(p);
    size_t dot = p.rfind(u'.');
    if (dot == U16::npos || dot < start || dot == start) return U16::npos;
    return dot;
}

bool statOf(const FXString& path, struct stat& st, bool follow = true) {
    if (path.empty()) return false;
    std::string n = narrow(path);
    return (follow ? ::stat(n.c_str(), &st) : ::lstat(n.c_str(), &st)) == 0;
}

uint32_t modeOf(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? uint32_t(st.st_mode) : 0;
}

bool accessible(const FXString& path, int mode) {
    return !path.empty() && ::access(narrow(path).c_str(), mode) == 0;
}

// Same file: device and inode, links not followed.
bool sameFile(const FXString& a, const FXString& b) {
    struct stat sa, sb;
    if (!statOf(a, sa, false) || !statOf(b, sb, false)) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

FXString fxdirectorypart(const FXString& path) {
    U16 p = u16(path);
    size_t slash = p.rfind(u'/');
    if (slash == U16::npos) return FXString();
    if (slash == 0) return FXString(u"/");
    return fx(p.substr(0, slash));
}

FXString fxnamepart(const FXString& path) {
    U16 p = u16(path);
    return fx(p.substr(nameStart(p)));
}

FXString fxtitlepart(const FXString& path) {
    U16 p = u16(path);
    size_t start = nameStart(p), dot = extensionDot(p);
    return fx(p.substr(start, dot == U16::npos ? U16::npos : dot - start));
}

FXString fxextensionpart(const FXString& path) {
    U16 p = u16(path);
    size_t dot = extensionDot(p);
    return dot == U16::npos ? FXString() : fx(p.substr(dot + 1));
}

FXString fxstripextension(const FXString& path) {
    U16 p = u16(path);
    size_t dot = extensionDot(p);
    return dot == U16::npos ? path : fx(p.substr(0, dot));
}

FXString fxdrivepart(const FXString&) {
    return FXString();
}

int32_t fxcomparetail(const FXString& suffix, const FXString& path) {
    int32_t n = suffix.length(), len = path.length();
    if (n > len) return FXString::compare(path, suffix) ? FXString::compare(path, suffix) : -1;
    return FXString::compare(path.right(n), suffix);
}

FXString fxexpandpath(const FXString& path) {
    U16 p = u16(path), out;
    size_t i = 0;
    if (!p.empty() && p[0] == u'~') {
        size_t slash = p.find(u'/');
        if (slash == U16::npos) slash = p.size();
        out = u16(fxhomedirectory(fx(p.substr(1, slash - 1))));
        i = slash;
    }
    while (i < p.size()) {
        char16_t c = p[i];
        if (c != u'$') {
            out.push_back(c);
            ++i;
            continue;
        }
        ++i;
        bool braced = i < p.size() && (p[i] == u'{' || p[i] == u'(');
        if (braced) ++i;
        size_t start = i;
        while (i < p.size() && (u_isalpha(p[i]) || u_isdigit(p[i]) || p[i] == u'_')) ++i;
        U16 name = p.substr(start, i - start);
        if (braced && i < p.size() && (p[i] == u'}' || p[i] == u')')) ++i;
        if (!name.empty()) out += u16(fxgetenv(fx(name)));
    }
    return fx(out);
}

FXString fxsimplifypath(const FXString& path) {
    U16 s = u16(path);
    if (s.empty()) return FXString();
    size_t prefix = 0;
    if (s[0] == u'/') {
        prefix = 1;
    } else {
        while (s.compare(prefix, 3, u"../") == 0) prefix += 3;
        if (s.size() - prefix == 2 && s.compare(prefix, 2, u"..") == 0) prefix += 2;
    }
    size_t w = prefix, r = prefix;
    while (r < s.size() && s[r] == u'/') ++r;
    while (r < s.size()) {
        size_t end = s.find(u'/', r);
        if (end == U16::npos) end = s.size();
        size_t n = end - r;
        if (n == 1 && s[r] == u'.') {
            // dropped
        } else if (n == 2 && s[r] == u'.' && s[r + 1] == u'.') {
            if (w > prefix) {
                --w;  // the "/" after the last component
                while (w > prefix && s[w - 1] != u'/') --w;
            }
        } else if (n > 0) {
            for (size_t k = 0; k < n; ++k) s[w++] = s[r + k];
            if (end < s.size()) s[w++] = u'/';
        }
        r = end;
        while (r < s.size() && s[r] == u'/') ++r;
    }
    s.resize(w);
    return fx(s);
}

FXString fxabsolutepath(const FXString& path) {
    if (path.empty()) return fxcurrentdir();
    if (fxisabsolute(path)) return fxsimplifypath(path);
    return fxsimplifypath(fxcurrentdir() + u"/" + path);
}

FXString fxabsolutepath(const FXString& base, const FXString& path) {
    if (fxisabsolute(path)) return fxsimplifypath(path);
    FXString b = fxabsolutepath(base);
    if (path.empty()) return b;
    return fxsimplifypath(b + u"/" + path);
}

FXString fxrelativepath(const FXString& base, const FXString& path) {
    U16 b = u16(fxabsolutepath(base)), p = u16(fxabsolutepath(path));
    auto parts = [](const U16& s) {
        std::vector<U16> v;
        size_t i = 0;
        while (i < s.size()) {
            size_t e = s.find(u'/', i);
            if (e == U16::npos) e = s.size();
            if (e > i) v.push_back(s.substr(i, e - i));
            i = e + 1;
        }
        return v;
    };
    std::vector<U16> bp = parts(b), pp = parts(p);
    size_t common = 0;
    while (common < bp.size() && common < pp.size() && bp[common] == pp[common]) ++common;
    U16 out;
    for (size_t i = common; i < bp.size(); ++i) out += out.empty() ? u".." : u"/..";
    for (size_t i = common; i < pp.size(); ++i) {
        if (!out.empty()) out += u"/";
        out += pp[i];
    }
    return out.empty() ? FXString(u".") : fx(out);
}

FXString fxrelativepath(const FXString& path) {
    return fxrelativepath(fxcurrentdir(), path);
}

FXString fxuplevel(const FXString& path) {
    U16 p = u16(path);
    if (p.size() > 1 && p.back() == u'/') p.pop_back();
    size_t slash = p.rfind(u'/');
    if (slash == U16::npos) return FXString();
    if (slash == 0) return FXString(u"/");
    return fx(p.substr(0, slash));
}

bool fxisabsolute(const FXString& path) {
    return path.charAt(0) == u'/';
}

bool fxistopdir(const FXString& path) {
    return path.length() == 1 && path.charAt(0) == u'/';
}

FXString fxenquote(const FXString& path, bool force) {
    U16 p = u16(path);
    static const U16 special = u" \t\n'\"\\$`!*?[]{}()<>|&;#~=%^";
    bool quote = force || p.empty();
    for (char16_t c : p)
        if (special.find(c) != U16::npos) quote = true;
    if (!quote) return path;
    // Inside single quotes a shell keeps every character but the quote, so
    // only the quote needs the close-escape-reopen form.
    U16 out = u"'";
    for (char16_t c : p) out += c == u'\'' ? U16(u"'\\''") : U16(1, c);
    out += u"'";
    return fx(out);
}

FXString fxdequote(const FXString& text) {
    U16 t = u16(text), out;
    size_t i = 0;
    while (i < t.size() && u_isspace(t[i])) ++i;
    if (i < t.size() && t[i] == u'\'') {
        for (++i; i < t.size() && t[i] != u'\''; ++i) {
            if (t[i] == u'\\' && i + 1 < t.size()) ++i;
            out += t[i];
        }
        return fx(out);
    }
    for (; i < t.size() && !u_isspace(t[i]); ++i) {
        if (t[i] == u'\\' && i + 1 < t.size()) ++i;
        out += t[i];
    }
    return fx(out);
}

FXString fxuniquename(const FXString& path) {
    if (!fxfileexists(path)) return path;
    FXString stem = fxstripextension(path), ext = fxextensionpart(path);
    for (int i = 0; i < 1000; ++i) {
        FXString name;
        name.formatUtf16(u"%s%i%s", FXWideBuffer(stem).c_str(), i,
                         FXWideBuffer(ext.empty() ? FXString() : FXString(u".") + ext).c_str());
        if (!fxfileexists(name)) return name;
    }
    return FXString();
}

FXString fxbackupname(const FXString& path) {
    for (int n = 1; n < INT32_MAX; ++n) {
        FXString name;
        name.formatUtf16(u"%s.~%d~", FXWideBuffer(path).c_str(), n);
        if (!fxfileexists(name)) return name;
    }
    return FXString();
}

FXString fxgetenv(const FXString& name) {
    const char16_t* v = fxgetenvtext(name);
    return v ? FXString(v) : FXString();
}

FXString fxcurrentdir() {
    char16_t buf[4096];
    return fxgetcwdtext(buf, 4096) ? FXString(buf) : FXString();
}

FXString fxgetcurrentdir() {
    char16_t buf[4096];
    if (!fxgetcwdtext(buf, 4096)) fxfatalerror("fxgetcurrentdir: failed.\n");
    return FXString(buf);
}

FXString fxdirectoryof(const FXString& path) {
    if (fxisdirectory(path)) return path;
    U16 p = u16(path);
    size_t slash = p.rfind(u'/');
    if (slash == U16::npos) return fxgetcurrentdir();
    return fx(p.substr(0, slash + 1));
}

bool fxsetcurrentdir(const FXString& path) {
    return !path.empty() && fxchdir(path) == 0;
}

FXString fxcurrentdrive() {
    return FXString();
}

bool fxsetcurrentdrive(const FXString&) {
    return true;
}

FXString fxexecpath() {
    return fxgetenv(FXString(u"PATH"));
}

int32_t fxprocessid() {
    return int32_t(::getpid());
}

namespace {
FXString homeOfPasswd(const struct passwd* pw) {
    return pw && pw->pw_dir ? widen(pw->pw_dir) : FXString(u"/");
}
}  // namespace

FXString fxhomedirectory(const FXString& user) {
    if (user.empty()) return fxhomedirectory();
    std::string name = narrow(user);
    if (name.size() > 255) name.resize(255);
    return homeOfPasswd(::getpwnam(name.c_str()));
}

FXString fxhomedirectory() {
    if (const char* home = std::getenv("HOME")) return widen(home);
    const char* user = std::getenv("USER");
    if (!user) user = std::getenv("LOGNAME");
    const struct passwd* pw = user ? ::getpwnam(user) : nullptr;
    if (!pw) pw = ::getpwuid(::getuid());
    return homeOfPasswd(pw);
}

FXString fxsearchpath(const FXString& list, const FXString& file) {
    FXString f = fxsimplifypath(fxexpandpath(file));
    if (f.empty()) return FXString();
    if (fxisabsolute(f)) return fxfileexists(f) ? f : FXString();
    U16 l = u16(list);
    size_t i = 0;
    while (i < l.size()) {
        while (i < l.size() && l[i] == u':') ++i;
        size_t e = l.find(u':', i);
        if (e == U16::npos) e = l.size();
        if (e > i) {
            FXString candidate = fxabsolutepath(fx(l.substr(i, e - i)), f);
            if (fxfileexists(candidate)) return candidate;
        }
        i = e;
    }
    return FXString();
}

bool fxfileexists(const FXString& path) {
    struct stat st;
    return statOf(path, st);
}
bool fxisfile(const FXString& path) {
    return S_ISREG(modeOf(path)) && fxfileexists(path);
}
bool fxisdirectory(const FXString& path) {
    return fxfileexists(path) && S_ISDIR(modeOf(path));
}
bool fxislink(const FXString& path) {
    struct stat st;
    return statOf(path, st, false) && S_ISLNK(st.st_mode);
}
bool fxisreadable(const FXString& path) {
    return accessible(path, R_OK);
}
bool fxiswritable(const FXString& path) {
    return accessible(path, W_OK);
}
bool fxisexecutable(const FXString& path) {
    return accessible(path, X_OK);
}

namespace {
bool allBits(const FXString& path, uint32_t bits) {
    struct stat st;
    return statOf(path, st) && (uint32_t(st.st_mode) & bits) == bits;
}
}  // namespace

bool fxisownerreadwriteexecute(const FXString& path) {
    return allBits(path, 0700);
}
bool fxisgroupreadwriteexecute(const FXString& path) {
    return allBits(path, 0070);
}
bool fxisotherreadwriteexecute(const FXString& path) {
    return allBits(path, 0007);
}
bool fxisownerreadable(const FXString& path) {
    return allBits(path, 0400);
}
bool fxisownerwritable(const FXString& path) {
    return allBits(path, 0200);
}
bool fxisownerexecutable(const FXString& path) {
    return allBits(path, 0100);
}
bool fxisgroupreadable(const FXString& path) {
    return allBits(path, 0040);
}
bool fxisgroupwritable(const FXString& path) {
    return allBits(path, 0020);
}
bool fxisgroupexecutable(const FXString& path) {
    return allBits(path, 0010);
}
bool fxisotherreadable(const FXString& path) {
    return allBits(path, 0004);
}
bool fxisotherwritable(const FXString& path) {
    return allBits(path, 0002);
}
bool fxisotherexecutable(const FXString& path) {
    return allBits(path, 0001);
}
bool fxissetuid(const FXString& path) {
    return allBits(path, 04000);
}
bool fxissetgid(const FXString& path) {
    return allBits(path, 02000);
}
bool fxissticky(const FXString& path) {
    return allBits(path, 01000);
}

int64_t fxfilemodified(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? int64_t(st.st_mtime) : 0;
}
int64_t fxfileaccessed(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? int64_t(st.st_atime) : 0;
}
int64_t fxfilechanged(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? int64_t(st.st_ctime) : 0;
}
int64_t fxfiletouched(const FXString& path) {
    struct stat st;
    if (!statOf(path, st)) return 0;
    return std::max(int64_t(st.st_ctime), int64_t(st.st_mtime));
}
uint64_t fxfilesize(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? uint64_t(st.st_size) : 0;
}
uint32_t fxfilemode(const FXString& path) {
    return modeOf(path);
}
bool fxfileinfo(const FXString& path, struct stat& info) {
    return statOf(path, info);
}

FXString fxusername(uint32_t uid) {
    if (const struct passwd* pw = ::getpwuid(uid)) return widen(pw->pw_name);
    return FXString().formatUtf16(u"%d", int(uid));
}

FXString fxgroupname(uint32_t gid) {
    if (const struct group* gr = ::getgrgid(gid)) return widen(gr->gr_name);
    return FXString().formatUtf16(u"%d", int(gid));
}

FXString fxfileowner(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? fxusername(st.st_uid) : FXString();
}

FXString fxfilegroup(const FXString& path) {
    struct stat st;
    return statOf(path, st) ? fxgroupname(st.st_gid) : FXString();
}

bool fxidentical(const FXString& a, const FXString& b) {
    return a == b || sameFile(a, b);
}

FXString fxmodetext(uint32_t mode) {
    char16_t t[11];
    switch (mode & S_IFMT) {
        case S_IFLNK:
            t[0] = u'l';
            break;
        case S_IFREG:
            t[0] = u'-';
            break;
        case S_IFDIR:
            t[0] = u'd';
            break;
        case S_IFCHR:
            t[0] = u'c';
            break;
        case S_IFBLK:
            t[0] = u'b';
            break;
        case S_IFIFO:
            t[0] = u'p';
            break;
        case S_IFSOCK:
            t[0] = u's';
            break;
        default:
            t[0] = u'?';
            break;
    }
    t[1] = (mode & 0400) ? u'r' : u'-';
    t[2] = (mode & 0200) ? u'w' : u'-';
    t[3] = (mode & 04000) ? u's' : ((mode & 0100) ? u'x' : u'-');
    t[4] = (mode & 0040) ? u'r' : u'-';
    t[5] = (mode & 0020) ? u'w' : u'-';
    t[6] = (mode & 02000) ? u's' : ((mode & 0010) ? u'x' : u'-');
    t[7] = (mode & 0004) ? u'r' : u'-';
    t[8] = (mode & 0002) ? u'w' : u'-';
    t[9] = (mode & 01000) ? u't' : ((mode & 0001) ? u'x' : u'-');
    t[10] = 0;
    return FXString(t);
}

bool fxsetmode(const FXString& path, uint32_t mode) {
    return !path.empty() && fxchmod(path, mode) == 0;
}

bool fxmakedir(const FXString& path, uint32_t mode) {
    return !path.empty() && fxmkdir(path, mode) == 0;
}

bool fxmakefile(const FXString& path, uint32_t mode) {
    if (path.empty()) return false;
    int fd = fxopen(path, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    return ::close(fd) == 0;
}

namespace {

// Copies everything from one descriptor to another; repeats interrupted
// calls and short writes.
bool copyData(int from, int to) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(from, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(to, buf + done, size_t(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += w;
        }
    }
}

bool closeChecked(int fd) {
    return fd < 0 || ::close(fd) == 0;
}

struct TargetLevel {
    dev_t dev;
    ino_t ino;
    const TargetLevel* up;
};

bool copyTree(const FXString& source, const FXString& target, bool overwrite,
              const TargetLevel* chain) {
    struct stat ss;
    if (!statOf(source, ss, false)) return false;
    struct stat ts;
    if (statOf(target, ts, false) && !S_ISDIR(ts.st_mode)) {
        if (!overwrite || !fxremovefiles(target)) return false;
    }
    std::string src = narrow(source), dst = narrow(target);
    if (S_ISDIR(ss.st_mode)) {
        // The target lies inside the source: this level is the copy's own.
        for (const TargetLevel* l = chain; l; l = l->up)
            if (l->dev == ss.st_dev && l->ino == ss.st_ino) return true;
        if (::mkdir(dst.c_str(), ss.st_mode & 07777) != 0 && errno != EEXIST) return false;
        if (!statOf(target, ts, false) || !S_ISDIR(ts.st_mode)) return false;
        TargetLevel level{ts.st_dev, ts.st_ino, chain};
        DIR* dir = ::opendir(src.c_str());
        if (!dir) return false;
        bool ok = true;
        while (struct dirent* e = ::readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            FXString name = widen(e->d_name);
            FXString s = fxistopdir(source) ? source + name : source + u"/" + name;
            FXString t = fxistopdir(target) ? target + name : target + u"/" + name;
            if (!copyTree(s, t, overwrite, &level)) {
                ok = false;
                break;
            }
        }
        ::closedir(dir);
        return ok;
    }
    if (S_ISREG(ss.st_mode)) {
        int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) return false;
        int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ss.st_mode & 07777);
        if (out < 0) {
            ::close(in);
            return false;
        }
        bool ok = copyData(in, out);
        ok = closeChecked(out) && ok;
        ::close(in);
        return ok;
    }
    if (S_ISFIFO(ss.st_mode)) return ::mkfifo(dst.c_str(), ss.st_mode & 07777) == 0;
    if (S_ISCHR(ss.st_mode) || S_ISBLK(ss.st_mode) || S_ISSOCK(ss.st_mode))
        return ::mknod(dst.c_str(), ss.st_mode, ss.st_rdev) == 0;
    if (S_ISLNK(ss.st_mode)) {
        FXString link = fxreadlinktext(source);
        return !link.empty() && ::symlink(narrow(link).c_str(), dst.c_str()) == 0;
    }
    return false;
}

struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

bool idOf(const std::string& path, FileId& id, bool follow) {
    struct stat st;
    if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
    id = FileId{st.st_dev, st.st_ino};
    return true;
}

// Whether removing or truncating the target would destroy the source's data:
// the target is the source (by any name, or as the file a link of the source
// leads to), or a folder that holds the source.
bool targetHoldsSource(const FXString& source, const FXString& target) {
    FileId t, s;
    std::string tn = narrow(target), sn = narrow(source);
    if (!idOf(tn, t, false)) return false;
    if ((idOf(sn, s, false) && s == t) || (idOf(sn, s, true) && s == t)) return true;
    std::vector<std::string> places;
    places.push_back(narrow(fxabsolutepath(source)));
    if (char* real = ::realpath(sn.c_str(), nullptr)) {
        places.push_back(real);
        std::free(real);
    }
    for (std::string p : places) {
        while (!p.empty()) {
            FileId a;
            if (idOf(p, a, false) && a == t) return true;
            if (p == "/") break;
            size_t slash = p.rfind('/');
            p = slash == 0 ? "/" : (slash == std::string::npos ? "" : p.substr(0, slash));
        }
    }
    return false;
}

// The shared preconditions of move and link.
bool prepareTarget(const FXString& source, const FXString& target, bool overwrite) {
    if (source == target || (!fxfileexists(source) && !fxislink(source))) return false;
    if (sameFile(source, target) || targetHoldsSource(source, target)) return false;
    if (fxfileexists(target) || fxislink(target)) {
        if (!overwrite) return false;
        if (!fxremovefiles(target)) return false;
    }
    return true;
}

}  // namespace

bool fxconcatfiles(const FXString& first, const FXString& second, const FXString& target,
                   bool overwrite) {
    if (first == target || second == target || targetHoldsSource(first, target) ||
        targetHoldsSource(second, target))
        return false;
    if (fxfileexists(target) && !overwrite) return false;
    int a = fxopen(first, O_RDONLY | O_CLOEXEC);
    int b = fxopen(second, O_RDONLY | O_CLOEXEC);
    int t =
        (a >= 0 && b >= 0) ? fxopen(target, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0777) : -1;
    bool ok = a >= 0 && b >= 0 && t >= 0 && copyData(a, t) && copyData(b, t);
    ok = closeChecked(t) && ok;
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    return ok;
}

bool fxremovefiles(const FXString& path) {
    struct stat st;
    if (!statOf(path, st, false)) return false;
    std::string n = narrow(path);
    if (S_ISDIR(st.st_mode)) {
        DIR* dir = ::opendir(n.c_str());
        if (!dir) return false;
        bool ok = true;
        while (struct dirent* e = ::readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            FXString name = widen(e->d_name);
            FXString child = fxistopdir(path) ? path + name : path + u"/" + name;
            if (!fxremovefiles(child)) {
                ok = false;
                break;
            }
        }
        ::closedir(dir);
        return ok && ::rmdir(n.c_str()) == 0;
    }
    return ::remove(n.c_str()) == 0;
}

bool fxcopyfiles(const FXString& source, const FXString& target, bool overwrite) {
    if (source == target || sameFile(source, target)) return false;
    // A target that is the source by another name, or a folder that holds
    // it, would be written over the data being copied.
    if (targetHoldsSource(source, target)) return false;
    return copyTree(source, target, overwrite, nullptr);
}

bool fxmovefiles(const FXString& source, const FXString& target, bool overwrite) {
    if (!prepareTarget(source, target, overwrite)) return false;
    if (fxrename(source, target) == 0) return true;
    if (errno != EXDEV) return false;
    return fxcopyfiles(source, target, false) && fxremovefiles(source);
}

bool fxlinkfiles(const FXString& source, const FXString& target, bool overwrite) {
    if (!prepareTarget(source, target, overwrite)) return false;
    return fxlink(source, target) == 0;
}

bool fxsymlinkfiles(const FXString& source, const FXString& target, bool overwrite) {
    if (!prepareTarget(source, target, overwrite)) return false;
    return fxsymlink(source, target) == 0;
}

FXString fxreadlinktext(const FXString& path) {
    return fxreadlink(path);
}

int32_t fxlistfiles(std::vector<FXString>& list, const FXString& directory, const FXString& pattern,
                    uint32_t flags) {
    list.clear();
    list.reserve(256);
    if (directory.empty()) {
        list.push_back(FXString(u"/"));
        return 1;
    }
    DIR* dir = fxopendir(directory);
    if (!dir) return 0;
    while (const FXDirEntry* e = fxreaddirentry(dir)) {
        FXString name(e->name);
        if (fxmatchfile(pattern, name, flags)) list.push_back(name);
    }
    ::closedir(dir);
    return int32_t(list.size());
}

namespace {

struct Matcher {
    const U16& p;
    const U16& n;
    uint32_t flags;

    char16_t fold(char16_t c) const {
        return (flags & FILEMATCH_CASEFOLD) ? char16_t(u_tolower(c) & 0xFFFF) : c;
    }
    bool escapes() const { return !(flags & FILEMATCH_NOESCAPE); }
    bool fileName() const { return flags & FILEMATCH_FILE_NAME; }

    // End of the alternative that starts at i (at "," or "|" of this level,
    // or at ")" closing it, or the end).
    size_t altEnd(size_t i) const {
        int depth = 0;
        for (; i < p.size(); ++i) {
            char16_t c = p[i];
            if (c == u'\\' && escapes() && i + 1 < p.size()) {
                ++i;
            } else if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (depth == 0) return i;
                --depth;
            } else if ((c == u',' || c == u'|') && depth == 0) {
                return i;
            }
        }
        return i;
    }
    // The ")" that closes the group whose content starts at i.
    size_t groupEnd(size_t i) const {
        for (size_t e = altEnd(i);; e = altEnd(e + 1)) {
            if (e >= p.size() || p[e] == u')') return e;
        }
    }

    bool leadingPeriod(size_t ni) const {
        if (!(flags & FILEMATCH_PERIOD) || ni >= n.size() || n[ni] != u'.') return false;
        return ni == 0 || (fileName() && n[ni - 1] == u'/');
    }

    // Matches pattern [pi, pe) followed by the continuation [ci, ce) ... at
    // name position ni. `rest` holds the ends to continue with after groups.
    bool match(size_t pi, size_t pe, size_t ni, const std::vector<size_t>& rest, int depth) const {
        if (depth > 64) return false;
        while (pi < pe) {
            char16_t c = p[pi];
            if (c == u'?') {
                if (ni >= n.size() || (fileName() && n[ni] == u'/') || leadingPeriod(ni))
                    return false;
                ++pi, ++ni;
            } else if (c == u'*') {
                while (pi < pe && p[pi] == u'*') ++pi;
                if (leadingPeriod(ni)) return false;
                if (pi >= pe && rest.empty()) {
                    if (fileName()) return n.find(u'/', ni) == U16::npos;
                    return true;
                }
                for (size_t k = ni; k <= n.size(); ++k) {
                    if (match(pi, pe, k, rest, depth + 1)) return true;
                    if (k < n.size() && fileName() && n[k] == u'/') return false;
                }
                return false;
            } else if (c == u'[') {
                if (ni >= n.size() || leadingPeriod(ni)) return false;
                size_t next = 0;
                bool single = false;
                int r = matchSet(pi, n[ni], next, single);
                if (r < 0) return false;
                if (fileName() && n[ni] == u'/') return false;
                if (r == 0) return false;
                pi = next, ++ni;
                (void)single;
            } else if (c == u'(') {
                size_t close = groupEnd(pi + 1);
                size_t after = close < pe ? close + 1 : pe;
                // Continue after the group with the rest of this level.
                for (size_t a = pi + 1;;) {
                    size_t e = altEnd(a);
                    std::vector<size_t> cont = rest;
                    cont.push_back(pe);
                    cont.push_back(after);
                    if (matchRest(a, e, ni, cont, depth + 1)) return true;
                    if (e >= p.size() || p[e] == u')') break;
                    a = e + 1;
                }
                return false;
            } else {
                if (c == u'\\' && escapes()) {
                    if (pi + 1 < pe) ++pi;
                    c = p[pi];
                }
                if (ni >= n.size() || fold(n[ni]) != fold(c)) return false;
                ++pi, ++ni;
            }
        }
        if (!rest.empty()) {
            std::vector<size_t> cont(rest.begin(), rest.end() - 2);
            size_t e = rest[rest.size() - 2], a = rest.back();
            return match(a, e, ni, cont, depth + 1);
        }
        if (ni == n.size()) return true;
        return (flags & FILEMATCH_LEADING_DIR) && n[ni] == u'/';
    }
    bool matchRest(size_t a, size_t e, size_t ni, const std::vector<size_t>& cont,
                   int depth) const {
        return match(a, e, ni, cont, depth);
    }

    // 1 matched, 0 not, -1 the set is not closed. `next` is after "]".
    int matchSet(size_t pi, char16_t u, size_t& next, bool& single) const {
        size_t i = pi + 1;
        bool negate = i < p.size() && (p[i] == u'!' || p[i] == u'^');
        if (negate) ++i;
        bool hit = false;
        bool first = true;
        char16_t cu = fold(u);
        while (i < p.size() && (p[i] != u']' || first)) {
            first = false;
            char16_t lo = p[i];
            if (lo == u'\\' && escapes() && i + 1 < p.size()) lo = p[++i];
            ++i;
            char16_t hi = lo;
            if (i + 1 < p.size() && p[i] == u'-' && p[i + 1] != u']') {
                hi = p[i + 1];
                if (hi == u'\\' && escapes() && i + 2 < p.size()) hi = p[++i + 1];
                i += 2;
            } else {
                single = true;
            }
            if (fold(lo) <= cu && cu <= fold(hi)) hit = true;
        }
        if (i >= p.size()) return -1;
        next = i + 1;
        return hit != negate ? 1 : 0;
    }
};

}  // namespace

bool fxmatchfile(const FXString& pattern, const FXString& name, uint32_t flags) {
    U16 p = u16(pattern), n = u16(name);
    Matcher m{p, n, flags};
    for (size_t a = 0;;) {
        size_t e = m.altEnd(a);
        if (m.match(a, e, 0, {}, 0)) return true;
        if (e >= p.size()) return false;
        a = e + 1;
    }
}

FXString fxformattime(const FXString& format, int64_t time) {
    time_t t = time_t(time);
    struct tm tmv;
    if (int64_t(t) != time || !localtime_r(&t, &tmv)) return FXString();
    char16_t buf[1025];
    int32_t n = fxformattimetext(buf, 1024, format, &tmv);
    return FXString::fromUtf16(buf, n);
}

FXString fxformattime(int64_t time) {
    return fxformattime(FXString(u"%m/%d/%Y %H:%M:%S"), time);
}

int64_t fxnow() {
    return int64_t(::time(nullptr));
}

int fxstat(const FXString& path, struct stat* info) {
    return ::stat(narrow(path).c_str(), info);
}
int fxlstat(const FXString& path, struct stat* info) {
    return ::lstat(narrow(path).c_str(), info);
}
int fxchmod(const FXString& path, uint32_t mode) {
    return ::chmod(narrow(path).c_str(), mode_t(mode));
}
int fxaccess(const FXString& path, int mode) {
    return ::access(narrow(path).c_str(), mode);
}
int fxrename(const FXString& from, const FXString& to) {
    return ::rename(narrow(from).c_str(), narrow(to).c_str());
}
int fxremove(const FXString& path) {
    return ::remove(narrow(path).c_str());
}
int fxchdir(const FXString& path) {
    return ::chdir(narrow(path).c_str());
}
int fxmkdir(const FXString& path, uint32_t mode) {
    return ::mkdir(narrow(path).c_str(), mode_t(mode));
}
int fxrmdir(const FXString& path) {
    return ::rmdir(narrow(path).c_str());
}
DIR* fxopendir(const FXString& path) {
    return ::opendir(narrow(path).c_str());
}
int fxmkfifo(const FXString& path, uint32_t mode) {
    return ::mkfifo(narrow(path).c_str(), mode_t(mode));
}
int fxmknod(const FXString& path, uint32_t mode, dev_t dev) {
    return ::mknod(narrow(path).c_str(), mode_t(mode), dev);
}
int fxlink(const FXString& from, const FXString& to) {
    return ::link(narrow(from).c_str(), narrow(to).c_str());
}
int fxsymlink(const FXString& target, const FXString& path) {
    return ::symlink(narrow(target).c_str(), narrow(path).c_str());
}
FXString fxreadlink(const FXString& path) {
    char buf[4096];
    ssize_t n = ::readlink(narrow(path).c_str(), buf, sizeof buf - 1);
    if (n < 0) return FXString();
    buf[n] = 0;
    return widen(buf);
}
int fxopen(const FXString& path, int flags) {
    return ::open(narrow(path).c_str(), flags | O_CLOEXEC);
}
int fxopen(const FXString& path, int flags, uint32_t mode) {
    return ::open(narrow(path).c_str(), flags | O_CLOEXEC, mode_t(mode));
}
FILE* fxfopen(const FXString& path, const char16_t* mode) {
    std::string m;
    for (const char16_t* p = mode; p && *p; ++p) m.push_back(char(*p));
    m.push_back('e');
    return std::fopen(narrow(path).c_str(), m.c_str());
}

int fxrunprogram(const std::vector<FXString>& argv, std::string* out) {
    std::vector<std::string> args;
    for (const FXString& a : argv) args.push_back(narrow(a));
    if (args.empty()) return -1;
    Platform::RunOptions options;
    options.redirect_program = false;
    Platform::RunResult r = Platform::Run(args, options);
    if (!r.started) return -1;
    if (out) *out = r.out;
    return r.status;
}
